// Addresses of panes, tabs and workspaces as the verbs take them: "%42", "@7" or a full tab id,
// a workspace id or name. Parsing needs no server; ids are looked up against the server later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "context.h"
#include "records/workspace_id.h"

namespace wexo::cli {

using PaneId = std::uint64_t;

// A tab by its ordinal across all workspaces (as `wexo pane ls` numbers them) or by its full id text,
// kept as written.
struct TabOrdinal {
  std::uint64_t value = 0;
  bool operator==(const TabOrdinal&) const = default;
};
struct TabIdText {
  std::string text;
  bool operator==(const TabIdText&) const = default;
};
using TabAddress = std::variant<TabOrdinal, TabIdText>;

// A workspace by its id, or by a name (or id prefix), kept as written.
struct WorkspaceName {
  std::string text;
  bool operator==(const WorkspaceName&) const = default;
};
using WorkspaceAddress = std::variant<records::WorkspaceId, WorkspaceName>;

namespace address {

// "%42", "42" or "%0042"; anything else is refused.
Result<PaneId> parse_pane(std::string_view text);
// "@7", "7", or a 36-character tab id with or without the "@". `machine` is the `-m` name, which
// the refusal's advice carries.
Result<TabAddress> parse_tab(std::string_view text, const std::optional<std::string>& machine);
// An id in any standard UUID form, else a name; never fails.
WorkspaceAddress parse_workspace(std::string_view text);

// The pane of a verb that takes an optional pane address: the given one, else WEXO_PANE.
Result<PaneId> pane_from_env(std::optional<std::string_view> target, const Context& context);

// The context's pane and workspace as a verb's default: absent when unset, and under `-m`, where
// they name nothing of the machine the verb acts on. Every default comes through these.
std::optional<std::string_view> context_pane(const Context& context);
std::optional<std::string_view> context_ws(const Context& context);

enum class ContextVar : std::uint8_t { Pane, Ws };
// Under `-m` with the variable set, why it gave no default: " (WEXO_PANE names a pane of this
// machine, not of 'box')"; else nothing.
std::string withheld(const Context& context, ContextVar var);

// What a verb that needs an address says when neither an address nor the context gives one.
Error not_in_a_shell();
// The same, with the word on a variable that `-m` kept from being the default.
Error not_in_a_shell(const Context& context, ContextVar var);

}  // namespace address
}  // namespace wexo::cli
