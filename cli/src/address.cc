/*
 * Turns the text a user types for a pane, tab or workspace into a typed address, and supplies
 * defaults from the context. Pane and tab parsing share the digit reader and refuse what they
 * can't read, while workspace parsing falls back to a name. A default passes through context_pane
 * or context_ws, which give nothing once a machine is named; withheld then explains that in the
 * error.
 */
#include "address.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "advice.h"
#include "base/debug.h"

namespace wexo::cli::address {
namespace {

// One or more ASCII digits that fit in 64 bits.
std::optional<std::uint64_t> digits(std::string_view s) {
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  // A value past 18446744073709551615 is reported as out of range, so a longer number is refused
  // and does not wrap to another pane's id.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

constexpr std::string_view kNotInAShell = "not inside a wexo shell — pass an explicit %pane/@tab/workspace";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits, of either case.
bool is_id_text(std::string_view s) {
  // 32 hex digits and 4 hyphens make 36 characters.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

}  // namespace

Result<PaneId> parse_pane(std::string_view text) {
  std::string_view rest = text.starts_with('%') ? text.substr(1) : text;
  if (auto id = digits(rest)) return *id;
  return fail(ErrorKind::InvalidInput, "'" + std::string(text) + "' is not a pane address — panes look like %42");
}

Result<TabAddress> parse_tab(std::string_view text, const std::optional<std::string>& machine) {
  std::string_view rest = text.starts_with('@') ? text.substr(1) : text;
  bool all_digits = !rest.empty() && std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; });
  // Digits too large for 64 bits skip the id branch and reach the refusal below.
  if (all_digits) {
    if (auto n = digits(rest)) return TabOrdinal{*n};
  } else if (is_id_text(rest)) {
    return TabIdText{std::string(rest)};
  }
  return fail(ErrorKind::InvalidInput, "'" + std::string(text) + "' is not a tab address — @7 as numbered by " +
                                           advice::command(machine, "pane ls") + ", or a full tab id");
}

WorkspaceAddress parse_workspace(std::string_view text) {
  // The id is tried first, so a workspace whose name is itself a valid id text is read as an id.
  if (auto id = records::WorkspaceId::parse(text)) return *id;
  return WorkspaceName{std::string(text)};
}

Result<PaneId> pane_from_env(std::optional<std::string_view> target, const Context& context) {
  // A given target is final: if it does not parse, that error is returned and the context is not
  // tried.
  if (target) return parse_pane(*target);
  const std::optional<std::string_view> pane = context_pane(context);
  if (!pane) return fail(not_in_a_shell(context, ContextVar::Pane));
  if (auto id = parse_pane(*pane)) return *id;
  return fail(ErrorKind::InvalidInput,
              "WEXO_PANE='" + std::string(*pane) + "' is not a pane id; unset it or pass %pane explicitly");
}

std::optional<std::string_view> context_pane(const Context& context) {
  if (context.machine || !context.pane) return std::nullopt;
  return *context.pane;
}

std::optional<std::string_view> context_ws(const Context& context) {
  if (context.machine || !context.ws) return std::nullopt;
  return *context.ws;
}

std::string withheld(const Context& context, ContextVar var) {
  const bool pane = var == ContextVar::Pane;
  if (!context.machine || !(pane ? context.pane : context.ws)) return "";
  return fmt::format(" ({} names {} of this machine, not of '{}')", pane ? "WEXO_PANE" : "WEXO_WS",
                     pane ? "a pane" : "a workspace", quote_line(*context.machine));
}

Error not_in_a_shell() { return Error(ErrorKind::InvalidInput, std::string(kNotInAShell)); }

Error not_in_a_shell(const Context& context, ContextVar var) {
  // Without a machine or with the variable unset, withheld adds an empty string, leaving the plain
  // message.
  return Error(ErrorKind::InvalidInput, std::string(kNotInAShell) + withheld(context, var));
}

}  // namespace wexo::cli::address
