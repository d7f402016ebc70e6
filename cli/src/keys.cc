/*
 * Translates key names such as "enter", "C-c" or "M-x" into a canonical name and the bytes a
 * terminal would send for them. parse trims and lower-cases the text, resolves aliases, then tries
 * named keys, Ctrl chords and Alt chords in that order. The tables also feed the key lists in
 * messages, so an entry added there is both accepted and listed.
 */
#include "keys.h"

#include <array>
#include <fmt/format.h>
#include <optional>

#include "base/unicode.h"

namespace wexo::cli {
namespace {

// Names must be lower case, because parse compares them with lower-cased text. The array size must
// equal the number of entries, or unnamed fillers would join the list.
constexpr std::array<NamedKey, 15> kNamed{{
    {"enter", "\r"},
    {"escape", "\x1b"},
    {"tab", "\t"},
    {"backtab", "\x1b[Z"},
    {"space", " "},
    {"backspace", "\x7f"},
    {"delete", "\x1b[3~"},
    {"up", "\x1b[A"},
    {"down", "\x1b[B"},
    {"right", "\x1b[C"},
    {"left", "\x1b[D"},
    {"home", "\x1b[H"},
    {"end", "\x1b[F"},
    {"pageup", "\x1b[5~"},
    {"pagedown", "\x1b[6~"},
}};

// Each target must be a name from kNamed; an alias of another alias is not followed.
constexpr std::array<KeyAlias, 9> kAliases{{
    {"return", "enter"},
    {"cr", "enter"},
    {"esc", "escape"},
    {"del", "delete"},
    {"bs", "backspace"},
    {"shift-tab", "backtab"},
    {"pgup", "pageup"},
    {"pgdn", "pagedown"},
    {"pgdown", "pagedown"},
}};

constexpr std::array<std::string_view, 3> kCtrlPrefixes{"c-", "ctrl-", "control-"};
constexpr std::array<std::string_view, 3> kAltPrefixes{"m-", "alt-", "meta-"};

// The first decoded character must span the whole text, so "ab" and an empty text both fail.
bool is_single_character(std::string_view s) {
  return !s.empty() && unicode::decode_one(s).length == s.size();
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte UTF-8 characters lie outside A-Z, so they pass unchanged and the length
  // stays the same.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The rest after the first matching prefix, when at least one byte follows it.
std::optional<size_t> prefix_length(std::string_view s, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (s.size() > p.size() && s.starts_with(p)) return p.size();
  return std::nullopt;
}

// Expects a lower-case letter: 'c' gives 3. The result is optional because zero is a valid byte,
// the one for '@'.
std::optional<char> ctrl_byte(std::string_view ch) {
  if (ch.size() != 1) return std::nullopt;
  char c = ch[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 1);
  switch (c) {
    case '@': return '\x00';
    case '[': return '\x1b';
    case '\\': return '\x1c';
    case ']': return '\x1d';
    case '^': return '\x1e';
    case '_': return '\x1f';
    case '?': return '\x7f';
    default: return std::nullopt;
  }
}

std::unexpected<Error> refuse(std::string message) { return fail(ErrorKind::InvalidInput, std::move(message)); }

}  // namespace

namespace keys {

std::span<const NamedKey> named() { return kNamed; }
std::span<const KeyAlias> aliases() { return kAliases; }

std::string vocabulary() {
  std::string names;
  for (const NamedKey& k : kNamed) {
    if (!names.empty()) names += ", ";
    names += k.name;
  }
  return fmt::format("{}, C-<char> (Ctrl), M-<char> (Alt)", names);
}

std::string alias_names() {
  std::string names;
  for (const KeyAlias& a : kAliases) {
    if (!names.empty()) names += ", ";
    names += a.alias;
  }
  return names;
}

Result<Key> parse(std::string_view text) {
  auto unknown = [&] {
    return refuse(fmt::format("'{}' is not a key. Known keys: {}. Anything else can be sent as text.",
                              unicode::lossy(text), vocabulary()));
  };
  // Checked first, so the steps below work on valid UTF-8; the message shows a lossy copy.
  if (!unicode::is_valid_utf8(text)) return unknown();

  std::string_view trimmed = unicode::trim(text);
  std::string lower = ascii_lower(trimmed);

  std::string_view candidate = lower;
  for (const KeyAlias& a : kAliases)
    if (a.alias == lower) candidate = a.target;
  for (const NamedKey& k : kNamed)
    if (k.name == candidate) return Key{std::string(k.name), std::string(k.bytes)};

  if (auto p = prefix_length(candidate, kCtrlPrefixes)) {
    std::string_view rest = candidate.substr(*p);
    if (!is_single_character(rest))
      return refuse(fmt::format("'{}' is not a Ctrl chord — it takes a single character, as in C-c", rest));
    // A character outside ASCII passes the test above but takes several bytes, so it is refused
    // here.
    auto byte = ctrl_byte(rest);
    if (!byte)
      return refuse(fmt::format(
          "Ctrl-{} is not a control character — Ctrl takes a-z or one of @ [ \\ ] ^ _ ?", rest));
    // The name and byte come from lower-cased text, so C-C equals C-c. The count constructor keeps
    // the zero byte of C-@.
    return Key{fmt::format("c-{}", rest), std::string(1, *byte)};
  }

  if (auto p = prefix_length(lower, kAltPrefixes)) {
    // Lower-casing touched only ASCII letters, so offsets into the copy hold for the input.
    std::string_view rest = trimmed.substr(*p);
    // Taken from the trimmed input rather than the lower-cased copy, because case matters with
    // Alt.
    if (!is_single_character(rest))
      return refuse(fmt::format("'{}' is not a key — Alt takes a single character, as in M-x", text));
    // Alt is sent as an escape byte before the character: M-X becomes "m-X" with the bytes 0x1b
    // 0x58.
    return Key{fmt::format("m-{}", rest), fmt::format("\x1b{}", rest)};
  }

  return unknown();
}

}  // namespace keys
}  // namespace wexo::cli
