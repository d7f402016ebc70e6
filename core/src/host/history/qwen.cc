// Qwen Code's chat logs.

#include "host/history/readers_internal.h"

namespace wexo::host::history {

// The directory, branch and first prompt each come from the first head line that gives one; a
// custom title is searched for from the end, so the latest wins over the prompt. The id is the
// caller's, taken from the file's name.
std::optional<PastSession> parse_qwen(std::string id, std::string_view head, std::string_view tail,
                                      std::uint64_t updated) {
  Lines l = parsed_ends(head, tail);
  std::optional<std::string> cwd, branch, prompt;
  for (const json::Value& line : l.head) {
    if (!cwd) cwd = owned(text_of(line, "cwd"));
    if (!branch) branch = branch_of(line);
    // A user line that has a "subtype" key, whatever its value, is not used as the prompt.
    if (!prompt && text_of(line, "type") == "user" && !has_key(&line, "subtype")) {
      const json::Value* payload = line.get("systemPayload");
      // Where display text is present, the message parts of the same line are not tried, even if
      // the display text gives no title; the next user line is.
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
    // Stops at the first line that really holds a title; a custom_title line without its text lets
    // the search go on.
    return custom.has_value();
  });
  std::optional<std::string> t = custom ? custom : prompt;
  if (!t) return std::nullopt;
  return make(CLIAgent::Qwen, std::move(id), std::move(*t), std::move(cwd), std::move(branch), updated);
}

std::optional<PastSession> read_qwen(const Found& c, ScanStores*) {
  auto t = transcript(c);
  if (!t) return std::nullopt;
  return parse_qwen(std::move(t->id), t->head, t->tail, updated_of(c));
}

}  // namespace wexo::host::history
