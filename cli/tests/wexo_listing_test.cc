// The listing verbs end to end: the real `wexo` against the stand-in server over its sockets.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/debug.h"
#include "json/codec.h"
#include "protocol/control/control_request.h"
#include "regex_support.h"
#include "resolve.h"
#include "standin_support.h"
#include "wexo_layout_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

using testing::check_runs;
using testing::Expect;
using testing::Standin;


TEST(Listing, AnEmptyServerSaysSoInEveryForm) {
  Standin s;
  const std::string none = "no workspaces — `wexo new <path>` starts one\n";
  const std::string links = "MACHINE  KIND   CONNECTED\nlocal    local  yes\n";
  check_runs(s, {
               {{"ls"}, none},
               {{"ws", "ls"}, none},
               {{"--json", "ls"}, "{\"workspaces\":[]}\n"},
               {{"ws", "ls", "--json"}, "{\"workspaces\":[]}\n"},
               {{"-q", "ls"}, ""},
               {{"--json", "--quiet", "ls"}, ""},
               {{"machine", "ls"}, links},
               {{"machine", "ls", "--json"}, "{\"machines\":[]}\n"},
               {{"machine", "ls", "-q"}, ""},
           });
}

TEST(Listing, LsCountsTabsAndPanesAndNeverPrintsASecret) {
  Standin s;
  const records::WorkspaceId work = s.new_workspace("work");
  const records::WorkspaceId plain = s.new_workspace(std::nullopt);
  s.new_tab(work, 1, "/src/app", 2, "hunter2");
  s.new_tab(work, 3);
  s.new_tab(plain, 4);
  s.attach(plain);
  const std::string w = work.to_string(), p = plain.to_string();
  const std::string text = "WORKSPACE  NAME  TABS  PANES  ATTACHED\n" + w.substr(0, 8) + "   work  2     3      -\n" +
                           p.substr(0, 8) + "   -     1     1      desk\n";
  const std::string json = "{\"workspaces\":[{\"id\":\"" + w + "\",\"name\":\"work\",\"tabs\":2,\"panes\":3,\"attached\":null}," +
                           "{\"id\":\"" + p + "\",\"name\":null,\"tabs\":1,\"panes\":1,\"attached\":\"desk\"}]}\n";
  check_runs(s, {
               {{"ls"}, text},
               {{"ws", "ls"}, text},
               {{"ls", "--json"}, json},
               {{"ws", "ls", "--json"}, json},
           });
  for (const auto& args : {std::vector<std::string>{"ls"}, {"--json", "ls"}}) {
    auto r = s.wexo(args);
    EXPECT_EQ((r.out + r.err).find("hunter2"), std::string::npos);
  }
}

TEST(Listing, StatusShowsTheServersOwnReport) {
  Standin s;
  const std::string pid = std::to_string(s.pid());
  const std::string socket = (s.dir() / "daemon.sock").string();
  auto text = s.wexo({"status"});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(testing::matches(text.out, "SERVER\n"
                                         "pid      " + pid + "\n"
                                         "uptime   [0-9]+s\n"
                                         "panes    0\n"
                                         "dialect  control v12, protocol v6\n"
                                         "build    standin-26\\.10\\.0\n"
                                         "socket   " + socket + "\n"))
      << text.out;
  auto json = s.wexo({"--json", "status"});
  EXPECT_TRUE(testing::matches(json.out, "\\{\"pid\":" + pid + ",\"uptime_secs\":[0-9]+,\"panes\":0,"
                                         "\"control_version\":12,\"protocol_version\":6,"
                                         "\"build\":\"standin-26\\.10\\.0\",\"socket\":\"" + socket + "\"\\}\n"))
      << json.out;
  // `server status` is the same road.
  auto server_status = s.wexo({"server", "status", "--json"});
  EXPECT_EQ(server_status.out.substr(0, 20), json.out.substr(0, 20));
  EXPECT_EQ(s.wexo({"status", "-q"}).out, "");
}

TEST(Listing, MachineLsListsTheLocalServersLinksAfterThisMachine) {
  Standin s;
  s.set_links(R"([{"key":"me@box:22","kind":"ssh","connected":true},{"key":"ubuntu","kind":"wsl","connected":false}])");
  check_runs(s, {
               {{"machine", "ls"},
                "MACHINE    KIND   CONNECTED\nlocal      local  yes\nme@box:22  ssh    yes\nubuntu     wsl    no\n"},
               {{"machine", "ls", "--json"},
                "{\"machines\":[{\"key\":\"me@box:22\",\"kind\":\"ssh\",\"connected\":true},"
                "{\"key\":\"ubuntu\",\"kind\":\"wsl\",\"connected\":false}]}\n"},
               {{"machine", "connect", "p"}, "", 1,
                "wexo: managing machine links from the CLI is not implemented yet — use the GUI's connection manager "
                "for now\n"},
           });
}

