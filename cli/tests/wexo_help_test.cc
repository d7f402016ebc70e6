// The `wexo` program's version and its root and family help pages, end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "wexo_run_support.h"

namespace wexo::cli {
namespace {

using testing::run_wexo;

// The names listed under "Commands:" in a help page, in order.
std::vector<std::string> listed_commands(const std::string& page) {
  std::vector<std::string> names;
  // A page without the heading gives an empty list, which the comparison with the expected names
  // then reports.
  std::size_t at = page.find("Commands:\n");
  if (at == std::string::npos) return names;
  // The length of "Commands:\n", so a changed heading means changing both.
  at += 10;
  // Commands are the lines indented by two spaces, up to the first line that is not, such as a
  // blank one after the list. In "  ls     text" the first space after the indent is at offset 4,
  // so the name is the 2 characters from offset 2.
  while (at < page.size() && page.compare(at, 2, "  ") == 0) {
    std::size_t end = page.find(' ', at + 2);
    names.push_back(page.substr(at + 2, end - at - 2));
    at = page.find('\n', at);
    if (at == std::string::npos) break;
    ++at;
  }
  return names;
}

// Compared as a whole vector, so the order here has to be the order on the page, and a new command
// must be added in its place.
const std::vector<std::string> kVerbs = {"ls",     "run",    "new",    "split",  "send", "exec", "capture",
                                         "procs",  "agents", "wait",   "events", "status", "doctor",
                                         "ws",     "tab",    "pane",   "worktree", "machine", "server", "help"};

TEST(Program, PrintsItsVersion) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = run_wexo({flag});
    EXPECT_EQ(r.status, 0);
    // Written out in full, so this line has to change with the program's version.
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
  // Matching from the indent through the newline pins the whole line of an option, column
  // alignment included.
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
  // Asserted because this offset is the length of the about text taken next; with npos, substr
  // would return the whole page.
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
  // The process id keeps test processes running at the same time out of each other's directory.
  std::string dir = ::testing::TempDir() + "/wexo-name-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(testing::wexo_path(), dir + "/wx");
  std::string page;
  pid_t pid = 0;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid = ::fork();
  // The child only redirects its output and becomes the program behind the link. If execl fails it
  // leaves by _exit, which skips the exit handlers and the buffered output copied from the test
  // process; the page then stays empty and the comparison fails.
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::execl((dir + "/wx").c_str(), "wx", "ls", "-h", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[4096];
  // Reading ends when no write end is open any more, which is why the parent closes its own first;
  // otherwise read would never return 0. The page is drained before waitpid, so a child writing
  // more than the pipe holds cannot block while the parent waits for it.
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
    // A missing sub-verb gives status 2, nothing on standard output and the help on standard
    // error. Asking with --help gives status 0 and the same text on standard output, so the two
    // pages must stay identical byte for byte.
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

}  // namespace
}  // namespace wexo::cli
