// What command lines turn into: the `Cli` values the verbs receive, and the usage errors the
// parser refuses with (status 2, message and usage on standard error).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cli.h"

namespace wexo::cli {
namespace {

std::variant<Cli, ParseExit> parse(const std::vector<std::string>& words) {
  std::vector<std::string_view> args{"/usr/bin/wexo"};
  for (const std::string& w : words) args.push_back(w);
  return parse_cli(args);
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}


Cli verb(auto value) {
  Cli c;
  c.command = Command{std::move(value)};
  return c;
}

Key key(std::string name, std::string bytes) { return Key{std::move(name), std::move(bytes)}; }

struct Accepted {
  std::vector<std::string> words;
  Cli cli;
};

TEST(CommandLine, YieldsTheValuesTheVerbsRead) {
  using W = WaitState;
  Cli json_ls = verb(Command::Ls{});
  json_ls.json = true;
  Cli quiet_json_ls = json_ls;
  quiet_json_ls.quiet = true;
  Cli box_ws_ls = verb(WsCmd{WsCmd::Ls{}});
  box_ws_ls.machine = "box";
  Cli box_tab_ls = verb(TabCmd{TabCmd::Ls{}});
  box_tab_ls.machine = "box";
  box_tab_ls.json = true;
  Cli docs;
  docs.path = "./docs";
  Cli raw_path;
  raw_path.path = std::string("caf\xe9");
  Cli disconnect = verb(MachineCmd{MachineCmd::Disconnect{"box"}});
  Cli routed_disconnect = disconnect;
  routed_disconnect.machine = "hub";
  Cli empty_machine = verb(Command::Ls{});
  empty_machine.machine = "";

  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<Accepted> cases = {
      {{}, Cli{}},
      {{"./docs"}, docs},
      {{"caf\xe9"}, raw_path},
      {{"ls"}, verb(Command::Ls{})},
      {{"--json", "ls"}, json_ls},
      {{"ls", "--json"}, json_ls},
      {{"ls", "-q", "--json"}, quiet_json_ls},
      {{"-qm", "box", "--json", "tab", "ls"}, [] { Cli c = verb(TabCmd{TabCmd::Ls{}}); c.quiet = c.json = true; c.machine = "box"; return c; }()},
      {{"-m", "box", "ws", "ls"}, box_ws_ls},
      {{"ws", "ls", "--machine", "box"}, box_ws_ls},
      {{"ws", "ls", "--machine=box"}, box_ws_ls},
      {{"-mbox", "ws", "ls"}, box_ws_ls},
      {{"tab", "ls", "-m", "box", "--json"}, box_tab_ls},
      {{"-m", "", "ls"}, empty_machine},
      // A sub-verb's own argument named like a global option is that argument.
      {{"machine", "disconnect", "box"}, disconnect},
      {{"machine", "disconnect", "box", "-m", "hub"}, routed_disconnect},
      {{"machine", "disconnect", "--machine=hub", "box"}, routed_disconnect},
      {{"status"}, verb(Command::Status{})},
      {{"server", "status"}, verb(ServerCmd{ServerCmd::Status{}})},

      {{"run", "--", "echo", "hi"}, verb(RunArgs{.cmd = {"echo", "hi"}})},
      {{"run", "--keep", "--cwd", "/tmp", "--ws", "w", "--", "ls", "-la", "--json", "--"},
       verb(RunArgs{.keep = true, .cwd = "/tmp", .ws = "w", .cmd = {"ls", "-la", "--json", "--"}})},
      {{"exec", "--", "true"}, verb(ExecArgs{.cmd = {"true"}})},
      {{"exec", "%3", "--timeout", "0", "--", "sleep", "9"},
       verb(ExecArgs{.target = "%3", .timeout = 0, .cmd = {"sleep", "9"}})},
      {{"exec", "--raw", "--timeout=010", "--", "x"}, verb(ExecArgs{.timeout = 10, .raw = true, .cmd = {"x"}})},
      {{"new"}, verb(Command::New{})},
      {{"new", "proj", "--open"}, verb(Command::New{"proj", true})},
      {{"procs", "%1"}, verb(Command::Procs{"%1"})},

      {{"send", "%42", "--enter"}, verb(SendArgs{.first = "%42", .enter = true})},
      {{"send", "%3", "hello"}, verb(SendArgs{.first = "%3", .second = "hello"})},
      {{"send", "%3", "--key", "up", "--key", "enter"},
       verb(SendArgs{.first = "%3", .keys = {key("up", "\x1b[A"), key("enter", "\r")}})},
      {{"send", "--key", "C-c", "--key=enter", "%3"},
       verb(SendArgs{.first = "%3", .keys = {key("c-c", "\x03"), key("enter", "\r")}})},
      {{"send", "%3", "--stdin"}, verb(SendArgs{.first = "%3", .stdin = true})},
      {{"send", "%3", "--from-file", "f\xff", "--paste"},
       verb(SendArgs{.first = "%3", .from_file = std::string("f\xff"), .paste = true})},
      {{"send", "--", "-n"}, verb(SendArgs{.first = "-n"})},
      {{"send", "-", "%3"}, verb(SendArgs{.first = "-", .second = "%3"})},

      {{"capture"}, verb(CaptureArgs{})},
      {{"capture", "%2", "--tail", "1", "--plain", "--scrollback"},
       verb(CaptureArgs{.target = "%2", .scrollback = true, .plain = true, .tail = 1})},
      {{"capture", "--tail", "+7"}, verb(CaptureArgs{.tail = 7})},

      {{"wait"}, verb(WaitArgs{.until = {W::Waiting, W::Done, W::Exit}, .interval = 500})},
      {{"wait", "--until", "free", "--until", "idle,exit"}, verb(WaitArgs{.until = {W::Free, W::Idle, W::Exit}})},
      {{"wait", "%3", "--until", "no-agent", "--timeout", "5", "--changed", "--interval", "50"},
       verb(WaitArgs{.target = "%3", .until = {W::NoAgent}, .timeout = 5, .changed = true, .interval = 50})},
      {{"wait", "--interval", "3600000"}, verb(WaitArgs{.until = {W::Waiting, W::Done, W::Exit}, .interval = 3600000})},

      {{"split", "%3", "--horizontal"}, verb(SplitArgs{.target = "%3", .horizontal = true})},
      {{"split", "--v", "--ratio", "0.3"}, verb(SplitArgs{.vertical = true, .ratio = 0.3f})},
      {{"split", "%3", "--vertical", "--ratio", "1.5"}, verb(SplitArgs{.target = "%3", .vertical = true, .ratio = 1.5f})},
      {{"split", "--h", "--ratio=-2e-1"}, verb(SplitArgs{.horizontal = true, .ratio = -0.2f})},
      {{"pane", "split", "%3", "--h"}, verb(PaneCmd{SplitArgs{.target = "%3", .horizontal = true}})},
      // Ratios beyond a float's range round as decimal literals do: to zero, the largest float or infinity.
      {{"split", "--h", "--ratio", "0." + std::string(49, '0') + "1"}, verb(SplitArgs{.horizontal = true, .ratio = 0})},
      {{"split", "--h", "--ratio", "1e-400"}, verb(SplitArgs{.horizontal = true, .ratio = 0})},
      {{"split", "--h", "--ratio", "1" + std::string(60, '0') + "e-10"}, verb(SplitArgs{.horizontal = true, .ratio = kInf})},
      {{"split", "--h", "--ratio", "1e400"}, verb(SplitArgs{.horizontal = true, .ratio = kInf})},

      {{"pane", "ls"}, verb(PaneCmd{PaneCmd::Ls{}})},
      {{"pane", "ls", "main"}, verb(PaneCmd{PaneCmd::Ls{"main", false}})},
      {{"pane", "ls", "--all"}, verb(PaneCmd{PaneCmd::Ls{std::nullopt, true}})},
      {{"pane", "close"}, verb(PaneCmd{PaneCmd::Close{}})},
      {{"pane", "close", "%1", "%2"}, verb(PaneCmd{PaneCmd::Close{{"%1", "%2"}, false}})},
      {{"pane", "close", "--orphans"}, verb(PaneCmd{PaneCmd::Close{{}, true}})},
      {{"machine", "connect", "prod"}, verb(MachineCmd{MachineCmd::Connect{"prod"}})},
      {{"server", "restart"}, verb(ServerCmd{ServerCmd::Restart{false}})},
      {{"server", "restart", "--hard"}, verb(ServerCmd{ServerCmd::Restart{true}})},

      {{"ws", "tree"}, verb(WsCmd{WsCmd::Tree{}})},
      {{"ws", "tree", "work"}, verb(WsCmd{WsCmd::Tree{"work"}})},
      {{"ws", "new"}, verb(WsCmd{WsCmd::New{}})},
      {{"ws", "new", ""}, verb(WsCmd{WsCmd::New{""}})},
      {{"ws", "rename", "work", "play"}, verb(WsCmd{WsCmd::Rename{"work", "play"}})},
      {{"ws", "rename", "--", "-old", "new"}, verb(WsCmd{WsCmd::Rename{"-old", "new"}})},
      {{"ws", "stop", "w"}, verb(WsCmd{WsCmd::Stop{"w"}})},
      {{"ws", "detach", "w"}, verb(WsCmd{WsCmd::Detach{"w"}})},

      {{"tab", "new", "--pane", "%12"}, verb(TabCmd{TabCmd::New{.pane = "%12"}})},
      {{"tab", "new", "work", "--cwd", "/tmp", "--pane", "%3"}, verb(TabCmd{TabCmd::New{"work", "/tmp", "%3"}})},
      {{"tab", "new", "--cwd", "/tmp", "--pane", "%3", "work"}, verb(TabCmd{TabCmd::New{"work", "/tmp", "%3"}})},
      {{"tab", "move", "@2", "0"}, verb(TabCmd{TabCmd::Move{"@2", 0}})},
      {{"tab", "move", "@2", "18446744073709551615"}, verb(TabCmd{TabCmd::Move{"@2", UINT64_MAX}})},
      {{"tab", "rename", "@2", "build"}, verb(TabCmd{TabCmd::Rename{"@2", "build"}})},

      {{"worktree", "new"}, verb(WorktreeCmd{WorktreeCmd::New{}})},
      {{"worktree", "new", "fix-login", "--agent", "claude", "--task", "write the tests"},
       verb(WorktreeCmd{WorktreeCmd::New{.name = "fix-login", .agent = "claude", .task = "write the tests"}})},
      {{"worktree", "new", "--task", "t", "--agent", "claude", "fix-login"},
       verb(WorktreeCmd{WorktreeCmd::New{.name = "fix-login", .agent = "claude", .task = "t"}})},
      {{"worktree", "new", "--agent", "claude"}, verb(WorktreeCmd{WorktreeCmd::New{.agent = "claude"}})},
      {{"worktree", "new", "--no-setup", "--repo", "r\xff"},
       verb(WorktreeCmd{WorktreeCmd::New{.no_setup = true, .repo = std::string("r\xff")}})},
      {{"worktree", "ls"}, verb(WorktreeCmd{WorktreeCmd::Ls{}})},
      {{"worktree", "rm", "quick-otter", "--force", "--close-panes"},
       verb(WorktreeCmd{WorktreeCmd::Rm{"quick-otter", true, true, std::nullopt}})},
      {{"worktree", "rm", "quick-otter"}, verb(WorktreeCmd{WorktreeCmd::Rm{"quick-otter", false, false, std::nullopt}})},
  };
  for (const Accepted& c : cases) {
    auto r = parse(c.words);
    if (auto* exit = std::get_if<ParseExit>(&r)) {
      ADD_FAILURE() << "wexo " << joined(c.words) << " was refused:\n" << exit->text;
      continue;
    }
    EXPECT_EQ(std::get<Cli>(r), c.cli) << "wexo " << joined(c.words);
  }
}

TEST(CommandLine, TheVerbsPositionIsItsPlaceInTheRootHelp) {
  const std::vector<std::pair<std::string, std::size_t>> verbs = {
      {"ls", 0}, {"agents", 8}, {"events", 10}, {"doctor", 12}, {"server", 18}};
  for (const auto& [word, index] : verbs) {
    std::vector<std::string> words{word};
    if (word == "server") words.push_back("logs");
    auto r = parse(words);
    ASSERT_TRUE(std::holds_alternative<Cli>(r)) << word;
    EXPECT_EQ(std::get<Cli>(r).command->value.index(), index) << word;
  }
}

struct Refused {
  std::vector<std::string> words;
  std::string message;  // a part of what standard error shows
};

TEST(CommandLine, RefusesWithAUsageError) {
  const std::vector<Refused> cases = {
      {{"run", "ls"}, "error: unexpected argument 'ls' found"},
      {{"run"}, "error: the following required arguments were not provided:\n  <CMD>..."},
      {{"run", "--"}, "the following required arguments were not provided"},
      {{"exec", "%3", "x"}, "unexpected argument 'x' found"},
      {{"send", "%3", "hi", "--stdin"}, "the argument '[TEXT]' cannot be used with '--stdin'"},
      {{"send", "%3", "--stdin", "--from-file", "f"}, "the argument '--stdin' cannot be used with '--from-file <PATH>'"},
      {{"send", "%3", "--from-file", "f", "hi"}, "cannot be used with"},
      {{"send", "a", "b", "c"}, "unexpected argument 'c' found"},
      {{"send", "-n"}, "unexpected argument '-n' found\n\n  tip: to pass '-n' as a value, use '-- -n'"},
      {{"send", "%3", "--key", "f1"}, "invalid value 'f1' for '--key <KEY>': 'f1' is not a key. Known keys: enter"},
      {{"send", "%3", "--key", "c-1"}, "Ctrl-1 is not a control character"},
      {{"send", "%3", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"capture", "--tail", "0"}, "invalid value '0' for '--tail <N>': 0 is not in 1..18446744073709551615"},
      {{"capture", "--tail", "3", "--tail", "4"}, "the argument '--tail <N>' cannot be used multiple times"},
      {{"capture", "--tail"}, "a value is required for '--tail <N>' but none was supplied"},
      {{"capture", "--tail", "--plain"}, "a value is required for '--tail <N>'"},
      {{"capture", "a", "b"}, "unexpected argument 'b' found"},
      {{"exec", "--timeout", "0x10", "--", "x"}, "invalid value '0x10' for '--timeout <SECS>': invalid digit found in string"},
      {{"exec", "--timeout=-1", "--", "x"}, "invalid digit found in string"},
      {{"exec", "--timeout", "", "--", "x"}, "cannot parse integer from empty string"},
      {{"wait", "--until", "Done"}, "invalid value 'Done' for '--until <STATE,…>'\n  [possible values: idle, working, waiting, done, no-agent, free, exit]\n\n  tip: a similar value exists: 'done'"},
      {{"wait", "--until", "No-Agent"}, "[possible values: idle, working, waiting, done, no-agent, free, exit]"},
      {{"wait", "--until", "gone"}, "invalid value 'gone'"},
      {{"wait", "--until", "idle,"}, "a value is required for '--until <STATE,…>' but none was supplied"},
      {{"wait", "--interval", "49"}, "49 is not in 50..=3600000"},
      {{"wait", "--interval", "3600001"}, "3600001 is not in 50..=3600000"},
      {{"wait", "a", "b"}, "unexpected argument 'b' found"},
      {{"split", "%3"}, "the following required arguments were not provided:\n  <--horizontal|--vertical>"},
      {{"split", "%3", "--horizontal", "--vertical"}, "the argument '--horizontal' cannot be used with '--vertical'"},
      {{"split", "--h", "--vertical"}, "cannot be used with"},
      {{"split", "--horizontal=yes"}, "unexpected value 'yes' for '--horizontal' found; no more were expected"},
      {{"split", "--h", "--ratio", "x"}, "invalid value 'x' for '--ratio <RATIO>': invalid float literal"},
      {{"split", "--h", "--ratio", "0x1p3"}, "invalid float literal"},
      {{"pane"}, "Panes: the terminals themselves"},
      {{"pane", "--json"}, "error: 'wexo pane' requires a subcommand but one was not provided\n  [subcommands: ls, split, close, help]"},
      {{"pane", "ls", "main", "--all"}, "the argument '[WORKSPACE]' cannot be used with '--all'"},
      {{"pane", "close", "%1", "--orphans"}, "cannot be used with"},
      {{"pane", "lss"}, "unrecognized subcommand 'lss'\n\n  tip: a similar subcommand exists: 'ls'"},
      {{"machine", "connect"}, "the following required arguments were not provided:\n  <PROFILE>"},
      {{"machine", "disconnect"}, "<MACHINE>"},
      {{"machine", "profile"}, "unrecognized subcommand 'profile'"},
      {{"machine", "connect", "a", "b"}, "unexpected argument 'b' found"},
      {{"server", "start", "x"}, "unexpected argument 'x' found"},
      {{"server", "restart", "--hard", "--hard"}, "cannot be used multiple times"},
      {{"ls", "extra"}, "error: unexpected argument 'extra' found\n\nUsage: wexo ls [OPTIONS]\n\nFor more information, try '--help'.\n"},
      {{"ls", "--version"}, "unexpected argument '--version' found"},
      {{"ls", "--jsn"}, "tip: a similar argument exists: '--json'"},
      {{"--json", "ls", "--json"}, "the argument '--json' cannot be used multiple times"},
      {{"-q", "-q"}, "the argument '--quiet' cannot be used multiple times"},
      {{"--machine"}, "a value is required for '--machine <MACHINE>' but none was supplied"},
      {{"-m", "ls"}, "a value is required for '--machine <MACHINE>'"},
      {{"-m", "\xff", "ls"}, "invalid UTF-8"},
      {{""}, "a value is required for '[PATH]' but none was supplied"},
      {{"./docs", "ls"}, "unexpected argument 'ls' found"},
      {{"run", "--keep", "--keep", "--", "x"}, "the argument '--keep' cannot be used multiple times"},
      {{"new", "a", "b"}, "unexpected argument 'b' found"},
      {{"new", "--open=yes"}, "unexpected value 'yes' for '--open'"},
      {{"procs", "a", "b"}, "unexpected argument 'b' found"},
      {{"tab", "move", "@2", "-1"}, "unexpected argument '-1' found"},
      {{"tab", "move", "@2", "1.5"}, "invalid value '1.5' for '<INDEX>': invalid digit found in string"},
      {{"tab", "move", "@2", "x"}, "invalid digit found in string"},
      {{"tab", "move", "@2", "18446744073709551616"}, "number too large to fit in target type"},
      {{"tab", "move", "@2", "--", "-1"}, "invalid value '-1' for '<INDEX>'"},
      {{"tab", "close"}, "<@TAB>"},
      {{"tab", "close", "a", "b"}, "unexpected argument 'b' found"},
      {{"tab", "rename", "@2"}, "the following required arguments were not provided:\n  <NAME>"},
      {{"tab", "CLOSE", "@2"}, "unrecognized subcommand 'CLOSE'"},
      {{"tab", "new", "--cwd"}, "a value is required for '--cwd <DIR>'"},
      {{"ws", "LS"}, "unrecognized subcommand 'LS'"},
      {{"ws", "rename", "work"}, "the following required arguments were not provided:\n  <NAME>\n\nUsage: wexo ws rename <WORKSPACE> <NAME>"},
      {{"ws", "rename", "-old", "new"}, "unexpected argument '-o' found"},
      {{"ws", "rm"}, "<WORKSPACE>"},
      {{"ws", "rm", "a", "b"}, "unexpected argument 'b' found"},
      {{"worktree", "new", "--task", "x"}, "the following required arguments were not provided:\n  --agent <AGENT>"},
      {{"worktree", "new", "--no-setup=yes"}, "unexpected value 'yes' for '--no-setup'"},
      {{"worktree", "new", "--repo", ""}, "a value is required for '--repo <DIR>' but none was supplied"},
      {{"worktree", "new", "--branch", "\xff"}, "invalid UTF-8"},
      {{"worktree", "rm"}, "<NAME|PATH>"},
      {{"worktree", "RM", "x"}, "unrecognized subcommand 'RM'"},
      {{"help", "nope"}, "unrecognized subcommand 'nope'"},
  };
  for (const Refused& c : cases) {
    auto r = parse(c.words);
    if (!std::holds_alternative<ParseExit>(r)) {
      ADD_FAILURE() << "wexo " << joined(c.words) << " was accepted";
      continue;
    }
    const ParseExit& exit = std::get<ParseExit>(r);
    EXPECT_EQ(exit.status, 2) << "wexo " << joined(c.words);
    EXPECT_TRUE(exit.to_stderr) << "wexo " << joined(c.words);
    EXPECT_NE(exit.text.find(c.message), std::string::npos) << "wexo " << joined(c.words) << "\n" << exit.text;
  }
}

TEST(CommandLine, UsageErrorsEndWithTheVerbsUsageAndAPointerToHelp) {
  auto r = parse({"send", "-n"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(r));
  EXPECT_EQ(std::get<ParseExit>(r).text,
            "error: unexpected argument '-n' found\n\n"
            "  tip: to pass '-n' as a value, use '-- -n'\n\n"
            "Usage: wexo send [OPTIONS] [%PANE|TEXT] [TEXT]\n\n"
            "For more information, try '--help'.\n");
}

}  // namespace
}  // namespace wexo::cli
