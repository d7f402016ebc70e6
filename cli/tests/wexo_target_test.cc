// Each verb's target, resolved from its address or the WEXO_PANE / WEXO_WS context before the
// verb runs, end to end.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wexo_run_support.h"

namespace wexo::cli {
namespace {

using testing::RunOptions;
using testing::run_wexo;

// The context of one case. Both start out empty, so a case names just the variable it needs, as in
// {.pane = "%7"}.
struct AddressContext {
  std::optional<std::string> pane{};
  std::optional<std::string> ws{};
};
// Both variables go into the options every time, empty or not, so that a case does not depend on
// the shell the tests are run from. The message is compared whole, and nothing may reach standard
// output.
void fails(std::initializer_list<std::string_view> words, const AddressContext& context, std::string_view err) {
  RunOptions options;
  options.env = {{"WEXO_PANE", context.pane}, {"WEXO_WS", context.ws}};
  auto r = run_wexo(std::vector<std::string>(words.begin(), words.end()), options);
  EXPECT_EQ(r.status, 1) << err;
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, "");
}

// With no server running, the message tells how far a verb got: a complaint about the address
// means it stopped before connecting, and a failure to reach the server means its target was
// accepted.
TEST(Program, AVerbsTargetIsResolvedFromItsAddressOrTheContextBeforeItRuns) {
  const std::string not_in_a_shell = "wexo: not inside a wexo shell — pass an explicit %pane/@tab/workspace\n";
  const std::string not_a_pane = "wexo: 'x' is not a pane address — panes look like %42\n";
  fails({"capture"}, {}, not_in_a_shell);
  // The pane verbs run once their pane is settled; no server runs here.
  const std::string no_server =
      ": could not reach the wexo server on this machine — `wexo server start` brings one up: No such file or "
      "directory (os error 2)\n";
  fails({"capture"}, {.pane = "%7"}, "wexo: observing pane %7" + no_server);
  fails({"capture"}, {.pane = "abc"}, "wexo: WEXO_PANE='abc' is not a pane id; unset it or pass %pane explicitly\n");
  // A bad address is an error even where the context offers a good pane; it does not fall back to
  // %7.
  fails({"wait", "x"}, {.pane = "%7"}, not_a_pane);
  fails({"pane", "split", "--h"}, {}, not_in_a_shell);
  // One bad address fails the whole command before %1 is tried, or the server would be reported as
  // out of reach.
  fails({"pane", "close", "%1", "x"}, {}, not_a_pane);
  const std::string unreachable =
      "wexo: could not reach the wexo server on this machine — `wexo server start` brings one up: No such file or "
      "directory (os error 2)\n";
  // This takes no pane, so it needs no context.
  fails({"pane", "close", "--orphans"}, {}, unreachable);
  fails({"pane", "ls"}, {}, unreachable);
  fails({"tab", "close", "x"}, {},
        "wexo: 'x' is not a tab address — @7 as numbered by `wexo pane ls`, or a full tab id\n");
  fails({"tab", "ls"}, {}, not_in_a_shell);
  // `tab new` asks the server first: a re-homed pane brings its own workspace.
  fails({"tab", "new", "--pane", "%3"}, {}, unreachable);
  // The server is asked even without --pane, so its absence is reported before the lack of a
  // workspace.
  fails({"tab", "new"}, {}, unreachable);
  fails({"ws", "tree"}, {}, not_in_a_shell);
  // The malformed id is not refused up front: the verb gets as far as spawning.
  fails({"run", "--", "true"}, {.ws = "not-an-id"}, "wexo: spawning `true`" + no_server);
  // worktree new: no target, so with no context it goes on to ask the server for the workspaces.
  fails({"worktree", "new"}, {},
        "wexo: could not reach the wexo server on this machine — `wexo server start` brings one up: No such file or "
        "directory (os error 2)\n");
  // send: which positional is the pane.
  fails({"send", "hello"}, {}, not_in_a_shell);
  fails({"send", "hello"}, {.pane = "%7"}, "wexo: sending input to pane %7" + no_server);
  // No digit follows the percent sign, so this is text to type and only the pane is lacking. In
  // the next case `%4x` begins like an address and is refused.
  fails({"send", "%x"}, {}, not_in_a_shell);
  fails({"send", "%4x"}, {.pane = "%7"}, "wexo: '%4x' is not a pane address — panes look like %42\n");
  fails({"send", "x", "hello"}, {.pane = "%7"}, not_a_pane);
  fails({"send"}, {.pane = "%7"}, "wexo: send needs TEXT to type or a --key to press\n");
  fails({"send", "--enter"}, {}, not_in_a_shell);
  // A lone address is never taken as text, since it may be a pane whose text was forgotten.
  fails({"send", "%42"}, {},
        "wexo: send needs TEXT after the pane address, or a --key to press — to type '%42' "
        "literally, name the pane too: send %PANE %42\n");
  fails({"send", "83", "--enter"}, {},
        "wexo: '83' is a bare pane id and --enter has nothing to type — to press Enter "
        "in pane 83: send %83 --enter; to type '83' and press Enter, name the pane too: "
        "send %PANE 83 --enter\n");
  fails({"send", "%83", "--enter"}, {}, "wexo: sending input to pane %83" + no_server);
  // A --key gives the verb something to press, so the bare number can be the pane.
  fails({"send", "83", "--key", "enter"}, {}, "wexo: sending input to pane %83" + no_server);
  fails({"send", "--stdin", "x"}, {},
        "wexo: with --stdin the text comes from there, so 'x' has to be the pane to send "
        "it to: 'x' is not a pane address — panes look like %42\n");
  // The same rule as for --stdin, and the address is reported first, with no word about the file
  // `f`.
  fails({"send", "--from-file", "f", "x"}, {},
        "wexo: with --from-file the text comes from there, so 'x' has to be the "
        "pane to send it to: 'x' is not a pane address — panes look like %42\n");
}

}  // namespace
}  // namespace wexo::cli
