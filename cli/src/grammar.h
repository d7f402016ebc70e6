// The grammar of `wexo` as data, and the declarations that bind it to the argument records.
//
// Each verb declares its arguments next to its record (commands/<verb>.cc): an argument names
// the record member it fills, and the member's type decides what the parser reads into it. The
// tables are constant-initialised (no start-up work); the parser (parser.h) walks them and the
// help (help.h) renders them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "keys.h"

namespace wexo::cli::grammar {

// What a value is parsed into. `None` is a flag: it takes no value.
enum class ValueKind : std::uint8_t { None, Text, Path, U64, F32, Key, Choice };

// One of the names a choice argument accepts (the states of `wait --until`), with the text its
// long help shows beside it ("" for none).
struct Choice {
  std::string_view name;
  std::string_view help{};
};

// The position of a choice among its argument's choices.
struct ChoiceIndex {
  std::size_t index = 0;
  bool operator==(const ChoiceIndex&) const = default;
};

// A parsed value, under the type of its argument's kind.
using Value = std::variant<bool, std::string, std::filesystem::path, std::uint64_t, float, Key, ChoiceIndex>;

// Moves the parsed values of one argument into the member it is bound to. `object` is the
// record (or the `Cli`, for the root's options) that holds the member.
using Store = void (*)(void* object, std::vector<Value>& values);

enum ArgFlag : std::uint16_t {
  kGlobal = 1 << 0,  // accepted at every depth
  kRequired = 1 << 1,
  kRepeat = 1 << 2,     // an option that may recur, or a positional taking every remaining word
  kLast = 1 << 3,       // a positional that takes words only after `--`
  kCommaList = 1 << 4,  // each value is split at commas
};

struct ArgSpec {
  // Identifies the bound member: what `conflicts` and `needs` name.
  const void* key = nullptr;
  std::string_view long_name{};  // empty for a positional
  char short_name = 0;
  std::string_view value_name{};
  ValueKind kind = ValueKind::None;
  std::uint16_t flags = 0;
  std::string_view help{};
  std::string_view default_text{};  // parsed with the argument's own value parser when absent
  std::uint64_t min = 0;            // accepted range of a U64 value
  std::uint64_t max = UINT64_MAX;
  std::string_view alias{};  // a long alias that help shows
  std::string_view group{};  // the one-of group the argument belongs to, if any
  std::span<const void* const> conflicts{};
  const void* needs = nullptr;  // an argument that must be given with this one
  std::span<const Choice> choices{};
  Store store = nullptr;

  bool positional() const { return long_name.empty() && short_name == 0; }
  bool has(ArgFlag f) const { return (flags & f) != 0; }
};

struct CmdSpec {
  std::string_view name{};
  std::string_view about{};
  std::string_view long_about{};  // printed by --help instead of `about`; empty: none
  std::span<const ArgSpec> args{};
  std::span<const CmdSpec* const> subs{};
  bool sub_required = false;
  std::string_view required_group{};  // a group of which exactly one member must be given
  // A last paragraph of the long about that is built when the help is printed (send's key list).
  std::string (*long_about_tail)() = nullptr;
  std::string_view version{};  // root only

