// The bare `wexo [PATH]` form end to end: the real `wexo` hands a directory to a desktop
// application connected to the stand-in, or starts the stand-in `wexo-app`, which records how it
// was started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "clocks.h"
#include "json/reader.h"
#include "protocol/control/control_event.h"
#include "protocol/control/control_reply.h"
#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

namespace fs = std::filesystem;
using testing::Env;
using testing::RunResult;
using testing::Standin;

// WEXO_BIN_DIR has to be a string literal, since the compiler joins it to the literal beside it.
const std::string kApp = WEXO_BIN_DIR "/testing/wexo-app";

// An output stream does not create missing directories, so the parents are made first. The
// temporary stream closes at the end of its statement, so the text is in the file before the
// caller starts a process.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A scratch working directory and configuration directory (no server unless a test starts one),
// and the file the stand-in application records its start in.
struct Launch {
  standin::testing::ScratchDir dir;
  fs::path cwd() const { return dir.path() / "work"; }
  fs::path record() const { return dir.path() / "started.json"; }

  Launch() { fs::create_directories(cwd()); }

  RunResult run(const std::vector<std::string>& args, const Env& env = {}, const fs::path& config = {},
                std::optional<std::string> program = std::nullopt, std::optional<int> fd3 = std::nullopt) const {
    testing::RunOptions o;
    o.cwd = cwd().string();
    o.program = std::move(program);
    o.fd3 = fd3;
    // An entry of nullopt unsets the variable, which keeps a WEXO_CONTROL_SOCK or USERPROFILE of
    // the machine running the tests out of the result.
    o.env = {{"WEXO_CONFIG_DIR", (config.empty() ? dir.path() : config).string()},
             {"WEXO_CONTROL_SOCK", std::nullopt},
             {"WEXO_APP", kApp},
             {"WEXO_APP_RECORD", record().string()},
             {"HOME", dir.path().string()},
             {"USERPROFILE", std::nullopt}};
    // Applied after the defaults so that a case wins over them: {"WEXO_APP", std::nullopt}
    // replaces kApp, and the program has to search for the application.
    for (const auto& [k, v] : env) o.env[k] = v;
    return testing::run_wexo(args, o);
  }

  // How the application was started: its arguments (or another key of the record) as JSON, once
  // the record appears.
  std::string started(std::string_view key = "args") const {
    // `wexo` may end before the application it started has written its record, so the file is
    // polled for. If the time runs out, the open fails, the text stays empty and the result is
    // "(no record: )", which matches no expected value.
    const auto limit = std::chrono::steady_clock::now() + hang_guard(std::chrono::seconds(30));
    while (!fs::exists(record()) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Taking the record away makes the next call on this Launch wait for a new one. Left in place,
    // it would answer for the following case of a loop.
    fs::remove(record());
    auto v = json::parse(text);
    if (!v || v->get(key) == nullptr) return "(no record: " + text + ")";
    return json::to_string(*v->get(key));
  }
};

// The argument is already JSON and goes in without escaping: callers pass null or a path with its
// own quotes.
std::string launched(const std::string& path_json) {
  return "{\"path\":" + path_json + ",\"delivered\":false,\"launched\":true}\n";
}

// A relative argument is appended to the working directory and not normalized: "." gives cwd +
// "/." and "../sub/.." keeps both of its ".." parts. A leading ~ becomes HOME, or USERPROFILE when
// HOME is unset. With no path the output has null and the application gets no arguments.
TEST(GuiLaunch, WithoutAServerTheApplicationIsStartedWithTheDirectory) {
  Launch l;
  const std::string cwd = l.cwd().string();
  fs::create_directories(l.cwd() / "build");
  fs::create_directories(l.dir.path() / "sub");
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string out, args_seen;
  } cases[] = {
      {{"--json", "."}, {}, launched("\"" + cwd + "/.\""), "[\"--open-path\",\"" + cwd + "/.\"]"},
      {{"--json"}, {}, launched("null"), "[]"},
      {{"build", "--json"}, {}, launched("\"" + cwd + "/build\""), "[\"--open-path\",\"" + cwd + "/build\"]"},
      {{"--json", "../sub/.."}, {}, launched("\"" + cwd + "/../sub/..\""), "[\"--open-path\",\"" + cwd + "/../sub/..\"]"},
      {{"--json", "~/sub"}, {}, launched("\"" + l.dir.path().string() + "/sub\""),
       "[\"--open-path\",\"" + l.dir.path().string() + "/sub\"]"},
      {{"--json", "~"}, {{"HOME", std::nullopt}, {"USERPROFILE", cwd}}, launched("\"" + cwd + "\""),
       "[\"--open-path\",\"" + cwd + "\"]"},
      {{"."}, {}, "", "[\"--open-path\",\"" + cwd + "/.\"]"},  // nothing printed without --json
      // Found on PATH when WEXO_APP is not set.
      {{"--json"}, {{"WEXO_APP", std::nullopt}, {"PATH", "/nowhere::" WEXO_BIN_DIR "/testing"}}, launched("null"), "[]"},
  };
  // Each pass starts one application and started() consumes its record, so the passes stay
  // independent. The labels use args.back(), which requires every case to have at least one
  // argument.
  for (const Case& c : cases) {
    auto r = l.run(c.args, c.env);
    EXPECT_EQ(r.status, 0) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(l.started(), c.args_seen) << c.args.back();
  }
}

