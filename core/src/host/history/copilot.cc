// GitHub Copilot CLI's event logs and the YAML workspace file beside each.

#include <algorithm>
#include <cctype>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "base/unicode.h"
#include "host/history/readers_internal.h"

namespace wexo::host::history {

namespace {

// A YAML scalar that is a string: quoted, tagged as a string, or plain text that does not read
// as null, a boolean or a number. A custom tag counts as its inner value.
std::optional<std::string> yaml_text(const YAML::Node& map, const char* key) {
  YAML::Node n = map[key];
  if (!n.IsDefined() || !n.IsScalar()) return std::nullopt;
  const std::string& v = n.Scalar();
  if (!unicode::is_valid_utf8(v)) return std::nullopt;
  const std::string& tag = n.Tag();
  bool string = tag == "!" || tag == "tag:yaml.org,2002:str";
  if (!string) {
    static const char* const kNotText[] = {"", "~", "null", "Null", "NULL", "true", "True", "TRUE",
                                           "false", "False", "FALSE", ".inf", ".Inf", ".INF", "-.inf",
                                           "-.Inf", "-.INF", "+.inf", ".nan", ".NaN", ".NAN"};
    for (const char* s : kNotText)
      if (v == s) return std::nullopt;
    std::string_view num = v;
    if (num.starts_with('-') || num.starts_with('+')) num.remove_prefix(1);
    bool numeric = !num.empty();
    if (num.starts_with("0x") || num.starts_with("0o")) {
      numeric = num.size() > 2 && std::all_of(num.begin() + 2, num.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    } else {
      bool digit = false, dot = false, exp = false;
      for (std::size_t i = 0; i < num.size() && numeric; ++i) {
        char c = num[i];
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !dot && !exp) dot = true;
        else if ((c == 'e' || c == 'E') && digit && !exp) {
          exp = true;
          if (i + 1 < num.size() && (num[i + 1] == '-' || num[i + 1] == '+')) ++i;
        } else numeric = false;
      }
      numeric = numeric && digit;
    }
    if (numeric) return std::nullopt;
  }
  std::string_view t = unicode::trim(v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

struct Workspace {
  std::optional<std::string> id, cwd, branch, name;
};

// Takes no notice of a document's events: the parser is only asked how many documents there are.
struct NoEvents : YAML::EventHandler {
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// The number of documents in a text, counted no further than two. yaml-cpp 0.7 does not move
// past a comma outside a flow collection (",x", "[a],", "- a" then ",", a quoted scalar and a
// comma): each call of its parser gives one more empty document there, so its LoadAll never
// ends on such a text, while one call per document, stopping at the second, always does.
std::size_t documents_up_to_two(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  NoEvents ignored;
  std::size_t n = 0;
  while (n < 2 && parser.HandleNextDocument(ignored)) ++n;
  return n;
}

Workspace read_workspace(std::string_view dir) {
  // YAML is Unicode text: a file that is not UTF-8 is no workspace (and gives no invalid text).
  auto text = read_whole_text(join_path(dir, "workspace.yaml"), kWorkspaceLimit);
  // YAML allows no NUL byte, and yaml-cpp turns one and what follows into bytes that are not
  // UTF-8 ("k\0NAN" reads as "k\x85AN").
  if (!text || text->find('\0') != std::string::npos) return {};
  try {
    if (documents_up_to_two(*text) != 1) return {};
    const YAML::Node m = YAML::Load(*text);
    if (!m.IsMap()) return {};
    return {yaml_text(m, "id"), yaml_text(m, "cwd"), yaml_text(m, "branch"), yaml_text(m, "name")};
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<PastSession> parse_copilot(const std::string& path, std::string_view head, std::uint64_t updated) {
  auto dir = parent_of(path);
  Workspace ws = dir ? read_workspace(*dir) : Workspace{};
  std::optional<std::string> id = ws.id, cwd = ws.cwd, branch = ws.branch, prompt;
  for (std::string_view raw : split_lines(head)) {
    auto line = json_object(raw);
    if (!line) continue;
    const json::Value* data = line->get("data");
    if (data == nullptr) continue;
    auto type = text_of(*line, "type");
    if (type == "user.message" && !prompt) {
      if (text_of(data, "source") || flag(data, "isAutopilotContinuation") || has_key(&*line, "agentId")) continue;
      auto content = text_of(data, "content");
      if (!content) continue;
      std::string_view t = *content;
      t = t.substr(0, std::min(t.find("<system_reminder>"), t.find("<reminder>")));
      prompt = prompt_title(t);
    } else if (type == "session.start") {
      const json::Value* context = data->get("context");
      if (!id) id = owned(text_of(data, "sessionId"));
      if (!cwd) cwd = owned(text_of(context, "cwd"));
      if (!branch) branch = owned(text_of(context, "branch"));
    }
  }
  if (!id) return std::nullopt;
  std::optional<std::string> t = ws.name ? ws.name : prompt;
  if (!t) return std::nullopt;
  return make(CLIAgent::Copilot, std::move(*id), std::move(*t), std::move(cwd), std::move(branch), updated);
}

}  // namespace

std::optional<PastSession> read_copilot(const Found& c, ScanStores*) {
  auto e = ends(c.path, c.len);
  if (!e) return std::nullopt;
  return parse_copilot(c.path, e->first, updated_of(c));
}

}  // namespace wexo::host::history
