// The root of the grammar, and turning the parser's matches into `Cli`: each value goes into the
// member its argument is bound to.
#include "cli.h"

#include <algorithm>

#include "version.h"

namespace wexo::cli {
namespace {

using namespace grammar;
using parser::Matched;
using parser::Matches;

constexpr std::string_view kLongAbout =
    "One name, three artifacts: this CLI, the wexo GUI (wexo-app), and\n"
    "wexo-server.\n"
    "\n"
    "The GUI and this CLI are both clients of the server on each machine —\n"
    "neither needs the other to be running. This CLI is built for coding\n"
    "agents: every verb is non-interactive, and --json makes the output\n"
    "machine-readable.\n"
    "\n"
    "An agent reaches the server through this binary, not through a wire\n"
    "protocol of its own. Inside a wexo shell, $WEXO_CONFIG_DIR points at\n"
    "the server, and $WEXO_PANE / $WEXO_WS let the address-taking verbs run\n"
    "with no address given.";
static_assert(kLongAbout.size() == 534 + 2, "534 characters, one of them a three-byte em dash");

constexpr std::array kArgs{
    option<&Cli::machine>("machine", "MACHINE", "Route to that machine over the local server's existing link",
                          {.short_name = 'm', .flags = kGlobal}),
    flag<&Cli::json>("json", "Machine-readable output, one JSON object per command", {.flags = kGlobal}),
    flag<&Cli::quiet>("quiet", "Quiet mode: no output on success", {.short_name = 'q', .flags = kGlobal}),
    positional<&Cli::path>("PATH", "Launch or activate the GUI, opening a new tab at PATH if given"),
};

constinit const CmdSpec kRoot{
    .name = "wexo",
    .about = "A terminal workbench, from the command line",
    .long_about = kLongAbout,
    .args = kArgs,
    .subs = Verbs::specs,
    .version = kVersion,
};

// The records are built in place, never emplaced over another alternative: every emplace
// would compile a visit of all the alternatives of its variant.
template <class Subs>
typename Subs::Variant make_chosen(Matches& parent);

// The record of the command that `m` matched: a family's chosen sub-verb, or a verb's arguments.
template <class Args>
Args make(Matches& m) {
  if constexpr (Family<Args>) {
    return Args{make_chosen<typename Args::Subs>(m)};
  } else {
    Args args;
    for (Matched& x : m.args)
      if (!x.spec->has(kGlobal)) x.spec->store(&args, x.values);
    return args;
  }
}

template <class Variant, std::size_t I>
Variant make_at(Matches& sub) {
  return Variant(std::in_place_index<I>, make<std::variant_alternative_t<I, Variant>>(sub));
}

// The alternative of the sub-command that `parent` matched.
template <class Subs>
typename Subs::Variant make_chosen(Matches& parent) {
  using Variant = typename Subs::Variant;
  Matches& sub = *parent.sub;
  const auto& specs = Subs::specs;
  auto index = static_cast<std::size_t>(std::ranges::find(specs, sub.cmd) - specs.begin());
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    constexpr Variant (*makers[])(Matches&) = {&make_at<Variant, I>...};
    return makers[index](sub);
  }
  (std::make_index_sequence<std::variant_size_v<Variant>>{});
}

Cli extract(Matches& root) {
  Cli cli;
  // The root's own arguments, then the global options wherever they were given.
  for (Matches* m = &root; m != nullptr; m = m->sub.get())
    for (Matched& x : m->args)
      if (m == &root || x.spec->has(kGlobal)) x.spec->store(&cli, x.values);
  if (root.sub) cli.command.emplace(make_chosen<Verbs>(root));
  return cli;
}

}  // namespace

std::variant<Cli, ParseExit> parse_cli(std::span<const std::string_view> args) {
  auto parsed = parser::parse(kRoot, args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
  return extract(std::get<Matches>(parsed));
}

}  // namespace wexo::cli
