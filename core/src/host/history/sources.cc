// The table of past-session sources.
#include "host/history/readers_internal.h"
#include "host/history/sources_internal.h"

namespace wexo::host::history {

namespace {

using Walk = Layout::Walk;

bool jsonl(std::string_view n) { return n.ends_with(".jsonl"); }
bool gemini_log(std::string_view n) { return n.starts_with("session-") && n.ends_with(".jsonl"); }
// The whole name has to match: "old-state.json" is passed over, where a test of the ending would
// take it.
bool kimi_state(std::string_view n) { return n == "state.json"; }
bool copilot_events(std::string_view n) { return n == "events.jsonl"; }
bool cursor_meta(std::string_view n) { return n == "meta.json"; }

}  // namespace

// Built at the first call and never changed after, so pointers to its rows stay valid for the life
// of the process; `scan` keeps such pointers and turns them into indexes. A row that stops early
// leaves `finish` and `pass` null, and `scan` skips those steps. Only the Files rows give a name
// test, as the other walks go by the extension. The finishing steps run in row order.
const std::vector<Source>& sources() {
  // Cursor's step looks among the other sessions' directories, OpenCode's included, for its
  // chats' projects.
  static const std::vector<Source> table{
      {CLIAgent::Claude, &Roots::claude, {Walk::Projects, {"projects"}}, read_claude},
      {CLIAgent::Codex, &Roots::codex, {Walk::Tree, {"sessions"}}, read_codex, apply_codex_titles},
      {CLIAgent::QoderCLI, &Roots::qoder, {Walk::Projects, {"projects"}}, read_claude},
      {CLIAgent::QoderCLICn, &Roots::qoder_cn, {Walk::Projects, {"projects"}}, read_claude},
      {CLIAgent::CodeBuddy, &Roots::codebuddy, {Walk::Projects, {"projects"}}, read_codebuddy},
      {CLIAgent::Qwen, &Roots::qwen, {Walk::Files, {"projects/*/chats"}, jsonl}, read_qwen},
      {CLIAgent::Gemini, &Roots::gemini, {Walk::Files, {"tmp/*/chats"}, gemini_log}, read_gemini},
      {CLIAgent::Pi, &Roots::pi, {Walk::Files, {"sessions/*"}, jsonl}, read_pi},
      {CLIAgent::OhMyPi, &Roots::omp, {Walk::Files, {"sessions/*"}, jsonl}, read_pi},
      {CLIAgent::Kimi, &Roots::kimi_code, {Walk::Files, {"sessions/*/*"}, kimi_state}, read_kimi},
      {CLIAgent::Copilot, &Roots::copilot, {Walk::Files, {"session-state/*"}, copilot_events}, read_copilot},
      {CLIAgent::Droid, &Roots::factory, {Walk::Files, {"sessions", "sessions/*"}, jsonl}, read_droid},
      {CLIAgent::OpenCode, &Roots::opencode, {}, nullptr, nullptr, opencode_pass},
      {CLIAgent::Cursor, &Roots::cursor, {Walk::Files, {"chats/*/*"}, cursor_meta}, read_cursor_chat,
       resolve_cursor_chats},
  };
  return table;
}

// Returns a pointer into the table itself, not to a copy, because `scan` subtracts the table's
// start from it to find the agent's share: Codex, the second row, gives 1. The first match wins,
// so an agent needs a single row.
const Source* source_of(CLIAgent agent) {
  for (const Source& s : sources())
    if (s.agent == agent) return &s;
  // `scan` does not test for this null, so an agent set on a candidate must have a row.
  return nullptr;
}

}  // namespace wexo::host::history
