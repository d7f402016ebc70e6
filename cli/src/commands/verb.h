// What a verb is made of: its argument record, its part of the grammar bound to that record, the
// kind of target it takes, and the function that runs it. Each verb declares one `Verb` in its
// own file under commands/; `Table` lists the verbs of the root (commands/table.h) or of a
// family, in the order their help lists them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "backend/backend.h"
#include "base/error.h"
#include "context.h"
#include "grammar.h"
#include "target.h"

namespace wexo::cli {

// What a verb's run returns (report.h).
struct Outcome;

// What every road gets beside its arguments and target: the way to the server, the address
// context, the root `--machine` value and the `--json` flag.
struct Session {
  Backend& backend;
  const Context& context;
  const std::optional<std::string>& machine;
  bool json = false;
};

template <class Args>
struct TargetOf {
  TargetKind kind = TargetKind::None;
  // The address the verb was given; absent for `TargetKind::None`.
  Result<Address> (*address)(const Args&) = nullptr;
};

template <class A>
struct Verb {
  using Args = A;
  grammar::CmdSpec cmd;
  TargetOf<A> target{};
  // Absent while the verb's road is not built yet.
  Result<Outcome> (*run)(const A& args, const Target& target, Session& session) = nullptr;
};

// The verbs of the root or of a family, in help order. `Variant` holds one alternative per
// verb, at the verb's position.
template <const auto&... E>
struct Table {
  using Variant = std::variant<typename std::remove_cvref_t<decltype(E)>::Args...>;
  static constexpr std::array<const grammar::CmdSpec*, sizeof...(E)> specs{&E.cmd...};

  // Calls fn(verb, index) for the verb at `index`, the index as a std::integral_constant.
  template <class Fn>
  static void at(std::size_t index, Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((index == I ? fn(E, std::integral_constant<std::size_t, I>{}) : void()), ...);
    }
    (std::index_sequence_for<decltype(E)...>{});
  }
};

// A family's record: one sub-verb's arguments. `Subs` is the family's table.
template <class T>
concept Family = requires {
  typename T::Subs;
};

// The target of a verb whose address is the member M, with the fallback F.
template <auto M, Fallback F>
Result<Address> address_at(const typename grammar::detail::Member<decltype(M)>::Object& args) {
  if constexpr (std::is_same_v<typename grammar::detail::Member<decltype(M)>::Type, std::string>) {
    return Address::of(args.*M);
  } else {
    return Address::of(args.*M, F);
  }
}

template <TargetKind K, auto M, Fallback F = Fallback::Context>
constexpr TargetOf<typename grammar::detail::Member<decltype(M)>::Object> target_at() {
  return {K, &address_at<M, F>};
}

// A command that only holds its family's sub-verbs.
template <class Family>
constexpr grammar::CmdSpec family(std::string_view name, std::string_view about) {
  return {.name = name, .about = about, .subs = Family::Subs::specs, .sub_required = true};
}

}  // namespace wexo::cli
