// What the pane verbs' command lines turn into: each verb's record.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "parse_support.h"

namespace wexo::cli {
namespace {

using testing::accepts;
using testing::verb;

Key key(std::string name, std::string bytes) { return Key{std::move(name), std::move(bytes)}; }

TEST(CommandLine, YieldsTheValuesThePaneVerbsRead) {
  using W = WaitState;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  accepts({"run", "--", "echo", "hi"}, verb(RunArgs{.cmd = {"echo", "hi"}}));
  // The first `--` ends option parsing, so `--json` and the second `--` belong to the command and
  // the root option stays unset.
  accepts({"run", "--keep", "--cwd", "/tmp", "--ws", "w", "--", "ls", "-la", "--json", "--"},
          verb(RunArgs{.keep = true, .cwd = "/tmp", .ws = "w", .cmd = {"ls", "-la", "--json", "--"}}));
  accepts({"exec", "--", "true"}, verb(ExecArgs{.cmd = {"true"}}));
  // A timeout of zero is accepted and stored as 0, whereas `--tail` starts at 1.
  accepts({"exec", "%3", "--timeout", "0", "--", "sleep", "9"},
          verb(ExecArgs{.target = "%3", .timeout = 0, .cmd = {"sleep", "9"}}));
  // The leading zero does not mean octal: `010` is ten, not eight.
  accepts({"exec", "--raw", "--timeout=010", "--", "x"}, verb(ExecArgs{.timeout = 10, .raw = true, .cmd = {"x"}}));
  accepts({"new"}, verb(NewArgs{}));
  accepts({"new", "proj", "--open"}, verb(NewArgs{"proj", true}));
  accepts({"procs", "%1"}, verb(ProcsArgs{"%1"}));

  accepts({"send", "%42", "--enter"}, verb(SendArgs{.first = "%42", .enter = true}));
  accepts({"send", "%3", "hello"}, verb(SendArgs{.first = "%3", .second = "hello"}));
  // Repeated `--key` options append in the order given. Each is stored already resolved, so `up`
  // carries the escape sequence ESC [ A.
  accepts({"send", "%3", "--key", "up", "--key", "enter"},
          verb(SendArgs{.first = "%3", .keys = {key("up", "\x1b[A"), key("enter", "\r")}}));
  // `C-c` is stored under its lower-case name with byte 0x03, and the pane may come after the
  // options.
  accepts({"send", "--key", "C-c", "--key=enter", "%3"},
          verb(SendArgs{.first = "%3", .keys = {key("c-c", "\x03"), key("enter", "\r")}}));
  accepts({"send", "%3", "--stdin"}, verb(SendArgs{.first = "%3", .stdin = true}));
  accepts({"send", "%3", "--from-file", "f\xff", "--paste"},
          verb(SendArgs{.first = "%3", .from_file = std::string("f\xff"), .paste = true}));
  accepts({"send", "--", "-n"}, verb(SendArgs{.first = "-n"}));
  // A lone `-` counts as an ordinary word, not as an option, and needs no `--` before it.
  accepts({"send", "-", "%3"}, verb(SendArgs{.first = "-", .second = "%3"}));

  accepts({"capture"}, verb(CaptureArgs{}));
  accepts({"capture", "%2", "--tail", "1", "--plain", "--scrollback"},
          verb(CaptureArgs{.target = "%2", .scrollback = true, .plain = true, .tail = 1}));
  // A leading plus sign is allowed in numbers; a minus sign is not.
  accepts({"capture", "--tail", "+7"}, verb(CaptureArgs{.tail = 7}));

  // Without `--until` the parser fills in these three states, and the interval is 500.
  accepts({"wait"}, verb(WaitArgs{.until = {W::Waiting, W::Done, W::Exit}, .interval = 500}));
  // Given states replace the defaults. Repeated options and comma lists join into one list in
  // command-line order: free, then idle, then exit.
  accepts({"wait", "--until", "free", "--until", "idle,exit"}, verb(WaitArgs{.until = {W::Free, W::Idle, W::Exit}}));
  accepts({"wait", "%3", "--until", "no-agent", "--timeout", "5", "--changed", "--interval", "50"},
          verb(WaitArgs{.target = "%3", .until = {W::NoAgent}, .timeout = 5, .changed = true, .interval = 50}));
  accepts({"wait", "--interval", "3600000"},
          verb(WaitArgs{.until = {W::Waiting, W::Done, W::Exit}, .interval = 3600000}));

  accepts({"split", "%3", "--horizontal"}, verb(SplitArgs{.target = "%3", .horizontal = true}));
  accepts({"split", "--v", "--ratio", "0.3"}, verb(SplitArgs{.vertical = true, .ratio = 0.3f}));
  // The parser does not confine the ratio to 0..1: 1.5 passes here, and the negative -0.2 passes
  // below.
  accepts({"split", "%3", "--vertical", "--ratio", "1.5"},
          verb(SplitArgs{.target = "%3", .vertical = true, .ratio = 1.5f}));
  accepts({"split", "--h", "--ratio=-2e-1"}, verb(SplitArgs{.horizontal = true, .ratio = -0.2f}));
  accepts({"pane", "split", "%3", "--h"}, verb(PaneCmd{SplitArgs{.target = "%3", .horizontal = true}}));
  // Ratios beyond a float's range round as decimal literals do: to zero, the largest float or infinity.
  const std::string tiny = "0." + std::string(49, '0') + "1";
  // `tiny` is 10^-50, under the smallest float of about 1.4e-45, so it becomes zero. `huge` is
  // 10^60 times 10^-10, or 10^50, above the largest float of about 3.4e38, so it becomes infinity.
  const std::string huge = "1" + std::string(60, '0') + "e-10";
  accepts({"split", "--h", "--ratio", tiny}, verb(SplitArgs{.horizontal = true, .ratio = 0}));
  // 1e-400 and 1e400 lie outside the range of a double too, so going through a double first must
  // not turn them into errors.
  accepts({"split", "--h", "--ratio", "1e-400"}, verb(SplitArgs{.horizontal = true, .ratio = 0}));
  accepts({"split", "--h", "--ratio", huge}, verb(SplitArgs{.horizontal = true, .ratio = kInf}));
  accepts({"split", "--h", "--ratio", "1e400"}, verb(SplitArgs{.horizontal = true, .ratio = kInf}));
}

}  // namespace
}  // namespace wexo::cli