// `wexo . 3>&1 | cat`: the application keeps none of the caller's descriptors, only its null
// standard streams.
TEST(GuiLaunch, TheApplicationGetsNoneOfTheCallersDescriptors) {
  Launch l;
  int ends[2];
  // O_CLOEXEC keeps the two ends from passing to the child by plain inheritance; the write end is
  // handed over through fd3 alone.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  auto r = l.run({"."}, {}, {}, std::nullopt, write_end.get());
  EXPECT_EQ(r.status, 0) << r.err;
  // A 3 in this list would mean the application holds the pipe open, and the `cat` of the example
  // would not see its end until the application quit.
  EXPECT_EQ(l.started("fds"), "[0,1,2]");
}

// The file that was found is the one started: a bare name (WEXO_APP, or PATH's empty entry)
// names the file in the working directory, never one of that name that PATH leads to.
TEST(GuiLaunch, ABareNameIsTheFileInTheWorkingDirectory) {
  Launch l;
  fs::create_hard_link(kApp, l.cwd() / "wexo-app");
  // Neither PATH names a directory with the application in it, so the link made above is what has
  // to be found. The trailing colon in the second makes the empty entry.
  for (const Env& env : {Env{{"WEXO_APP", "wexo-app"}, {"PATH", "/nowhere"}},
                         Env{{"WEXO_APP", std::nullopt}, {"PATH", "/nowhere:"}}}) {
    auto r = l.run({"--json"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, launched("null"));
    EXPECT_EQ(l.started(), "[]");
  }
}

TEST(GuiLaunch, APathThatIsNotUnicodeIsLaunchedWithoutAskingTheServer) {
  Launch l;
  Standin s;
  // The byte 0xFF occurs in no valid UTF-8 text, so this is a usable directory name that the JSON
  // output cannot carry; it reports null instead.
  fs::create_directories(l.cwd() / "\xff");
  auto r = l.run({"--json", "\xff"}, {}, s.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, launched("null"));
  // EF BF BD is U+FFFD, the replacement character, in UTF-8: the one bad byte shows up as these
  // three in the record.
  EXPECT_EQ(l.started(), "[\"--open-path\",\"" + l.cwd().string() + "/\xEF\xBF\xBD\"]");
}

TEST(GuiLaunch, TheExecutableBesideTheClientIsFound) {
  Launch l;
  const fs::path bin = l.dir.path() / "bin";
  fs::create_directories(bin);
  fs::create_hard_link(testing::wexo_path(), bin / "wexo");
  fs::create_hard_link(kApp, bin / "wexo-app");
  // With WEXO_APP unset and only system directories on PATH, the application has to be found next
  // to the program, so the link in bin is the one started.
  auto r = l.run({"--json"}, {{"WEXO_APP", std::nullopt}, {"PATH", "/usr/bin:/bin"}}, {}, (bin / "wexo").string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(l.started(), "[]");
}

TEST(GuiLaunch, TheServerHandsTheDirectoryToAConnectedApplication) {
  Launch l;
  Standin s;
  // No desktop application connected: the server says no, and one is started.
  auto r = l.run({"--json", "."}, {}, s.dir());
  EXPECT_EQ(r.out, launched("\"" + l.cwd().string() + "/.\""));
  EXPECT_EQ(l.started(), "[\"--open-path\",\"" + l.cwd().string() + "/.\"]");

  // The gui flag presents this connection as a desktop application. It is opened after the first
  // run, which needs the server to have none, and stays open to receive the events of the two
  // later runs.
  protocol::control::ControlHello hello;
  hello.client_token = "desk-app";
  hello.client_hostname = "desk";
  hello.gui = true;
  auto gui = standin::testing::ControlConn::open(s.dir(), hello);
  ASSERT_TRUE(gui.has_value()) << gui.error().to_string();
  r = l.run({"--json", "."}, {}, s.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"path\":\"" + l.cwd().string() + "/.\",\"delivered\":true,\"launched\":false}\n");
  auto event = gui->next_event();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(*event, (protocol::control::ControlEvent{protocol::control::event::GuiOpen{l.cwd().string() + "/.", std::nullopt}}));
  EXPECT_EQ(l.run({}, {}, s.dir()).status, 0);
  EXPECT_EQ(gui->next_event().value(), (protocol::control::ControlEvent{protocol::control::event::GuiOpen{}}));
}

TEST(GuiLaunch, EachRefusalHasItsMessage) {
  Launch l;
  const std::string cwd = l.cwd().string();
  put(l.cwd() / "file.txt", "x");
  put(l.dir.path() / "plain", "x");  // a regular file that cannot be run
  // With HOME and USERPROFILE both unset, ~ is an ordinary name under the working directory. A
  // WEXO_APP that is set decides alone, even when it is empty or names a directory: PATH leads to
  // the application in one such row and is still not used. The file "plain" passes the lookup and
  // fails only when it is launched, hence the different message.
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string err;
  } cases[] = {
      {{"lss"}, {}, "wexo: unknown subcommand 'lss' — run `wexo --help` for the list. (A path in this position would "
                    "open the GUI there, but 'lss' does not name one.)\n"},
      {{"-m", "box", "."}, {}, "wexo: `wexo [PATH]` controls the GUI on this machine and cannot be combined with -m box\n"},
      {{"-m", "box"}, {}, "wexo: `wexo [PATH]` controls the GUI on this machine and cannot be combined with -m box\n"},
      {{"~"}, {{"HOME", std::nullopt}}, "wexo: opening " + cwd + "/~: No such file or directory (os error 2)\n"},
      {{"./file.txt"}, {}, "wexo: " + cwd + "/./file.txt is not a directory\n"},
      {{"."}, {{"WEXO_APP", l.dir.path().string()}, {"PATH", WEXO_BIN_DIR "/testing"}},
       "wexo: WEXO_APP points to " + l.dir.path().string() + ", but that file does not exist\n"},
      {{"."}, {{"WEXO_APP", ""}}, "wexo: WEXO_APP points to , but that file does not exist\n"},
      {{"."}, {{"WEXO_APP", std::nullopt}, {"PATH", "/usr/bin:/bin"}},
       "wexo: could not find wexo-app next to this CLI or on PATH — install wexo-app, or set WEXO_APP\n"},
      {{"."}, {{"WEXO_APP", (l.dir.path() / "plain").string()}},
       "wexo: launching " + (l.dir.path() / "plain").string() + ": Permission denied (os error 13)\n"},
  };
  for (const Case& c : cases) {
    auto r = l.run(c.args, c.env);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // None of the cases calls started(), which would remove the record, so one left by any of them
  // would still be here.
  EXPECT_FALSE(fs::exists(l.record()));
}

}  // namespace
}  // namespace wexo::cli
