// `read` and the readers of the agents' JSON transcripts and session logs.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <span>
#include <sstream>
#include <tuple>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "base/posix.h"
#include "base/unicode.h"
#include "host/history/history.h"
#include "host/history/text.h"
#include "settings/atomic_write.h"

namespace wexo::host::history {

namespace {

constexpr std::size_t kHead = 65536;
constexpr std::size_t kTail = 131072;
constexpr std::size_t kCodexLimit = 2097152;

// The side files read whole, each within what it is for. A session's own record (Kimi's state,
// Cursor's metadata) is a handful of fields, a prompt and what an agent keeps beside them: it
// gets the 4 MiB that the hook inspection allows any agent's file (the JSON reader holds some
// 25 bytes per value, so the worst such file costs about 40 MB). A project-root file names one
// directory: a path, at most PATH_MAX bytes with its line feed. Copilot's workspace file is a few
// short fields; its bound is also what bounds the YAML parser, which holds about a kilobyte per
// node (64 KiB of the smallest keys cost some 15 MB, where 23 MB of them cost 1.9 GB).
constexpr std::size_t kRecordLimit = 4 << 20;
constexpr std::size_t kProjectRootLimit = PATH_MAX;
constexpr std::size_t kWorkspaceLimit = 64 << 10;

// The last component of a path.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path without its last component; none when there is no parent.
std::optional<std::string_view> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return path.empty() ? std::nullopt : std::optional<std::string_view>("");
  if (path == "/") return std::nullopt;
  return path.substr(0, slash == 0 ? 1 : slash);
}

// A plain name in valid UTF-8: the last component, not ".", ".." or empty.
std::optional<std::string> plain_name(std::string_view path) {
  std::string_view n = last_component(path);
  if (n.empty() || n == "." || n == ".." || n == "/" || !unicode::is_valid_utf8(n)) return std::nullopt;
  return std::string(n);
}

std::optional<std::string> file_stem(std::string_view path) {
  std::string_view n = last_component(path);
  if (n.empty() || n == "/" || n == ".") return std::nullopt;
  std::size_t dot = n.rfind('.');
  if (n != ".." && dot != std::string_view::npos && dot != 0) n = n.substr(0, dot);
  if (!unicode::is_valid_utf8(n)) return std::nullopt;
  return std::string(n);
}

std::optional<std::string> read_whole_text(const std::string& path, std::size_t limit) {
  auto s = read_whole(path, limit);
  if (!s || !unicode::is_valid_utf8(*s)) return std::nullopt;
  return s;
}

// Fills `buf` from the descriptor until it is full or the file ends.
Result<std::size_t> read_full(int fd, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    std::size_t n = WEXO_TRY(read_some(fd, buf.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

struct Lines {
  std::vector<json::Value> head, tail;
};
Lines parsed_ends(std::string_view head, std::string_view tail) { return {json_lines(head), json_lines(tail)}; }

// Calls f for the tail's lines from last to first, then the head's, until f answers true.
template <class F>
void backwards(const Lines& l, F&& f) {
  for (auto it = l.tail.rbegin(); it != l.tail.rend(); ++it)
    if (f(*it)) return;
  for (auto it = l.head.rbegin(); it != l.head.rend(); ++it)
    if (f(*it)) return;
}

PastSession make(CLIAgent agent, std::string id, std::string title, std::optional<std::string> cwd,
                 std::optional<std::string> branch, std::uint64_t updated) {
  return PastSession{agent, std::move(id), std::move(cwd), std::move(title), std::move(branch), updated};
}

std::optional<std::string> branch_of(const json::Value& line) {
  auto b = text_of(line, "gitBranch");
  if (!b || *b == "HEAD") return std::nullopt;
  return std::string(*b);
}

// The Claude transcript's prompt: a string content, or the first array element whose exact type is
// "text" with a string text.
std::optional<std::string_view> claude_prompt(const json::Value& line) {
  const json::Value* msg = line.get("message");
  const json::Value* content = msg ? msg->get("content") : nullptr;
  if (content == nullptr) return std::nullopt;
  if (const auto s = content->as_string()) return s;
  if (const json::Array* a = content->as_array()) {
    for (const json::Value& e : *a) {
      if (!e.is_object() || !exact_is(e, "type", "text")) continue;
      const json::Value* t = e.get("text");
      if (t && t->is_string()) return t->as_string();
    }
  }
  return std::nullopt;
}

std::optional<PastSession> read_claude(std::string id, std::string_view head, std::string_view tail, CLIAgent agent,
                                       std::uint64_t updated) {
  std::optional<std::string> cwd, branch, prompt;
  for (std::string_view raw : split_lines(head)) {
    if (cwd && branch && prompt) break;
    auto line = json_object(raw);
    if (!line) continue;
    if (!cwd) cwd = owned(text_of(*line, "cwd"));
    if (!branch) branch = branch_of(*line);
    if (!prompt && exact_is(*line, "type", "user") && !flag(&*line, "isMeta") && !flag(&*line, "isSidechain") &&
        !flag(&*line, "isCompactSummary") && !flag(&*line, "isVisibleInTranscriptOnly")) {
      if (const auto p = claude_prompt(*line)) prompt = prompt_title(*p);
    }
  }
  std::optional<std::string> custom, summary;
  backwards(parsed_ends(head, tail), [&](const json::Value& line) {
    if (exact_is(line, "type", "custom-title")) {
      custom = owned(text_of(line, "customTitle"));
      return custom.has_value();
    }
    if (!summary && exact_is(line, "type", "ai-title")) summary = owned(text_of(line, "aiTitle"));
    if (!summary && exact_is(line, "type", "summary")) summary = owned(text_of(line, "summary"));
    return false;
  });
  std::optional<std::string> title = custom ? custom : summary ? summary : prompt;
  if (!title) return std::nullopt;
  return make(agent, std::move(id), std::move(*title), std::move(cwd), std::move(branch), updated);
}

std::optional<PastSession> read_kimi(const Found& c, std::uint64_t updated) {
  auto doc = read_whole_text(c.path, kRecordLimit);
  if (!doc) return std::nullopt;
  auto dir = parent_of(c.path);
  auto fallback = dir ? plain_name(*dir) : std::nullopt;
  if (!fallback) return std::nullopt;
  return parse_kimi(std::move(*fallback), *doc, updated);
}

std::optional<PastSession> read_pi(std::string_view head, std::string_view tail, CLIAgent agent,
                                   std::uint64_t updated) {
  Lines l = parsed_ends(head, tail);
  std::optional<std::string> id, cwd, title, prompt;
  for (const json::Value& line : l.head) {
    auto type = text_of(line, "type");
    if (!type) continue;
    if (*type == "title") {
      if (!title) {
        auto t = text_of(line, "title");
        if (t && !is_generic_title(*t)) title = std::string(*t);
      }
    } else if (*type == "session") {
      if (!id) {
        id = owned(text_of(line, "id"));
        cwd = owned(text_of(line, "cwd"));
        if (!title) {
          auto t = text_of(line, "title");
          if (t && !is_generic_title(*t)) title = std::string(*t);
        }
      }
    } else if (*type == "message") {
      const json::Value* msg = line.get("message");
      if (!prompt && text_of(msg, "role") == "user") {
        const json::Value* content = msg->get("content");
        if (const auto t = content ? content_text(*content) : std::nullopt) prompt = prompt_title(*t);
      }
    }
  }
  std::optional<std::string> summary, name;
  backwards(l, [&](const json::Value& line) {
    auto type = text_of(line, "type");
    if (type == "compaction" && !summary) summary = owned(text_of(line, "shortSummary"));
    if (type == "session_info" && !name) name = owned(text_of(line, "name"));
    return false;
  });
  if (!id) return std::nullopt;
  std::optional<std::string> t = name ? name : title ? title : summary ? summary : prompt;
  if (!t) return std::nullopt;
  return make(agent, std::move(*id), std::move(*t), std::move(cwd), std::nullopt, updated);
}

// The start of a Codex log: whole lines up to and including the first that holds "user_message"
// in quotes, within the first 2 MiB.
std::optional<std::string> codex_head(const std::string& path) {
  auto fd = open_regular(path.c_str());
  if (!fd) return std::nullopt;
  std::string text, line;
  std::array<std::uint8_t, 8192> buf;
  std::size_t total = 0;
  auto flush = [&]() {
    bool stop = line.find("\"user_message\"") != std::string::npos;
    text += unicode::lossy(line);
    line.clear();
    return stop;
  };
  while (total < kCodexLimit) {
    std::size_t want = std::min(buf.size(), kCodexLimit - total);
    auto n = read_some(fd->get(), std::span(buf.data(), want));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    total += *n;
    std::string_view chunk(reinterpret_cast<const char*>(buf.data()), *n);
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, nl + 1));
      chunk.remove_prefix(nl + 1);
      if (flush()) return text;
    }
  }
  flush();
  return text;
}

std::optional<PastSession> read_codex(const std::string& path, std::uint64_t updated) {
  auto text = codex_head(path);
  if (!text) return std::nullopt;
  std::optional<std::string> id, cwd, branch, title, prompt;
  for (std::string_view raw : split_lines(*text)) {
    auto line = json_object(raw);
    if (!line) continue;
    const json::Value* p = line->get("payload");
    if (p == nullptr) continue;
    if (exact_is(*line, "type", "session_meta")) {
      const json::Value* source = p->get("source");
      if (source && (source->is_object() || exact_is(*p, "source", "subagent") || exact_is(*p, "source", "internal")))
        return std::nullopt;
      auto thread_source = text_of(p, "thread_source");
      if (thread_source && *thread_source != "user") return std::nullopt;
      id = owned(text_of(p, "id"));
      cwd = owned(text_of(p, "cwd"));
      const json::Value* git = p->get("git");
      branch = owned(text_of(git, "branch"));
      if (!branch) branch = owned(text_of(git, "current_branch"));
      title = owned(text_of(p, "title"));
      if (!title) title = owned(text_of(p, "thread_name"));
      if (!title) title = owned(text_of(p, "threadName"));
    } else if (exact_is(*line, "type", "turn_context")) {
      if (!cwd) cwd = owned(text_of(p, "cwd"));
    } else if (exact_is(*line, "type", "event_msg")) {
      if (!prompt && exact_is(*p, "type", "user_message")) {
        if (auto m = text_of(p, "message")) prompt = prompt_title(*m);
      }
    }
    if (id && prompt) break;
  }
  if (!id) return std::nullopt;
  std::optional<std::string> t = title ? title : prompt;
  if (!t) return std::nullopt;
  return make(CLIAgent::Codex, std::move(*id), std::move(*t), std::move(cwd), std::move(branch), updated);
}

std::optional<PastSession> read_gemini(const std::string& path, std::string_view head, std::string_view tail,
                                       std::uint64_t updated) {
  std::optional<std::string> cwd;
  auto chats = parent_of(path);
  auto project = chats ? parent_of(*chats) : std::nullopt;
  if (project) {
    if (auto root = read_whole_text(join_path(*project, ".project_root"), kProjectRootLimit)) {
      std::string_view t = unicode::trim(*root);
      if (!t.empty()) cwd = std::string(t);
    }
  }
  std::optional<std::string> id, summary, prompt;
  auto visit = [&](const json::Value& line) {
    const json::Value* set = line.get("$set");
    if (auto s = text_of(set ? set : &line, "sessionId")) id = std::string(*s);
    if (auto s = text_of(set, "summary")) summary = std::string(*s);
    if (!prompt && text_of(line, "type") == "user") {
      const json::Value* content = line.get("content");
      if (const auto t = content ? content_text(*content) : std::nullopt) {
        std::string_view lead = unicode::trim_start(*t);
        if (!lead.starts_with('/') && !lead.starts_with('?')) prompt = prompt_title(*t);
      }
    }
  };
  Lines l = parsed_ends(head, tail);
  for (const json::Value& line : l.head) visit(line);
  for (const json::Value& line : l.tail) visit(line);
  if (!id) return std::nullopt;
  std::optional<std::string> t = summary ? summary : prompt;
  if (!t) return std::nullopt;
  return make(CLIAgent::Gemini, std::move(*id), std::move(*t), std::move(cwd), std::nullopt, updated);
}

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

std::optional<PastSession> read_copilot(const std::string& path, std::string_view head, std::uint64_t updated) {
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

std::optional<PastSession> read_droid(std::string_view head, std::uint64_t updated) {
  std::optional<json::Value> start;
  std::optional<std::string> prompt;
  for (std::string_view raw : split_lines(head)) {
    if (start && prompt) break;
    auto line = json_object(raw);
    if (!line) continue;
    auto type = text_of(*line, "type");
    if (type == "session_start") {
      if (!start) start = std::move(*line);
    } else if (type == "message" && !prompt && !has_key(&*line, "hookEventName")) {
      const json::Value* msg = line->get("message");
      if (text_of(msg, "role") == "user") {
        const json::Value* content = msg->get("content");
        if (const auto t = content ? content_text(*content) : std::nullopt) prompt = prompt_title(*t);
      }
    }
  }
  if (!start) return std::nullopt;
  auto id = text_of(*start, "id");
  if (!id) return std::nullopt;
  std::optional<std::string> title;
  if (auto t = text_of(*start, "title"); t && !is_generic_title(*t)) title = std::string(*t);
  if (!title) title = prompt;
  if (!title) return std::nullopt;
  return make(CLIAgent::Droid, std::string(*id), std::move(*title), owned(text_of(*start, "cwd")), std::nullopt,
              updated);
}

std::optional<PastSession> read_cursor_chat(const std::string& path, std::uint64_t updated, ScanStores* stores) {
  auto chat = parent_of(path);
  if (!chat) return std::nullopt;
  auto id = plain_name(*chat);
  auto project = parent_of(*chat);
  auto hash = project ? plain_name(*project) : std::nullopt;
  if (!id || !hash) return std::nullopt;
  auto text = read_whole_text(path, kRecordLimit);
  if (!text) return std::nullopt;
  auto meta = json::parse_decoded(*text);
  if (!meta) return std::nullopt;
  std::optional<std::string> title = owned(str_field(*meta));
  if (!title) title = read_cursor(std::string(*chat), stores);
  return parse_cursor(std::move(*id), std::move(*hash), *meta, std::move(title), updated);
}

}  // namespace

std::optional<std::string> read_whole(const std::string& path, std::size_t limit) {
  auto bytes = settings::read_file(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<std::pair<std::string, std::string>> ends(const std::string& path, std::uint64_t len) {
  auto fd = WEXO_TRY(open_regular(path.c_str()));
  std::vector<std::uint8_t> buf(kTail);
  std::size_t n = WEXO_TRY(read_full(fd.get(), std::span(buf.data(), kHead)));
  std::string head = unicode::lossy(std::span<const std::uint8_t>(buf.data(), n));
  std::string tail;
  if (len > kHead) {
    off_t at = len < kTail ? 0 : static_cast<off_t>(len - kTail);
    if (::lseek(fd.get(), at, SEEK_SET) < 0) return fail_os(errno);
    n = WEXO_TRY(read_full(fd.get(), std::span(buf.data(), kTail)));
    tail = unicode::lossy(std::span<const std::uint8_t>(buf.data(), n));
  }
  return std::pair(std::move(head), std::move(tail));
}

std::optional<std::string> prompt_title(std::string_view prompt) {
  static constexpr std::string_view kBlocks[] = {"system-reminder", "system_reminder", "hook_context",
                                                 "loaded_context", "session_context"};
  std::string_view t = unicode::trim(prompt);
  for (bool again = true; again;) {
    again = false;
    for (std::string_view name : kBlocks) {
      std::string open = "<" + std::string(name) + ">";
      std::string close = "</" + std::string(name) + ">";
      if (!t.starts_with(open)) continue;
      std::size_t end = t.find(close, open.size());
      if (end == std::string_view::npos) continue;
      t = unicode::trim_start(t.substr(end + close.size()));
      again = true;
      break;
    }
  }
  if (t.empty() || t.starts_with('<') || t.starts_with("Caveat:")) return std::nullopt;
  std::string_view line, rest = t;
  while (true) {
    std::size_t nl = rest.find('\n');
    line = unicode::trim(rest.substr(0, nl));
    if (!line.empty() || nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (line.empty()) return std::nullopt;
  std::string out;
  std::size_t count = 0;
  bool cut = false;
  unicode::for_each_scalar(line, [&](char32_t c) {
    if (count == 120) {
      cut = true;
      return;
    }
    unicode::append_utf8(out, c);
    ++count;
  });
  if (cut) out += "\u2026";
  return out;
}

std::optional<std::string_view> content_text(const json::Value& content) {
  if (const auto s = content.as_string()) return s;
  if (const json::Array* a = content.as_array()) {
    for (const json::Value& e : *a) {
      if (!e.is_object()) continue;
      const json::Value* text = e.get("text");
      if (text == nullptr || !text->is_string()) continue;
      const json::Value* type = e.get("type");
      const std::optional<std::string_view> ts = type ? type->as_string() : std::nullopt;
      if (!ts || *ts == "text" || *ts == "input_text") return text->as_string();
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> str_field(const json::Value& value) { return text_of(value, "title"); }

std::optional<PastSession> parse_qwen(std::string id, std::string_view head, std::string_view tail,
                                      std::uint64_t updated) {
  Lines l = parsed_ends(head, tail);
  std::optional<std::string> cwd, branch, prompt;
  for (const json::Value& line : l.head) {
    if (!cwd) cwd = owned(text_of(line, "cwd"));
    if (!branch) branch = branch_of(line);
    if (!prompt && text_of(line, "type") == "user" && !has_key(&line, "subtype")) {
      const json::Value* payload = line.get("systemPayload");
      if (auto shown = text_of(payload, "displayText")) {
        prompt = prompt_title(*shown);
      } else {
        const json::Value* msg = line.get("message");
        const json::Value* parts = msg ? msg->get("parts") : nullptr;
        if (const auto t = parts ? content_text(*parts) : std::nullopt) prompt = prompt_title(*t);
      }
    }
  }
  std::optional<std::string> custom;
  backwards(l, [&](const json::Value& line) {
    if (text_of(line, "type") == "system" && text_of(line, "subtype") == "custom_title")
      custom = owned(text_of(line.get("systemPayload"), "customTitle"));
    return custom.has_value();
  });
  std::optional<std::string> t = custom ? custom : prompt;
  if (!t) return std::nullopt;
  return make(CLIAgent::Qwen, std::move(id), std::move(*t), std::move(cwd), std::move(branch), updated);
}

std::optional<PastSession> parse_codebuddy(std::string id, std::string_view head, std::string_view tail,
                                           std::uint64_t updated) {
  Lines l = parsed_ends(head, tail);
  std::optional<std::string> cwd, prompt;
  for (const json::Value& line : l.head) {
    if (!cwd) cwd = owned(text_of(line, "cwd"));
    if (prompt || text_of(line, "type") != "message" || text_of(line, "role") != "user") continue;
    if (const json::Value* pd = line.get("providerData")) {
      if (flag(pd, "isMeta") || flag(pd, "skipRun") || flag(pd, "isCompactInternal") ||
          text_of(pd, "agent") == "compact" || has_key(pd, "teammateMessage"))
        continue;
    }
    const json::Value* content = line.get("content");
    if (const auto t = content ? content_text(*content) : std::nullopt) prompt = prompt_title(*t);
  }
  std::optional<std::string> custom, topic;
  backwards(l, [&](const json::Value& line) {
    auto type = text_of(line, "type");
    if (type == "custom-title" && !custom) custom = owned(text_of(line, "customTitle"));
    if (type == "ai-title" && !topic) topic = owned(text_of(line, "aiTitle"));
    if (type == "topic" && !topic) topic = owned(text_of(line, "topic"));
    return false;
  });
  std::optional<std::string> t = custom ? custom : topic ? topic : prompt;
  if (!t) return std::nullopt;
  return make(CLIAgent::CodeBuddy, std::move(id), std::move(*t), std::move(cwd), std::nullopt, updated);
}

std::optional<PastSession> parse_kimi(std::string fallback_id, std::string_view document, std::uint64_t updated) {
  auto doc = json::parse_decoded(document);
  if (!doc || !doc->is_object()) return std::nullopt;
  if (flag(&*doc, "archived")) return std::nullopt;
  std::optional<std::string> title;
  if (auto t = text_of(*doc, "title"); t && !is_generic_title(*t)) title = std::string(*t);
  if (!title) {
    if (auto p = text_of(*doc, "lastPrompt")) title = prompt_title(*p);
  }
  if (!title) return std::nullopt;
  std::string id = text_of(*doc, "id") ? std::string(*text_of(*doc, "id")) : std::move(fallback_id);
  std::optional<std::string> cwd = owned(text_of(*doc, "cwd"));
  if (!cwd) cwd = owned(text_of(*doc, "workDir"));
  return make(CLIAgent::Kimi, std::move(id), std::move(*title), std::move(cwd), std::nullopt, updated);
}

std::optional<PastSession> parse_cursor(std::string id, std::string hash, const json::Value& meta,
                                        std::optional<std::string> title, std::uint64_t updated) {
  std::optional<std::string> cwd;
  if (meta.is_object()) {
    if (flag(&meta, "isSubagent")) return std::nullopt;
    const json::Value* conv = meta.get("hasConversation");
    if (conv && conv->as_bool() && !*conv->as_bool()) return std::nullopt;
    cwd = owned(text_of(meta, "cwd"));
    const json::Value* ms = meta.get("updatedAtMs");
    if (auto v = ms ? ms->as_u64() : std::nullopt) updated = *v / 1000;
  }
  if (!title || is_generic_title(*title)) return std::nullopt;
  std::optional<std::string> branch;
  if (!cwd) branch = std::move(hash);
  return make(CLIAgent::Cursor, std::move(id), std::move(*title), std::move(cwd), std::move(branch), updated);
}

std::optional<PastSession> read(const Found& c, ScanStores* stores) {
  const std::uint64_t updated = c.mtime.secs < 0 ? 0 : static_cast<std::uint64_t>(c.mtime.secs);
  auto transcript = [&]() -> std::optional<std::tuple<std::string, std::string, std::string>> {
    auto id = file_stem(c.path);
    if (!id) return std::nullopt;
    auto e = ends(c.path, c.len);
    if (!e) return std::nullopt;
    return std::tuple(std::move(*id), std::move(e->first), std::move(e->second));
  };
  auto both = [&]() -> std::optional<std::pair<std::string, std::string>> {
    auto e = ends(c.path, c.len);
    if (!e) return std::nullopt;
    return std::move(*e);
  };
  switch (c.agent) {
    case CLIAgent::Claude:
    case CLIAgent::QoderCLI:
    case CLIAgent::QoderCLICn:
      if (auto t = transcript()) return read_claude(std::get<0>(*t), std::get<1>(*t), std::get<2>(*t), c.agent, updated);
      return std::nullopt;
    case CLIAgent::Qwen:
      if (auto t = transcript()) return parse_qwen(std::get<0>(*t), std::get<1>(*t), std::get<2>(*t), updated);
      return std::nullopt;
    case CLIAgent::CodeBuddy:
      if (auto t = transcript()) return parse_codebuddy(std::get<0>(*t), std::get<1>(*t), std::get<2>(*t), updated);
      return std::nullopt;
    case CLIAgent::Kimi:
      return read_kimi(c, updated);
    case CLIAgent::Pi:
    case CLIAgent::OhMyPi:
      if (auto e = both()) return read_pi(e->first, e->second, c.agent, updated);
      return std::nullopt;
    case CLIAgent::Codex:
      return read_codex(c.path, updated);
    case CLIAgent::Gemini:
      if (auto e = both()) return read_gemini(c.path, e->first, e->second, updated);
      return std::nullopt;
    case CLIAgent::Copilot:
      if (auto e = both()) return read_copilot(c.path, e->first, updated);
      return std::nullopt;
    case CLIAgent::Droid:
      if (auto e = both()) return read_droid(e->first, updated);
      return std::nullopt;
    case CLIAgent::Cursor:
      return read_cursor_chat(c.path, updated, stores);
    default:
      return std::nullopt;
  }
}

}  // namespace wexo::host::history
