// The help pages of the verbs and sub-verbs, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wexo_run_support.h"

namespace wexo::cli {
namespace {

using testing::run_wexo;

// `help` may follow the group, precede the whole path, or be replaced by `-h`. The three spellings
// have to print the same bytes with status 0.
TEST(Program, HelpOfASubVerbIsReachedThreeWays) {
  // The page is compared whole, so a new option or a reworded line has to be entered here too.
  // Descriptions start two columns after the longest option, `-m, --machine <MACHINE>`; a longer
  // one would shift every option row.
  const std::string expected =
      "Panes of a workspace, or of the whole machine\n\n"
      "Usage: wexo pane ls [OPTIONS] [WORKSPACE]\n\n"
      "Arguments:\n"
      "  [WORKSPACE]\n\n"
      "Options:\n"
      "      --all                Every pane the server runs, including ones no workspace holds (an interrupted "
      "`run` leaves those behind)\n"
      "  -m, --machine <MACHINE>  Route to that machine over the local server's existing link\n"
      "      --json               Machine-readable output, one JSON object per command\n"
      "  -q, --quiet              Quiet mode: no output on success\n"
      "  -h, --help               Print help\n";
  // The first element spells out its type because the bare braces after it give the compiler
  // nothing to deduce the list's element type from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pane", "help", "ls"}, {"help", "pane", "ls"}, {"pane", "ls", "-h"}}) {
    auto r = run_wexo(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
  }
}

// Long pages are pinned at two kinds of place: the opening, and the join where the prose ends and
// the usage line begins. The prose between may change without touching this test.
TEST(Program, LongHelpsOfSendExecAndWorktreeNew) {
  auto send_long = run_wexo({"send", "--help"});
  EXPECT_TRUE(send_long.out.starts_with("Types TEXT into the pane exactly as a keyboard would.\n\n--key sends"));
  // The fragment starts with the last word of one paragraph and ends with the usage line, which
  // proves that the key list is a paragraph of its own and the last one before the usage.
  EXPECT_NE(send_long.out.find(
                "framed.\n\nKeys: enter, escape, tab, backtab, space, backspace, delete, up, down, right, left, home, "
                "end, pageup, pagedown, C-<char> (Ctrl), M-<char> (Alt). Aliases: return, cr, esc, del, bs, "
                "shift-tab, pgup, pgdn, pgdown.\n\nUsage: wexo send [OPTIONS] [%PANE|TEXT] [TEXT]\n"),
            std::string::npos)
      << send_long.out;
  // The short page has its own summary, worded differently from the long one, and goes straight on
  // to the usage.
  auto send_short = run_wexo({"send", "-h"});
  EXPECT_TRUE(send_short.out.starts_with(
      "Type text into a pane — from an argument, --stdin or --from-file — or send it keystrokes with --key\n\nUsage:"));
  // The pointer to `--help` belongs to verbs with a longer page; `pane ls -h` above ends in a
  // plain "Print help".
  EXPECT_NE(send_short.out.find("Print help (see more with '--help')"), std::string::npos);

  auto exec_long = run_wexo({"exec", "--help"});
  EXPECT_TRUE(exec_long.out.starts_with(
      "Run a command line in an existing pane's shell, wait for its prompt to come back, print what the command "
      "printed, and exit with its exit code.\n\nThe line is typed"));
  EXPECT_NE(exec_long.out.find("pass --timeout in anything unattended.\n\nUsage: wexo exec [OPTIONS] [%PANE] -- <CMD>...\n"),
            std::string::npos);

  auto worktree_long = run_wexo({"worktree", "new", "--help"});
  EXPECT_TRUE(worktree_long.out.starts_with(
      "Create a worktree under <repo>/.wexo/worktrees, open a tab there, and run .wexo/setup then the agent in it; "
      "print the path.\n\nGitignored files listed in .worktreeinclude"));
  // Same sentence as on the long page, but without its full stop and without the paragraph on
  // ignored files.
  auto worktree_short = run_wexo({"worktree", "new", "-h"});
  EXPECT_TRUE(worktree_short.out.starts_with("Create a worktree under <repo>/.wexo/worktrees, open a tab there, and "
                                             "run .wexo/setup then the agent in it; print the path\n\nUsage:"));
}

TEST(Program, WaitHelpListsTheStatesAndSplitHelpItsAliasesAndDefault) {
  auto wait_long = run_wexo({"wait", "--help"});
  // The long page gives each state a line and pads `free:` so that its text lines up with that of
  // `no-agent:`. States without a description have no colon.
  EXPECT_NE(wait_long.out.find("          Possible values:\n"
                               "          - idle\n"
                               "          - working\n"
                               "          - waiting\n"
                               "          - done\n"
                               "          - no-agent: Nothing is reporting agent status in this pane — a plain "
                               "shell, or an agent whose hooks are not installed. Watch `Free` for those\n"
                               "          - free:     The pane is back to its bare shell: the foreground command has "
                               "exited. Costs one extra request per poll, so it is only checked when asked for\n"
                               "          - exit\n"),
            std::string::npos)
      << wait_long.out;
  EXPECT_NE(wait_long.out.find("[default: 500]"), std::string::npos);
  auto wait_short = run_wexo({"wait", "-h"});
  // The short page folds the same seven states into one bracket. Defaults are separated by spaces,
  // possible values by commas.
  EXPECT_NE(wait_short.out.find("[default: waiting done exit] [possible values: idle, working, waiting, done, "
                                "no-agent, free, exit]\n"),
            std::string::npos)
      << wait_short.out;

  // Both spellings must lead to the same options. The usage fragment begins after the verb's name,
  // so one string fits either page.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"split", "-h"}, {"pane", "split", "-h"}}) {
    auto r = run_wexo(args);
    EXPECT_EQ(r.status, 0);
    // Angle brackets with a bar mark a required choice of one direction, while the pane in square
    // brackets may be left out.
    EXPECT_NE(r.out.find("<--horizontal|--vertical> [%PANE]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      --horizontal         Side by side: the new pane goes to the right [aliases: --h]\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("      --vertical           Stacked: the new pane goes below [aliases: --v]\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("      --ratio <RATIO>      Share kept by the existing pane [default: 0.5]\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace wexo::cli
