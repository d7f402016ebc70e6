// Turning the parser's matches into `Cli`: each value is taken out once, under the type the
// grammar declared for its id.
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "parser.h"

namespace wexo::cli {
namespace {

using parser::Matched;
using parser::Matches;

// A mismatch between the grammar and the extraction is a fault of the program, not of the input.
[[noreturn]] void mismatch(std::string_view id, std::string_view reason) {
  std::fprintf(stderr, "Mismatch between definition and access of `%.*s`. %.*s\n", static_cast<int>(id.size()),
               id.data(), static_cast<int>(reason.size()), reason.data());
  std::abort();
}

Error missing(std::string_view id) {
  return Error(ErrorKind::InvalidInput, "the following required argument was not provided: " + std::string(id));
}

// Takes all values of `id` out of the matches.
template <class T>
std::optional<std::vector<T>> take_all(Matches& m, std::string_view id) {
  Matched* x = m.find(id);
  if (x == nullptr) {
    if (m.cmd->find_arg(id) == nullptr) mismatch(id, "Argument is not defined for this command");
    return std::nullopt;
  }
  std::vector<T> out;
  for (parser::Value& v : x->values) {
    T* t = std::get_if<T>(&v);
    if (t == nullptr) mismatch(id, std::string("Could not downcast to ") + typeid(T).name());
    out.push_back(std::move(*t));
  }
  x->values.clear();
  return out;
}

template <class T>
std::optional<T> take_one(Matches& m, std::string_view id) {
  auto all = take_all<T>(m, id);
  if (!all || all->empty()) return std::nullopt;
  return std::move(all->front());
}

template <class T>
std::vector<T> take_list(Matches& m, std::string_view id) {
  return take_all<T>(m, id).value_or(std::vector<T>{});
}

template <class T>
Result<T> take_required(Matches& m, std::string_view id) {
  auto v = take_one<T>(m, id);
  if (!v) return fail(missing(id));
  return std::move(*v);
}

Result<bool> take_flag(Matches& m, std::string_view id) { return take_required<bool>(m, id); }

std::optional<std::string> text(Matches& m, std::string_view id) { return take_one<std::string>(m, id); }
std::optional<std::filesystem::path> path(Matches& m, std::string_view id) {
  return take_one<std::filesystem::path>(m, id);
}

Result<SplitArgs> split_args(Matches& m) {
  SplitArgs s;
  s.target = text(m, "target");
  s.horizontal = WEXO_TRY(take_flag(m, "horizontal"));
  s.vertical = WEXO_TRY(take_flag(m, "vertical"));
  s.ratio = WEXO_TRY(take_required<float>(m, "ratio"));
  return s;
}

Result<Matches*> chosen_sub(Matches& m) {
  if (!m.sub) return fail(ErrorKind::InvalidInput, "a subcommand is required but one was not provided");
  return m.sub.get();
}

Error unknown_sub(const Matches& sub) {
  return Error(ErrorKind::InvalidInput, "the subcommand '" + std::string(sub.cmd->name) + "' wasn't recognized");
}

Result<WsCmd> ws_cmd(Matches& m) {
  Matches& s = *WEXO_TRY(chosen_sub(m));
  std::string_view n = s.cmd->name;
  if (n == "ls") return WsCmd{WsCmd::Ls{}};
  if (n == "tree") return WsCmd{WsCmd::Tree{text(s, "ws")}};
  if (n == "new") return WsCmd{WsCmd::New{text(s, "name")}};
  if (n == "rename") {
    std::string ws = WEXO_TRY(take_required<std::string>(s, "ws"));
    std::string name = WEXO_TRY(take_required<std::string>(s, "name"));
    return WsCmd{WsCmd::Rename{std::move(ws), std::move(name)}};
  }
  if (n == "stop") return WsCmd{WsCmd::Stop{WEXO_TRY(take_required<std::string>(s, "ws"))}};
  if (n == "rm") return WsCmd{WsCmd::Rm{WEXO_TRY(take_required<std::string>(s, "ws"))}};
  if (n == "attach") return WsCmd{WsCmd::Attach{WEXO_TRY(take_required<std::string>(s, "ws"))}};
  if (n == "detach") return WsCmd{WsCmd::Detach{WEXO_TRY(take_required<std::string>(s, "ws"))}};
  return fail(unknown_sub(s));
}

Result<TabCmd> tab_cmd(Matches& m) {
  Matches& s = *WEXO_TRY(chosen_sub(m));
  std::string_view n = s.cmd->name;
  if (n == "ls") return TabCmd{TabCmd::Ls{text(s, "ws")}};
  if (n == "new") {
    TabCmd::New v;
    v.ws = text(s, "ws");
    v.cwd = text(s, "cwd");
    v.pane = text(s, "pane");
    return TabCmd{std::move(v)};
  }
  if (n == "close") return TabCmd{TabCmd::Close{WEXO_TRY(take_required<std::string>(s, "tab"))}};
  if (n == "rename") {
    std::string tab = WEXO_TRY(take_required<std::string>(s, "tab"));
    std::string name = WEXO_TRY(take_required<std::string>(s, "name"));
    return TabCmd{TabCmd::Rename{std::move(tab), std::move(name)}};
  }
  if (n == "move") {
    std::string tab = WEXO_TRY(take_required<std::string>(s, "tab"));
    std::uint64_t index = WEXO_TRY(take_required<std::uint64_t>(s, "index"));
    return TabCmd{TabCmd::Move{std::move(tab), index}};
  }
  return fail(unknown_sub(s));
}

Result<PaneCmd> pane_cmd(Matches& m) {
  Matches& s = *WEXO_TRY(chosen_sub(m));
  std::string_view n = s.cmd->name;
  if (n == "ls") {
    auto ws = text(s, "ws");
    return PaneCmd{PaneCmd::Ls{std::move(ws), WEXO_TRY(take_flag(s, "all"))}};
  }
  if (n == "split") return PaneCmd{WEXO_TRY(split_args(s))};
  if (n == "close") {
    auto targets = take_list<std::string>(s, "targets");
    return PaneCmd{PaneCmd::Close{std::move(targets), WEXO_TRY(take_flag(s, "orphans"))}};
  }
  return fail(unknown_sub(s));
}

Result<WorktreeCmd> worktree_cmd(Matches& m) {
  Matches& s = *WEXO_TRY(chosen_sub(m));
  std::string_view n = s.cmd->name;
  if (n == "new") {
    WorktreeCmd::New v;
    v.name = text(s, "name");
    v.branch = text(s, "branch");
    v.from = text(s, "from");
    v.agent = text(s, "agent");
    v.task = text(s, "task");
    v.no_setup = WEXO_TRY(take_flag(s, "no_setup"));
    v.ws = text(s, "ws");
    v.repo = path(s, "repo");
    return WorktreeCmd{std::move(v)};
  }
  if (n == "ls") return WorktreeCmd{WorktreeCmd::Ls{path(s, "repo")}};
  if (n == "rm") {
    WorktreeCmd::Rm v;
    v.target = WEXO_TRY(take_required<std::string>(s, "target"));
    v.force = WEXO_TRY(take_flag(s, "force"));
    v.close_panes = WEXO_TRY(take_flag(s, "close_panes"));
    v.repo = path(s, "repo");
    return WorktreeCmd{std::move(v)};
  }
  return fail(unknown_sub(s));
}

Result<MachineCmd> machine_cmd(Matches& m) {
  Matches& s = *WEXO_TRY(chosen_sub(m));
  std::string_view n = s.cmd->name;
  if (n == "ls") return MachineCmd{MachineCmd::Ls{}};
  if (n == "connect") return MachineCmd{MachineCmd::Connect{WEXO_TRY(take_required<std::string>(s, "profile"))}};
  if (n == "disconnect")
    return MachineCmd{MachineCmd::Disconnect{WEXO_TRY(take_required<std::string>(s, "machine"))}};
  return fail(unknown_sub(s));
}

Result<ServerCmd> server_cmd(Matches& m) {
  Matches& s = *WEXO_TRY(chosen_sub(m));
  std::string_view n = s.cmd->name;
  if (n == "start") return ServerCmd{ServerCmd::Start{}};
  if (n == "stop") return ServerCmd{ServerCmd::Stop{}};
  if (n == "restart") return ServerCmd{ServerCmd::Restart{WEXO_TRY(take_flag(s, "hard"))}};
  if (n == "status") return ServerCmd{ServerCmd::Status{}};
  if (n == "logs") return ServerCmd{ServerCmd::Logs{}};
  return fail(unknown_sub(s));
}

Result<Command> command(Matches& v) {
  std::string_view n = v.cmd->name;
  if (n == "ls") return Command{Command::Ls{}};
  if (n == "run") {
    RunArgs r;
    r.keep = WEXO_TRY(take_flag(v, "keep"));
    r.cwd = text(v, "cwd");
    r.ws = text(v, "ws");
    r.cmd = take_list<std::string>(v, "cmd");
    return Command{std::move(r)};
  }
  if (n == "new") {
    auto p = text(v, "path");
    return Command{Command::New{std::move(p), WEXO_TRY(take_flag(v, "open"))}};
  }
  if (n == "split") return Command{WEXO_TRY(split_args(v))};
  if (n == "send") {
    SendArgs s;
    s.first = text(v, "first");
    s.second = text(v, "second");
    s.enter = WEXO_TRY(take_flag(v, "enter"));
    s.keys = take_list<Key>(v, "keys");
    s.stdin = WEXO_TRY(take_flag(v, "stdin"));
    s.from_file = path(v, "from_file");
    s.paste = WEXO_TRY(take_flag(v, "paste"));
    return Command{std::move(s)};
  }
  if (n == "exec") {
    ExecArgs e;
    e.target = text(v, "target");
    e.timeout = take_one<std::uint64_t>(v, "timeout");
    e.raw = WEXO_TRY(take_flag(v, "raw"));
    e.cmd = take_list<std::string>(v, "cmd");
    return Command{std::move(e)};
  }
  if (n == "capture") {
    CaptureArgs c;
    c.target = text(v, "target");
    c.scrollback = WEXO_TRY(take_flag(v, "scrollback"));
    c.plain = WEXO_TRY(take_flag(v, "plain"));
    c.tail = take_one<std::uint64_t>(v, "tail");
    return Command{std::move(c)};
  }
  if (n == "procs") return Command{Command::Procs{text(v, "target")}};
  if (n == "agents") return Command{Command::Agents{}};
  if (n == "wait") {
    WaitArgs w;
    w.target = text(v, "target");
    w.until = take_list<WaitState>(v, "until");
    w.timeout = take_one<std::uint64_t>(v, "timeout");
    w.changed = WEXO_TRY(take_flag(v, "changed"));
    w.interval = WEXO_TRY(take_required<std::uint64_t>(v, "interval"));
    return Command{std::move(w)};
  }
  if (n == "events") return Command{Command::Events{}};
  if (n == "status") return Command{Command::Status{}};
  if (n == "doctor") return Command{Command::Doctor{}};
  if (n == "ws") return Command{WEXO_TRY(ws_cmd(v))};
  if (n == "tab") return Command{WEXO_TRY(tab_cmd(v))};
  if (n == "pane") return Command{WEXO_TRY(pane_cmd(v))};
  if (n == "worktree") return Command{WEXO_TRY(worktree_cmd(v))};
  if (n == "machine") return Command{WEXO_TRY(machine_cmd(v))};
  if (n == "server") return Command{WEXO_TRY(server_cmd(v))};
  return fail(unknown_sub(v));
}

// A global option is kept at the level where it was given; read it from wherever that was.
Matched* given_global(Matches& root, std::string_view id) {
  for (Matches* m = &root; m != nullptr; m = m->sub.get())
    for (Matched& x : m->args)
      if (x.spec->id == id && x.given && x.spec->has(grammar::kGlobal)) return &x;
  return root.find(id);
}

Result<Cli> extract(Matches& root) {
  Cli cli;
  if (Matched* x = given_global(root, "machine"); x != nullptr && !x->values.empty())
    cli.machine = std::get<std::string>(x->values.front());
  for (std::string_view id : {"json", "quiet"}) {
    Matched* x = given_global(root, id);
    if (x == nullptr || x->values.empty()) return fail(missing(id));
    (id == "json" ? cli.json : cli.quiet) = std::get<bool>(x->values.front());
  }
  cli.path = path(root, "path");
  if (root.sub) cli.command = WEXO_TRY(command(*root.sub));
  return cli;
}

}  // namespace

std::string_view wait_state_name(WaitState state) {
  return grammar::wait_state_names()[static_cast<std::size_t>(state)];
}

std::variant<Cli, ParseExit> parse_cli(std::span<const std::string_view> args) {
  auto parsed = parser::parse(grammar::root(), args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
  Matches& matches = std::get<Matches>(parsed);
  auto cli = extract(matches);
  if (!cli) return parser::usage_error(grammar::root(), matches.bin, cli.error().root_message());
  return std::move(*cli);
}

}  // namespace wexo::cli
