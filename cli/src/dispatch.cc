#include "dispatch.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <string_view>

#include "gui.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "resolve.h"

namespace wexo::cli::commands {
namespace {

// The chosen verb as the dispatcher needs it, whatever the type of its record. The typed part
// only points at the definition and the record; everything else is done once, in `execute`.
struct Chosen {
  std::string_view family;  // "" for a top-level verb
  std::string_view name;
  TargetKind kind = TargetKind::None;
  // Absent: the verb takes no address.
  Result<Address> (*address)(const void* definition, const void* args) = nullptr;
  // Absent: the verb's road is not built yet.
  Result<Outcome> (*run)(const void* definition, const void* args, const Target&, Session&) = nullptr;
  const void* definition = nullptr;
  const void* args = nullptr;
};

template <class Args>
Result<Address> address_of(const void* definition, const void* args) {
  return static_cast<const Verb<Args>*>(definition)->target.address(*static_cast<const Args*>(args));
}

template <class Args>
Result<Outcome> run_typed(const void* definition, const void* args, const Target& target, Session& session) {
  return static_cast<const Verb<Args>*>(definition)->run(*static_cast<const Args*>(args), target, session);
}

template <class Subs>
void choose(const typename Subs::Variant& chosen, std::string_view parent, Chosen& out);

template <class Args>
void describe(const Verb<Args>& definition, const Args& args, std::string_view parent, Chosen& out) {
  if constexpr (Family<Args>) {
    choose<typename Args::Subs>(args.value, definition.cmd.name, out);
  } else {
    out = Chosen{parent,
                 definition.cmd.name,
                 definition.target.kind,
                 definition.target.address != nullptr ? &address_of<Args> : nullptr,
                 definition.run != nullptr ? &run_typed<Args> : nullptr,
                 &definition,
                 &args};
  }
}

template <class Subs>
void choose(const typename Subs::Variant& chosen, std::string_view parent, Chosen& out) {
  Subs::at(chosen.index(),
           [&](const auto& definition, auto i) { describe(definition, *std::get_if<i()>(&chosen), parent, out); });
}

}  // namespace

Result<Outcome> execute(const Cli& cli, const Context& environment, Backend& backend) {
  if (!cli.command) return gui::open(cli, backend);
  // What the environment names is this machine's: under -m the verbs take no default from it.
  Context context = environment;
  context.machine = cli.machine;
  Chosen verb;
  choose<Verbs>(cli.command->value, "", verb);
  // git runs here whatever -m says, so a machine name is refused before anything else is looked at.
  if (verb.family == "worktree" && cli.machine)
    return fail(ErrorKind::InvalidInput,
                fmt::format("`wexo worktree` works on this machine's repositories only — -m {} would have run git "
                            "here, not there",
                            *cli.machine));
  // The target first: a missing or malformed address is reported before anything is contacted.
  Address address = verb.address != nullptr ? WEXO_TRY(verb.address(verb.definition, verb.args)) : Address{};
  Target target = WEXO_TRY(resolve::target(verb.kind, address, context));
  // A tab or workspace is looked up in the server's snapshot before the verb runs.
  if (target.needs_machine())
    WEXO_TRY_VOID(resolve::look_up(target, WEXO_TRY(fetch_machine(backend)), cli.machine));
  if (verb.run == nullptr) {
    std::string name(verb.family.empty() ? verb.name : std::string(verb.family) + " " + std::string(verb.name));
    return fail(ErrorKind::Unsupported, "`" + name + "` is not available yet");
  }
  Session session{backend, context, cli.machine, cli.json};
  return verb.run(verb.definition, verb.args, target, session);
}

Result<model::Machine> fetch_machine(Backend& backend) {
  auto reply = WEXO_TRY(backend.control(protocol::control::ControlRequest{protocol::control::request::MachineGet{}}));
  auto* machine = get_if<protocol::control::ReplyOk::MachineTree>(&reply);
  if (machine == nullptr) return fail(wrong_reply("MachineGet", reply));
  return std::move(**machine);
}

}  // namespace wexo::cli::commands