TEST(Listing, NoServerMeansStatusOneAndOneLine) {
  standin::testing::ScratchDir dir;
  const std::string unreachable =
      "wexo: could not reach the wexo server on this machine — `wexo server start` brings one up: ";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"ls"}, {"status", "--json"}, {"machine", "ls"}, {"-m", "box", "ls"}}) {
    auto r = testing::wexo_in(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(unreachable)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // Refused before anything is contacted.
  auto connect = testing::wexo_in(dir.path(), {"machine", "disconnect", "box"});
  EXPECT_EQ(connect.status, 1);
  EXPECT_TRUE(connect.err.starts_with("wexo: managing machine links from the CLI")) << connect.err;
}

// A control character that reaches the terminal as it is: any C0 but the line feed, DEL, or C1.
bool raw_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return true;
  }
  return false;
}

// Names, titles, directories, labels and messages come from the server, another machine's with
// --machine. In every text form their control characters are shown escaped, and the tables are
// aligned by what is shown; JSON keeps them as they are.
TEST(Listing, ControlCharactersFromTheServerAreShownEscaped) {
  Standin s;
  // ESC ] 2 ; retitles a terminal and BEL ends it; DEL; CSI as its single C1 character; and a
  // line feed, which in a one-line text would start a line of the server's own.
  const std::string raw = "x\x1b]2;pwn\x07\x7f\xc2\x9b" "1m\nwexo: forged";
  const std::string shown = "x\\u{1b}]2;pwn\\u{7}\\u{7f}\\u{9b}1m\\u{a}wexo: forged";
  // ESC and BEL end a program's title, so its title carries only DEL and C1.
  const std::string title_shown = "t\\u{9b}\\u{7f}i";
  const std::filesystem::path dir = s.dir() / raw;
  std::filesystem::create_directory(dir);
  s.set_links(R"([{"key":)" + json::to_string(raw) + R"(,"kind":"ssh","connected":false}])");
  const records::WorkspaceId ws = s.new_workspace(raw);
  const std::string w = ws.to_string();
  const records::TabId named = testing::add_tab(s, ws, 101, dir.string());
  testing::call(s, protocol::control::ControlRequest{protocol::control::request::TabRename{ws, named, raw}});
  testing::add_tab(s, ws, 102, dir.string());  // unnamed: labelled by its directory
  const std::uint64_t titled = s.spawn_pane("sh", {"-c", "printf '\\033]2;t\\302\\233\\177i\\007'; exec sleep 600"});
  testing::add_tab(s, ws, titled);
  testing::spawn_orphan(s, std::nullopt, dir.string());
  s.test_request(R"({"agent":{"pane_id":)" + std::to_string(titled) +
                 R"(,"agent":"Codex","state":{"status":"waiting","message":)" + json::to_string(raw) + "}}}");
  s.test_request(R"({"procs":{"pane_id":)" + std::to_string(titled) +
                 R"(,"probe":{"state":"unavailable","detail":)" + json::to_string(raw) + "}}}");
  ASSERT_TRUE(testing::eventually([&] { return s.wexo({"tab", "ls", w}).out.find(title_shown) != std::string::npos; }))
      << s.wexo({"tab", "ls", w}).out;
  // The earlier runs' connections are gone first, so that the count below is the follower's.
  ASSERT_TRUE(testing::eventually([&] { return s.clients() == 1; }));
  auto events = s.start({"events"});
  ASSERT_TRUE(testing::eventually([&] { return s.clients() >= 2; }));
  s.test_request(R"({"push":{"preempted":{"workspace":)" + json::to_string(raw) + R"(,"by":)" + json::to_string(raw) +
                 "}}}");

  const std::string p = "%" + std::to_string(titled);
  const std::string in_dir = s.dir().string() + "/" + shown;
  // The text in JSON's own escapes, without its quotes: JSON is for programs, and keeps it.
  const std::string raw_json = json::to_string(raw).substr(1, json::to_string(raw).size() - 2);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> shows;
  } cases[] = {
      {{"ls"}, {shown}},
      {{"ws", "tree", w}, {shown + " (", "@1  " + shown, "@2  " + shown, "%101  " + in_dir, "@3  " + title_shown}},
      {{"tab", "ls", w}, {"@1   " + shown, "@2   " + shown, "@3   " + title_shown}},
      {{"pane", "ls"}, {"%101  " + shown, in_dir}},
      {{"pane", "ls", "--all"}, {in_dir}},
      {{"agents"}, {"waiting  " + shown}},
      {{"wait", p}, {"waiting — " + shown}},
      {{"procs", p}, {"note: could not check for listening ports (" + shown + ")"}},
      {{"machine", "ls"}, {shown + "  ssh"}},
  };
  for (const auto& c : cases) {
    auto r = s.wexo(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << " " << r.err;
    EXPECT_FALSE(raw_control(r.out)) << c.args[0] << ": " << r.out;
    for (const std::string& part : c.shows) EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
    auto json = s.wexo([&] {
      auto args = c.args;
      args.insert(args.begin(), "--json");
      return args;
    }());
    EXPECT_NE(json.out.find(raw_json), std::string::npos) << c.args[0] << ": " << json.out;
  }
  // The column is as wide as the name is shown.
  const std::string pad(shown.size() - 4, ' ');
  EXPECT_EQ(s.wexo({"ls"}).out, "WORKSPACE  NAME" + pad + "  TABS  PANES  ATTACHED\n" + w.substr(0, 8) + "   " + shown +
                                    "  3     3      -\n");
  // A refusal quoting the request's texts is shown the same way.
  auto refused = s.wexo({"run", "--cwd", (dir / "gone").string(), "--", "true"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_FALSE(raw_control(refused.err)) << refused.err;
  EXPECT_NE(refused.err.find(shown + "/gone"), std::string::npos) << refused.err;
  // And one naming the server's machine links.
  auto unknown = s.wexo({"-m", "nowhere", "ls"});
  EXPECT_EQ(unknown.err, "wexo: no machine 'nowhere' — known machines: " + shown + "\n");

  ::kill(s.pid(), SIGTERM);
  auto followed = testing::finish_wexo(events);
  EXPECT_FALSE(raw_control(followed.out)) << followed.out;
  EXPECT_NE(followed.out.find("workspace " + shown + " taken over by " + shown + "\n"), std::string::npos)
      << followed.out;
}

// A server's text goes onto a line of ours at most a kibibyte of it, escaped, cut between whole
// characters and escapes and marked "…", however long the reply it came in: 2 MB of machine
// links answering `status`, a refusal, a pane-protocol refusal quoting a long directory, the
// list of known machines, an agent's message and a process report's note.
TEST(Listing, OneLineMessagesQuoteAtMostAKibibyteOfTheServersText) {
  Standin s;
  const std::string key = std::string(1000, 'k') + "\x1b";
  std::string links = "[";
  for (int i = 0; i < 2'000; ++i)
    links += (i > 0 ? "," : "") + std::string(R"({"key":)") + json::to_string(key) + R"(,"kind":"ssh"})";
  s.set_links(links + "]");
  const std::string said = std::string(5000, 's') + "\x1b]2;pwn\x07";
  testing::bad_answers(s, "routes Status\nrefuse WorkspaceRename " + said + "\n");
  const records::WorkspaceId ws = s.new_workspace("w");
  const std::uint64_t pane = s.spawn_pane("sh", {"-c", "exec sleep 600"});
  testing::add_tab(s, ws, pane);
  const std::string p = "%" + std::to_string(pane);
  s.test_request(R"({"agent":{"pane_id":)" + std::to_string(pane) +
                 R"(,"agent":"Codex","state":{"status":"waiting","message":)" + json::to_string(said) + "}}}");
  s.test_request(R"({"procs":{"pane_id":)" + std::to_string(pane) + R"(,"probe":{"state":"unavailable","detail":)" +
                 json::to_string(said) + "}}}");
  std::filesystem::path deep = s.dir();
  for (int i = 0; i < 15; ++i) deep /= std::string(200, 'd');

  const struct {
    std::vector<std::string> args;
    int status;
    std::string line;  // how the line that quotes the server starts
  } cases[] = {
      {{"status"}, 1, "wexo: the server answered Status with "},
      {{"ws", "rename", ws.to_string(), "v"}, 1, "wexo: sss"},
      {{"run", "--cwd", deep.string(), "--", "true"}, 1, "wexo: spawning `true`: "},
      {{"-m", "nowhere", "ls"}, 1, "wexo: no machine 'nowhere' — known machines: kkk"},
      {{"wait", p}, 0, "pane " + p + ": waiting — sss"},
      {{"procs", p}, 0, "note: could not check for listening ports (sss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = s.wexo(c.args);
    EXPECT_EQ(r.status, c.status) << r.err.substr(0, 2000);
    const std::string& shown = c.status == 0 ? r.out : r.err;
    EXPECT_FALSE(raw_control(shown)) << shown.substr(0, 2000);
    const std::size_t at = shown.find(c.line);
    ASSERT_NE(at, std::string::npos) << shown.substr(0, 2000);
    const std::string line = shown.substr(at, shown.find('\n', at) - at);
    EXPECT_NE(line.find("…"), std::string::npos) << line;
    EXPECT_LE(line.size(), c.line.size() + kQuoteLimit + 200) << line;
  }
}

TEST(Listing, AReplyOfTheWrongKindNamesTheRequestAndTheReply) {
  Standin s({"WEXO_STANDIN_FAULT=wrong-kind"});
  check_runs(s, {
               {{"ls"}, "", 1, "wexo: the server answered MachineGet with Pong\n"},
               {{"status"}, "", 1, "wexo: the server answered Status with Pong\n"},
               {{"machine", "ls", "--json"}, "", 1, "wexo: the server answered Routes with Pong\n"},
           });
}

// One tab split again and again, each time at its newest pane, as a person or an agent who keeps
// splitting their latest pane builds it: its tree nests far deeper than any other value of the
// machine. Every verb that reads the machine reads it, for that workspace and every other, and
// the verbs that take it apart work.
TEST(DeepTabs, EveryVerbReadsATabSplitHundredsOfTimes) {
  namespace ctl = protocol::control;
  for (std::uint64_t splits : {60, 200}) {
    SCOPED_TRACE(splits);
    Standin s;
    const records::WorkspaceId deep = s.new_workspace("deep");
    const records::WorkspaceId other = s.new_workspace("other");
    testing::add_tab(s, other, 5);
    constexpr std::uint64_t kFirst = 1000;
    testing::add_tab(s, deep, kFirst);
    for (std::uint64_t i = 1; i <= splits; ++i) {
      model::PaneSeed seed;
      seed.pane = kFirst + i;
      testing::call(s, ctl::ControlRequest{ctl::request::PaneSplit{deep, kFirst + i - 1, model::Axis::Vertical,
                                                                     0.5f, seed, false}});
    }
    const std::string newest = "%" + std::to_string(kFirst + splits);
    const std::string panes = std::to_string(splits + 1);

    auto ls = s.wexo({"--json", "ls"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    EXPECT_NE(ls.out.find("\"name\":\"deep\",\"tabs\":1,\"panes\":" + panes + ","), std::string::npos) << ls.out;
    // The newest pane is the deepest line of the tree, under every split.
    auto tree = s.wexo({"ws", "tree", "deep"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    EXPECT_TRUE(tree.out.ends_with("\n" + std::string(2 * (splits + 2), ' ') + newest + "\n")) << tree.err;
    auto tree_json = s.wexo({"--json", "ws", "tree", "deep"});
    EXPECT_EQ(tree_json.status, 0) << tree_json.err;
    auto listed = s.wexo({"pane", "ls", "deep"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(static_cast<std::uint64_t>(std::count(listed.out.begin(), listed.out.end(), '\n')), splits + 2);
    EXPECT_EQ(s.wexo({"pane", "ls", "other"}).status, 0);
    check_runs(s, {{{"agents"}, "no agents running\n"}});
    auto tab = s.wexo({"tab", "new", "other"});
    EXPECT_EQ(tab.status, 0) << tab.err;

    check_runs(s, {{{"pane", "close", newest}, ""}});
    ls = s.wexo({"--json", "ls"});
    EXPECT_NE(ls.out.find("\"name\":\"deep\",\"tabs\":1,\"panes\":" + std::to_string(splits) + ","),
              std::string::npos)
        << ls.out;
    check_runs(s, {{{"ws", "rm", "deep"}, ""}});
    ls = s.wexo({"ls"});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out.find("deep"), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("other"), std::string::npos) << ls.out;
  }
}

// A reply that nests a tree deeper than it is read fails the verb saying so, and how deep: nesting
// past what the rest of its text can hold (the server's text cut short, here), and a tree of more
// than 500 splits.
TEST(DeepTabs, ATreeNestedPastItsBoundIsRefusedSayingHowDeep) {
  Standin s;
  const auto repeated = [](const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  const std::string head = R"({"ok":{"machine_tree":{"workspaces":[{"tabs":[{"root":)";
  // The stand-in puts a comma between items: each split's first pane comes before it, its second
  // is the next split.
  const std::string split = R"({"Split":["vertical",0.5,{"Leaf":[1]})";
  const auto shape = [&](std::size_t count, const std::string& tail) {
    s.test_request(R"({"shape":{"request":"MachineGet","head":)" + json::to_string(head) + R"(,"item":)" +
                   json::to_string(split) + R"(,"count":)" + std::to_string(count) + R"(,"tail":)" +
                   json::to_string(tail) + "}}");
  };
  struct Case {
    std::size_t splits;
    std::string tail, said;
  } cases[] = {
      {300, "", "split tree nested deeper than the 299 splits the rest of the text can hold at line 1 column "},
      {501, R"(,{"Leaf":[2]})" + repeated("]}", 501) + "}]}]}}}",
       "split tree nested deeper than 500 splits at line 1 column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.splits);
    shape(c.splits, c.tail);
    auto r = s.wexo({"ls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("wexo: the reply to control request 1: " + c.said)) << r.err;
  }
}

}  // namespace
}  // namespace wexo::cli