  const CmdSpec* find_sub(std::string_view word) const;
};

// The long about of a command (its about when it has none), with its built paragraph.
std::string long_about(const CmdSpec& cmd);

// ---- binding arguments to record members ----------------------------------------------------

// What a declaration adds to the name, value name and help of an argument.
struct Extra {
  char short_name = 0;
  std::uint16_t flags = 0;  // kGlobal, kLast, kCommaList; kRequired for a list
  std::string_view default_text{};
  std::uint64_t min = 0;
  std::uint64_t max = UINT64_MAX;
  std::string_view alias{};
  std::string_view group{};
  std::span<const void* const> conflicts{};
  const void* needs = nullptr;
  std::span<const Choice> choices{};
};

namespace detail {

template <class M>
struct Member;
template <class C, class T>
struct Member<T C::*> {
  using Object = C;
  using Type = T;
};

// The value type inside a member: T, std::optional<T> or a list std::vector<T>.
template <class T>
struct Slot {
  using Type = T;
  static constexpr bool kOptional = false;
  static constexpr bool kList = false;
};
template <class T>
struct Slot<std::optional<T>> {
  using Type = T;
  static constexpr bool kOptional = true;
  static constexpr bool kList = false;
};
template <class T>
struct Slot<std::vector<T>> {
  using Type = T;
  static constexpr bool kOptional = false;
  static constexpr bool kList = true;
};

template <class T>
constexpr ValueKind kind_of() {
  if constexpr (std::is_same_v<T, bool>) {
    return ValueKind::None;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return ValueKind::Text;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return ValueKind::Path;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return ValueKind::U64;
  } else if constexpr (std::is_same_v<T, float>) {
    return ValueKind::F32;
  } else if constexpr (std::is_same_v<T, Key>) {
    return ValueKind::Key;
  } else {
    static_assert(std::is_enum_v<T>, "a member the command line cannot fill");
    return ValueKind::Choice;
  }
}

template <class T>
T take(Value& v) {
  if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(std::get<ChoiceIndex>(v).index);
  } else {
    return std::get<T>(std::move(v));
  }
}

template <auto M>
void store(void* object, std::vector<Value>& values) {
  using Info = Member<decltype(M)>;
  using S = Slot<typename Info::Type>;
  auto& field = static_cast<typename Info::Object*>(object)->*M;
  if constexpr (S::kList) {
    for (Value& v : values) field.push_back(take<typename S::Type>(v));
  } else if (!values.empty()) {
    field = take<typename S::Type>(values.front());
  }
}

template <auto M>
inline constexpr char key_of = 0;

template <auto M>
constexpr ArgSpec bind(std::string_view long_name, std::string_view value_name, std::string_view help, const Extra& e) {
  using S = Slot<typename Member<decltype(M)>::Type>;
  constexpr ValueKind kind = kind_of<typename S::Type>();
  std::uint16_t flags = e.flags;
  if constexpr (S::kList) flags |= kRepeat;
  // A plain member with nothing to fall back on must be given.
  if (!S::kOptional && !S::kList && kind != ValueKind::None && e.default_text.empty()) flags |= kRequired;
  return ArgSpec{.key = &key_of<M>,
                 .long_name = long_name,
                 .short_name = e.short_name,
                 .value_name = value_name,
                 .kind = kind,
                 .flags = flags,
                 .help = help,
                 .default_text = e.default_text,
                 .min = e.min,
                 .max = e.max,
                 .alias = e.alias,
                 .group = e.group,
                 .conflicts = e.conflicts,
                 .needs = e.needs,
                 .choices = e.choices,
                 .store = &store<M>};
}

}  // namespace detail

// A member as `Extra::needs` names it.
template <auto M>
inline constexpr const void* member = &detail::key_of<M>;
// Members as `Extra::conflicts` names them.
template <auto... M>
inline constexpr std::array<const void*, sizeof...(M)> members{&detail::key_of<M>...};

// `--name` setting a bool member.
template <auto M>
constexpr ArgSpec flag(std::string_view long_name, std::string_view help, const Extra& e = {}) {
  static_assert(std::is_same_v<typename detail::Member<decltype(M)>::Type, bool>, "a flag sets a bool");
  return detail::bind<M>(long_name, {}, help, e);
}

// `--name VALUE` filling a member; a list member makes the option repeatable.
template <auto M>
constexpr ArgSpec option(std::string_view long_name, std::string_view value_name, std::string_view help,
                         const Extra& e = {}) {
  return detail::bind<M>(long_name, value_name, help, e);
}

// A positional word filling a member; a list member takes every remaining word.
template <auto M>
constexpr ArgSpec positional(std::string_view value_name, std::string_view help = {}, const Extra& e = {}) {
  return detail::bind<M>({}, value_name, help, e);
}

}  // namespace wexo::cli::grammar
