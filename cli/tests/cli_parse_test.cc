// What command lines turn into: the `Cli` values the verbs receive.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "parse_support.h"

namespace wexo::cli {
namespace {

using testing::accepts;
using testing::cli;
using testing::verb;

Key key(std::string name, std::string bytes) { return Key{std::move(name), std::move(bytes)}; }

TEST(CommandLine, RootOptionsGoAnywhereAndPathIsTheBareForm) {
  accepts({}, Cli{});
  accepts({"./docs"}, cli({.path = "./docs"}));
  accepts({"caf\xe9"}, cli({.path = std::string("caf\xe9")}));
  accepts({"ls"}, verb(LsArgs{}));
  accepts({"--json", "ls"}, verb(LsArgs{}, {.json = true}));
  accepts({"ls", "--json"}, verb(LsArgs{}, {.json = true}));
  accepts({"ls", "-q", "--json"}, verb(LsArgs{}, {.json = true, .quiet = true}));
  accepts({"-qm", "box", "--json", "tab", "ls"},
          verb(TabCmd{tab::Ls{}}, {.machine = "box", .json = true, .quiet = true}));
  accepts({"-m", "box", "ws", "ls"}, verb(WsCmd{LsArgs{}}, {.machine = "box"}));
  accepts({"ws", "ls", "--machine", "box"}, verb(WsCmd{LsArgs{}}, {.machine = "box"}));
  accepts({"ws", "ls", "--machine=box"}, verb(WsCmd{LsArgs{}}, {.machine = "box"}));
  accepts({"-mbox", "ws", "ls"}, verb(WsCmd{LsArgs{}}, {.machine = "box"}));
  accepts({"tab", "ls", "-m", "box", "--json"}, verb(TabCmd{tab::Ls{}}, {.machine = "box", .json = true}));
  accepts({"-m", "", "ls"}, verb(LsArgs{}, {.machine = ""}));
  // A sub-verb's own argument named like a global option is that argument.
  accepts({"machine", "disconnect", "box"}, verb(MachineCmd{machine::Disconnect{"box"}}));
  accepts({"machine", "disconnect", "box", "-m", "hub"},
          verb(MachineCmd{machine::Disconnect{"box"}}, {.machine = "hub"}));
  accepts({"machine", "disconnect", "--machine=hub", "box"},
          verb(MachineCmd{machine::Disconnect{"box"}}, {.machine = "hub"}));
  // The word after an option that takes a value is that value, even when it names a verb.
  accepts({"-m", "ls"}, cli({.machine = "ls"}));
  accepts({"-m", "ls", "status"}, verb(StatusArgs{}, {.machine = "ls"}));
  accepts({"server", "-m", "status", "status"}, verb(ServerCmd{StatusArgs{}}, {.machine = "status"}));
  accepts({"--machine", "help", "ls"}, verb(LsArgs{}, {.machine = "help"}));
  // After `--` a verb's name is PATH.
  accepts({"--", "ls"}, cli({.path = "ls"}));
  accepts({"status"}, verb(StatusArgs{}));
  accepts({"server", "status"}, verb(ServerCmd{StatusArgs{}}));
}

TEST(CommandLine, YieldsTheValuesThePaneVerbsRead) {
  using W = WaitState;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  accepts({"run", "--", "echo", "hi"}, verb(RunArgs{.cmd = {"echo", "hi"}}));
  accepts({"run", "--keep", "--cwd", "/tmp", "--ws", "w", "--", "ls", "-la", "--json", "--"},
          verb(RunArgs{.keep = true, .cwd = "/tmp", .ws = "w", .cmd = {"ls", "-la", "--json", "--"}}));
  accepts({"exec", "--", "true"}, verb(ExecArgs{.cmd = {"true"}}));
  accepts({"exec", "%3", "--timeout", "0", "--", "sleep", "9"},
          verb(ExecArgs{.target = "%3", .timeout = 0, .cmd = {"sleep", "9"}}));
  accepts({"exec", "--raw", "--timeout=010", "--", "x"}, verb(ExecArgs{.timeout = 10, .raw = true, .cmd = {"x"}}));
  accepts({"new"}, verb(NewArgs{}));
  accepts({"new", "proj", "--open"}, verb(NewArgs{"proj", true}));
  accepts({"procs", "%1"}, verb(ProcsArgs{"%1"}));

  accepts({"send", "%42", "--enter"}, verb(SendArgs{.first = "%42", .enter = true}));
  accepts({"send", "%3", "hello"}, verb(SendArgs{.first = "%3", .second = "hello"}));
  accepts({"send", "%3", "--key", "up", "--key", "enter"},
          verb(SendArgs{.first = "%3", .keys = {key("up", "\x1b[A"), key("enter", "\r")}}));
  accepts({"send", "--key", "C-c", "--key=enter", "%3"},
          verb(SendArgs{.first = "%3", .keys = {key("c-c", "\x03"), key("enter", "\r")}}));
  accepts({"send", "%3", "--stdin"}, verb(SendArgs{.first = "%3", .stdin = true}));
  accepts({"send", "%3", "--from-file", "f\xff", "--paste"},
          verb(SendArgs{.first = "%3", .from_file = std::string("f\xff"), .paste = true}));
  accepts({"send", "--", "-n"}, verb(SendArgs{.first = "-n"}));
  accepts({"send", "-", "%3"}, verb(SendArgs{.first = "-", .second = "%3"}));

  accepts({"capture"}, verb(CaptureArgs{}));
  accepts({"capture", "%2", "--tail", "1", "--plain", "--scrollback"},
          verb(CaptureArgs{.target = "%2", .scrollback = true, .plain = true, .tail = 1}));
  accepts({"capture", "--tail", "+7"}, verb(CaptureArgs{.tail = 7}));

  accepts({"wait"}, verb(WaitArgs{.until = {W::Waiting, W::Done, W::Exit}, .interval = 500}));
  accepts({"wait", "--until", "free", "--until", "idle,exit"}, verb(WaitArgs{.until = {W::Free, W::Idle, W::Exit}}));
  accepts({"wait", "%3", "--until", "no-agent", "--timeout", "5", "--changed", "--interval", "50"},
          verb(WaitArgs{.target = "%3", .until = {W::NoAgent}, .timeout = 5, .changed = true, .interval = 50}));
  accepts({"wait", "--interval", "3600000"},
          verb(WaitArgs{.until = {W::Waiting, W::Done, W::Exit}, .interval = 3600000}));

  accepts({"split", "%3", "--horizontal"}, verb(SplitArgs{.target = "%3", .horizontal = true}));
  accepts({"split", "--v", "--ratio", "0.3"}, verb(SplitArgs{.vertical = true, .ratio = 0.3f}));
  accepts({"split", "%3", "--vertical", "--ratio", "1.5"},
          verb(SplitArgs{.target = "%3", .vertical = true, .ratio = 1.5f}));
  accepts({"split", "--h", "--ratio=-2e-1"}, verb(SplitArgs{.horizontal = true, .ratio = -0.2f}));
  accepts({"pane", "split", "%3", "--h"}, verb(PaneCmd{SplitArgs{.target = "%3", .horizontal = true}}));
  // Ratios beyond a float's range round as decimal literals do: to zero, the largest float or infinity.
  const std::string tiny = "0." + std::string(49, '0') + "1";
  const std::string huge = "1" + std::string(60, '0') + "e-10";
  accepts({"split", "--h", "--ratio", tiny}, verb(SplitArgs{.horizontal = true, .ratio = 0}));
  accepts({"split", "--h", "--ratio", "1e-400"}, verb(SplitArgs{.horizontal = true, .ratio = 0}));
  accepts({"split", "--h", "--ratio", huge}, verb(SplitArgs{.horizontal = true, .ratio = kInf}));
  accepts({"split", "--h", "--ratio", "1e400"}, verb(SplitArgs{.horizontal = true, .ratio = kInf}));
}

TEST(CommandLine, TheVerbsPositionIsItsPlaceInTheRootHelp) {
  const std::vector<std::pair<std::string, std::size_t>> verbs = {
      {"ls", 0}, {"agents", 8}, {"events", 10}, {"doctor", 12}, {"server", 18}};
  for (const auto& [word, index] : verbs) {
    std::vector<std::string> words{word};
    if (word == "server") words.push_back("logs");
    std::vector<std::string_view> args{"wexo"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = parse_cli(args);
    ASSERT_TRUE(std::holds_alternative<Cli>(r)) << word;
    EXPECT_EQ(std::get<Cli>(r).command->value.index(), index) << word;
  }
}

}  // namespace
}  // namespace wexo::cli
