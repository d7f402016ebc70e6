// Key names for `send --key`: the vocabulary of named keys and their aliases, Ctrl and Alt chords,
// and the bytes a terminal keyboard sends for each.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wexo::cli {

// A parsed keystroke. `name` is the canonical lower-case name of a named key, or "c-" / "m-"
// followed by the chord's character; `bytes` is what is written to the pane.
struct Key {
  std::string name;
  std::string bytes;

  bool operator==(const Key&) const = default;
};

struct NamedKey {
  std::string_view name;
  std::string_view bytes;
};

struct KeyAlias {
  std::string_view alias;
  std::string_view target;  // a named key's name
};

namespace keys {

// The named keys in vocabulary order.
std::span<const NamedKey> named();
// The aliases in help order.
std::span<const KeyAlias> aliases();

// "enter, escape, …, pagedown, C-<char> (Ctrl), M-<char> (Alt)": the key list shown by the
// `send` help and by the unknown-key message.
std::string vocabulary();
// The alias names joined with ", ", as the `send` help shows them.
std::string alias_names();

// Parses a key name (" Enter ", "C-c", "M-x", "pgdn", ...). The bytes never depend on the
// terminal's modes: cursor keys are always sent in their normal-mode form. A refused name is an
// InvalidInput error whose message is meant to be shown to the user as it is.
Result<Key> parse(std::string_view text);

}  // namespace keys
}  // namespace wexo::cli
