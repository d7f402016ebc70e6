// The `wexo` program end to end: help and version texts, usage errors, exit statuses, and how
// standard output behaves when it cannot be written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "entry.h"
#include "wexo_run_support.h"

namespace wexo::cli {
namespace {

using testing::RunOptions;
using testing::run_wexo;

// The names listed under "Commands:" in a help page, in order.
std::vector<std::string> listed_commands(const std::string& page) {
  std::vector<std::string> names;
  std::size_t at = page.find("Commands:\n");
  if (at == std::string::npos) return names;
  at += 10;
  while (at < page.size() && page.compare(at, 2, "  ") == 0) {
    std::size_t end = page.find(' ', at + 2);
    names.push_back(page.substr(at + 2, end - at - 2));
    at = page.find('\n', at);
    if (at == std::string::npos) break;
    ++at;
  }
  return names;
}

const std::vector<std::string> kVerbs = {"ls",     "run",    "new",    "split",  "send", "exec", "capture",
                                         "procs",  "agents", "wait",   "events", "status", "doctor",
                                         "ws",     "tab",    "pane",   "worktree", "machine", "server", "help"};

TEST(Program, PrintsItsVersion) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = run_wexo({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "wexo 26.10.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Program, RootHelpShowsTheAboutWithShortAndTheLongAboutWithLongHelp) {
  auto short_help = run_wexo({"-h"});
  EXPECT_EQ(short_help.status, 0);
  EXPECT_EQ(short_help.err, "");
  EXPECT_TRUE(short_help.out.starts_with(
      "A terminal workbench, from the command line\n\nUsage: wexo [OPTIONS] [PATH] [COMMAND]\n\nCommands:\n  ls "))
      << short_help.out;
  EXPECT_EQ(listed_commands(short_help.out), kVerbs);
  for (const char* option : {"  [PATH]  Launch or activate the GUI, opening a new tab at PATH if given\n",
                             "  -m, --machine <MACHINE>  Route to that machine over the local server's existing link\n",
                             "      --json               Machine-readable output, one JSON object per command\n",
                             "  -q, --quiet              Quiet mode: no output on success\n",
                             "  -h, --help               Print help (see more with '--help')\n",
                             "  -V, --version            Print version\n"})
    EXPECT_NE(short_help.out.find(option), std::string::npos) << option;

  auto long_help = run_wexo({"--help"});
  EXPECT_EQ(long_help.status, 0);
  std::size_t usage = long_help.out.find("\n\nUsage: wexo [OPTIONS] [PATH] [COMMAND]\n");
  ASSERT_NE(usage, std::string::npos);
  std::string about = long_help.out.substr(0, usage);
  EXPECT_TRUE(about.starts_with("One name, three artifacts: this CLI, the wexo GUI (wexo-app), and\nwexo-server.\n\n"));
  EXPECT_TRUE(about.ends_with("the server, and $WEXO_PANE / $WEXO_WS let the address-taking verbs run\nwith no address given."));
  EXPECT_EQ(about.size(), 534u + 2u) << "534 characters, the em dash taking three bytes";
  EXPECT_EQ(listed_commands(long_help.out), kVerbs);
  EXPECT_NE(long_help.out.find("  -h, --help\n          Print help (see a summary with '-h')\n"), std::string::npos);

  EXPECT_EQ(run_wexo({"help"}).out, long_help.out);
}

TEST(Program, UsageLinesNameTheProgramAsItWasStarted) {
  std::string dir = ::testing::TempDir() + "/wexo-name-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(testing::wexo_path(), dir + "/wx");
  std::string page;
  pid_t pid = 0;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::execl((dir + "/wx").c_str(), "wx", "ls", "-h", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) page.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(page,
            "This machine on one screen (= wexo ws ls)\n\n"
            "Usage: wx ls [OPTIONS]\n\n"
            "Options:\n"
            "  -m, --machine <MACHINE>  Route to that machine over the local server's existing link\n"
            "      --json               Machine-readable output, one JSON object per command\n"
            "  -q, --quiet              Quiet mode: no output on success\n"
            "  -h, --help               Print help\n");
}

TEST(Program, AFamilyWithoutASubVerbPrintsItsHelpAsAUsageError) {
  struct Family {
    std::string name;
    std::string about;
    std::vector<std::string> subs;
  };
  const std::vector<Family> families = {
      {"ws", "Workspaces: the named trees of tabs and panes the server keeps alive",
       {"ls", "tree", "new", "rename", "stop", "rm", "attach", "detach", "help"}},
      {"tab", "Tabs within a workspace (@N addresses)", {"ls", "new", "close", "rename", "move", "help"}},
      {"pane", "Panes: the terminals themselves (%N addresses)", {"ls", "split", "close", "help"}},
      {"worktree", "Git worktrees wexo makes: one per task, set up and handed to an agent", {"new", "ls", "rm", "help"}},
      {"machine", "Machines: this one plus every remote the server has a link to", {"ls", "connect", "disconnect", "help"}},
      {"server", "The wexo-server process on this machine", {"start", "stop", "restart", "status", "logs", "help"}},
  };
  for (const Family& f : families) {
    auto r = run_wexo({f.name});
    EXPECT_EQ(r.status, 2) << f.name;
    EXPECT_EQ(r.out, "") << f.name;
    EXPECT_TRUE(r.err.starts_with(f.about + "\n\nUsage: wexo " + f.name + " [OPTIONS] <COMMAND>\n\nCommands:\n"))
        << r.err;
    EXPECT_EQ(listed_commands(r.err), f.subs) << f.name;

    auto asked = run_wexo({f.name, "--help"});
    EXPECT_EQ(asked.status, 0) << f.name;
    EXPECT_EQ(asked.out, r.err) << f.name;
  }
}

TEST(Program, HelpOfASubVerbIsReachedThreeWays) {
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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pane", "help", "ls"}, {"help", "pane", "ls"}, {"pane", "ls", "-h"}}) {
    auto r = run_wexo(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
  }
}

TEST(Program, LongHelpsOfSendExecAndWorktreeNew) {
  auto send_long = run_wexo({"send", "--help"});
  EXPECT_TRUE(send_long.out.starts_with("Types TEXT into the pane exactly as a keyboard would.\n\n--key sends"));
  EXPECT_NE(send_long.out.find(
                "framed.\n\nKeys: enter, escape, tab, backtab, space, backspace, delete, up, down, right, left, home, "
                "end, pageup, pagedown, C-<char> (Ctrl), M-<char> (Alt). Aliases: return, cr, esc, del, bs, "
                "shift-tab, pgup, pgdn, pgdown.\n\nUsage: wexo send [OPTIONS] [%PANE|TEXT] [TEXT]\n"),
            std::string::npos)
      << send_long.out;
  auto send_short = run_wexo({"send", "-h"});
  EXPECT_TRUE(send_short.out.starts_with(
      "Type text into a pane — from an argument, --stdin or --from-file — or send it keystrokes with --key\n\nUsage:"));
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
  auto worktree_short = run_wexo({"worktree", "new", "-h"});
  EXPECT_TRUE(worktree_short.out.starts_with("Create a worktree under <repo>/.wexo/worktrees, open a tab there, and "
                                             "run .wexo/setup then the agent in it; print the path\n\nUsage:"));
}

TEST(Program, WaitHelpListsTheStatesAndSplitHelpItsAliasesAndDefault) {
  auto wait_long = run_wexo({"wait", "--help"});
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
  EXPECT_NE(wait_short.out.find("[default: waiting done exit] [possible values: idle, working, waiting, done, "
                                "no-agent, free, exit]\n"),
            std::string::npos)
      << wait_short.out;

  for (const std::vector<std::string>& args : {std::vector<std::string>{"split", "-h"}, {"pane", "split", "-h"}}) {
    auto r = run_wexo(args);
    EXPECT_EQ(r.status, 0);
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

TEST(Program, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // exactly, or a prefix when it ends in "..."
  };
  const std::vector<Case> cases = {
      {{"ls"}, 1, "wexo: `ls` is not available yet\n"},
      {{"--json", "pane", "ls", "-q"}, 1, "wexo: `pane ls` is not available yet\n"},
      {{"exec", "%3", "--", "true"}, 1, "wexo: `exec` is not available yet\n"},
      {{}, 1, "wexo: launching the GUI is not available yet\n"},
      {{"ls", "extra"}, 2, "error: unexpected argument 'extra' found\n\nUsage: wexo ls [OPTIONS]\n\nFor more information, try '--help'.\n"},
      {{"ls", "--version"}, 2, "error: unexpected argument '--version' found..."},
      {{"send", "%3", "hi", "--stdin"}, 2, "error: the argument '[TEXT]' cannot be used with '--stdin'..."},
      {{"--version"}, 0, ""},
      {{"tab", "-h"}, 0, ""},
  };
  for (const Case& c : cases) {
    auto r = run_wexo(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// Runs `wexo` with WEXO_PANE and WEXO_WS as given (unset when absent) and expects it to fail with
// exactly `err`: every verb fails for now, after its target is resolved.
struct AddressContext {
  std::optional<std::string> pane{};
  std::optional<std::string> ws{};
};
void fails(std::initializer_list<std::string_view> words, const AddressContext& context, std::string_view err) {
  RunOptions options;
  options.env = {{"WEXO_PANE", context.pane}, {"WEXO_WS", context.ws}};
  auto r = run_wexo(std::vector<std::string>(words.begin(), words.end()), options);
  EXPECT_EQ(r.status, 1) << err;
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, "");
}

TEST(Program, AVerbsTargetIsResolvedFromItsAddressOrTheContextBeforeItRuns) {
  const std::string not_in_a_shell = "wexo: not inside a wexo shell — pass an explicit %pane/@tab/workspace\n";
  const std::string not_a_pane = "wexo: 'x' is not a pane address — panes look like %42\n";
  fails({"capture"}, {}, not_in_a_shell);
  fails({"capture"}, {.pane = "%7"}, "wexo: `capture` is not available yet\n");
  fails({"capture"}, {.pane = "abc"}, "wexo: WEXO_PANE='abc' is not a pane id; unset it or pass %pane explicitly\n");
  fails({"wait", "x"}, {.pane = "%7"}, not_a_pane);
  fails({"pane", "split", "--h"}, {}, not_in_a_shell);
  fails({"pane", "close", "%1", "x"}, {}, not_a_pane);
  fails({"pane", "close", "--orphans"}, {}, "wexo: `pane close` is not available yet\n");
  fails({"pane", "ls"}, {}, "wexo: `pane ls` is not available yet\n");
  fails({"tab", "close", "x"}, {}, "wexo: 'x' is not a tab address — @7 as numbered by `wexo ls`, or a full tab id\n");
  fails({"tab", "ls"}, {}, not_in_a_shell);
  fails({"tab", "ls"}, {.ws = "work"}, "wexo: `tab ls` is not available yet\n");
  // A re-homed pane brings its own workspace.
  fails({"tab", "new", "--pane", "%3"}, {}, "wexo: `tab new` is not available yet\n");
  fails({"ws", "tree"}, {}, not_in_a_shell);
  fails({"run", "--", "true"}, {.ws = "not-an-id"}, "wexo: `run` is not available yet\n");
  fails({"worktree", "new"}, {}, "wexo: `worktree new` is not available yet\n");
  // send: which positional is the pane.
  fails({"send", "hello"}, {}, not_in_a_shell);
  fails({"send", "hello"}, {.pane = "%7"}, "wexo: `send` is not available yet\n");
  fails({"send", "%x"}, {}, not_in_a_shell);
  fails({"send", "%4x"}, {.pane = "%7"}, "wexo: '%4x' is not a pane address — panes look like %42\n");
  fails({"send", "x", "hello"}, {.pane = "%7"}, not_a_pane);
  fails({"send"}, {.pane = "%7"}, "wexo: send needs TEXT to type or a --key to press\n");
  fails({"send", "--enter"}, {}, not_in_a_shell);
  fails({"send", "%42"}, {},
        "wexo: send needs TEXT after the pane address, or a --key to press — to type '%42' "
        "literally, name the pane too: send %PANE %42\n");
  fails({"send", "83", "--enter"}, {},
        "wexo: '83' is a bare pane id and --enter has nothing to type — to press Enter "
        "in pane 83: send %83 --enter; to type '83' and press Enter, name the pane too: "
        "send %PANE 83 --enter\n");
  fails({"send", "%83", "--enter"}, {}, "wexo: `send` is not available yet\n");
  fails({"send", "83", "--key", "enter"}, {}, "wexo: `send` is not available yet\n");
  fails({"send", "--stdin", "x"}, {},
        "wexo: with --stdin the text comes from there, so 'x' has to be the pane to send "
        "it to: 'x' is not a pane address — panes look like %42\n");
  fails({"send", "--from-file", "f", "x"}, {},
        "wexo: with --from-file the text comes from there, so 'x' has to be the "
        "pane to send it to: 'x' is not a pane address — panes look like %42\n");
}

TEST(Program, StandardOutputFailures) {
  auto full = run_wexo({"--version"}, RunOptions{.stdout_path = "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "wexo: writing to stdout: No space left on device (os error 28)\n");

  // A parent that ignores SIGPIPE does not stop a closed pipe from ending the process.
  auto killed = run_wexo({"--version"}, RunOptions{.stdout_closed_pipe = true, .ignore_sigpipe = true});
  EXPECT_EQ(killed.signal, SIGPIPE);

  // When the signal cannot arrive, the broken pipe ends the process quietly with status 0.
  auto blocked = run_wexo({"--version"}, RunOptions{.stdout_closed_pipe = true, .block_sigpipe = true});
  EXPECT_EQ(blocked.signal, 0);
  EXPECT_EQ(blocked.status, 0);
  EXPECT_EQ(blocked.err, "");
}

// ---- in-process: the address context and the printing of a report ----------------------------

TEST(Entry, AddressContextCountsEmptyAndNonUnicodeValuesAsUnset) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt}, {"", std::nullopt}, {"%\xff", std::nullopt}, {" %7 ", " %7 "}, {"%7", "%7"}};
  for (const Case& c : cases) {
    for (const char* name : {"WEXO_PANE", "WEXO_WS", "WEXO_CONFIG_DIR"}) {
      if (c.value) {
        ::setenv(name, c.value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    Context ctx = read_context();
    EXPECT_EQ(ctx.pane, c.expected);
    EXPECT_EQ(ctx.ws, c.expected);
    EXPECT_EQ(ctx.config_dir, c.expected);
  }
  for (const char* name : {"WEXO_PANE", "WEXO_WS", "WEXO_CONFIG_DIR"}) ::unsetenv(name);
}

// What `emit` writes to standard output, run in a child so the test's own output is untouched.
std::string emitted(std::string_view text, std::optional<std::string_view> json_line, bool json, bool quiet) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    emit(text, json_line, json, quiet);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

TEST(Entry, EmitPrintsTextOrOneJsonLineAndNothingWhenQuiet) {
  struct Case {
    std::string text;
    std::optional<std::string> json_line;
    bool json, quiet;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a\nb", "{\"a\":1}", false, false, "a\nb\n"},
      {"a\n", "{\"a\":1}", false, false, "a\n"},
      {"", "{\"a\":1}", false, false, ""},
      {"a", "{\"a\":1}", true, false, "{\"a\":1}\n"},
      {"a", std::nullopt, true, false, ""},
      {"a", "{\"a\":1}", true, true, ""},
      {"a", "{\"a\":1}", false, true, ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> line;
    if (c.json_line) line = *c.json_line;
    EXPECT_EQ(emitted(c.text, line, c.json, c.quiet), c.out) << c.text << " json=" << c.json << " quiet=" << c.quiet;
  }
}

}  // namespace
}  // namespace wexo::cli
