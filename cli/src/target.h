// What a verb acts on: the kind of its target and the address it was given. The resolver
// (resolve.h) turns these, with the WEXO_PANE / WEXO_WS context, into the `Target`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::cli {

enum class TargetKind : std::uint8_t { None, Pane, Tab, Workspace };

// Where the target comes from when the verb was given no address.
enum class Fallback : std::uint8_t {
  Context,       // the context, else "not inside a wexo shell"
  ContextIfSet,  // the context when it is set, else no target
  ContextIfId,   // a context workspace only when it is a workspace id, else no target
  None,          // no target
};

// The address texts a verb was given (several for `pane close`), and its fallback.
struct Address {
  std::vector<std::string_view> texts;
  Fallback fallback = Fallback::Context;

  static Address of(const std::optional<std::string>& text, Fallback fallback = Fallback::Context);
  static Address of(const std::string& text);
  static Address of(const std::vector<std::string>& texts, Fallback fallback = Fallback::Context);
};

// The resolved target (resolve.h).
struct Target;

}  // namespace wexo::cli
