// `wexo events` end to end: the real `wexo` following the stand-in server's pushed events — real
// layout changes and pane exits, and events the tests have the server push — until the server
// shuts down.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/posix.h"
#include "json/codec.h"
#include "protocol/control/control_frame.h"
#include "protocol/control/control_reply.h"
#include "protocol/frame.h"
#include "standin_support.h"
#include "wexo_layout_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

namespace ctl = protocol::control;
using testing::Standin;

// `wexo events` running against a server, read line by line.
class Follower {
 public:
  Follower(Standin& s, const std::vector<std::string>& args, const testing::Env& env = {})
      : s_(s), before_(s.clients()), started_(s.start(args, env)) {
    // Events pushed before its handshake would reach nobody: wait until it is a client.
    for (int i = 0; s_.clients() <= before_; ++i) {
      if (i == hang_guard(std::chrono::seconds(30)) / std::chrono::milliseconds(5)) {
        ADD_FAILURE() << "`wexo events` never connected";
        break;
      }
      ::usleep(5'000);
    }
  }

  // The next line of standard output, without its line feed; empty once the output has ended.
  std::string line() {
    for (std::size_t looked = 0;;) {
      if (auto nl = buf_.find('\n', looked); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      // A hang guard, not a timing: a missing line fails the test instead of blocking it.
      pollfd p{started_.out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(hang_guard(std::chrono::milliseconds(30'000)).count())) <= 0) {
        ADD_FAILURE() << "no line within the hang guard; so far: " << buf_.substr(0, 200);
        return {};
      }
      char chunk[65536];
      const ssize_t n = ::read(started_.out, chunk, sizeof chunk);
      if (n <= 0) return {};
      looked = buf_.size();
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int pid() const { return started_.pid; }

  // Stops the server and collects the end of the run.
  testing::RunResult stop_server() {
    ::kill(s_.pid(), SIGTERM);
    testing::RunResult so_far;
    so_far.out = buf_;
    return testing::finish_wexo(started_, so_far);
  }

 private:
  Standin& s_;
  std::uint64_t before_;  // the server's clients before this one
  testing::StartedWexo started_;
  std::string buf_;
};

void push(Standin& s, const std::string& event) { s.test_request(R"({"push":)" + event + "}"); }

// Events the server is made to push, with the plain line and the JSON line of each.
struct Pushed {
  std::string event;
  std::string plain;
};

const std::vector<Pushed> kPushed = {
    {R"({"pane_exited":{"pane_id":3,"code":0}})", "pane %3 exited with code 0"},
    {R"({"pane_exited":{"pane_id":3}})", "pane %3 exited"},
    {R"({"pane_exited":{"pane_id":4,"code":-1}})", "pane %4 exited with code -1"},
    {R"({"agent_status":{"pane_id":5,"json":{"z":1,"a":[true,null]}}})", R"(pane %5 agent status: {"z":1,"a":[true,null]})"},
    {R"({"preempted":{"workspace":"w-1","by":"laptop"}})", "workspace w-1 taken over by laptop"},
    {R"("layout_resync")", "layout resync"},
    {R"({"watch_overflow":{"id":2}})", "WatchOverflow { id: 2 }"},
    {R"({"git_end":{"id":3,"code":0,"failed":false}})", "GitEnd { id: 3, code: Some(0), failed: false }"},
    {R"({"watch":{"id":1,"paths":["/a b"]}})", R"(Watch { id: 1, paths: ["/a b"] })"},
};

TEST(Events, PlainLinesFollowTheServerUntilItShutsDown) {
  Standin s;
  Follower events(s, {"events"});
  // A real layout change and a real pane exit.
  const records::WorkspaceId ws = s.new_workspace("w");
  EXPECT_EQ(events.line().rfind("workspace " + ws.to_string() + " layout: WorkspaceCreated { ", 0), 0u);
  s.new_tab(ws, 7);
  EXPECT_EQ(events.line().rfind("workspace " + ws.to_string() + " layout: TabCreated { ", 0), 0u);
  EXPECT_EQ(events.line().rfind("workspace " + ws.to_string() + " layout: ActiveTabChanged { ", 0), 0u);
  const std::uint64_t pane = s.spawn_pane("sh", {"-c", "exit 3"});
  EXPECT_EQ(events.line(), "pane %" + std::to_string(pane) + " exited with code 3");
  // An agent report that the server learns of.
  s.test_request(R"({"agent":{"pane_id":7,"agent":"Codex","state":{"status":"waiting","activity":2}}})");
  EXPECT_EQ(events.line(), R"(pane %7 agent status: {"status":"waiting","message":null,"session_id":null,)"
                           R"("launch_argv":null,"rich":false,"cwd":null,"activity":2,"turns":0,"inferred":false,)"
                           R"("readout":{"permission_mode":null,"model":null,"effort":null}})");
  for (const Pushed& p : kPushed) {
    push(s, p.event);
    EXPECT_EQ(events.line(), p.plain) << p.event;
  }
  auto end = events.stop_server();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "");
}

TEST(Events, JsonLinesAreTheEventsOwnFormEvenWhenQuiet) {
  Standin s;
  Follower events(s, {"--json", "--quiet", "events"});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"pane_exited":{"pane_id":3,"code":0}})", R"({"pane_exited":{"pane_id":3,"code":0}})"},
      {R"({"pane_exited":{"pane_id":3}})", R"({"pane_exited":{"pane_id":3,"code":null}})"},
      {R"({"agent_status":{"pane_id":5,"json":{"z":1,"a":[true,null]}}})",
       R"({"agent_status":{"pane_id":5,"json":{"z":1,"a":[true,null]}}})"},
      {R"({"layout_resync":null})", R"("layout_resync")"},
      {R"({"gui_open":{"workspace":"0E4A3F8C-2B1D-4C5E-9F60-7A8B9C0D1E2F"}})",
       R"({"gui_open":{"path":null,"workspace":"0e4a3f8c-2b1d-4c5e-9f60-7a8b9c0d1e2f"}})"},
      {R"({"git_chunk":{"id":9,"bytes":"aGk="}})", R"({"git_chunk":{"id":9,"bytes":"aGk="}})"},
      {R"({"layout":{"workspace":"w","delta":"workspace_deleted"}})",
       R"({"layout":{"workspace":"w","delta":"workspace_deleted"}})"},
  };
  for (const auto& [event, line] : cases) {
    push(s, event);
    EXPECT_EQ(events.line(), line) << event;
  }
  // A burst arrives whole and in order.
  s.test_request(R"({"push":{"watch_overflow":{"id":1}},"count":500})");
  for (int i = 0; i < 500; ++i) ASSERT_EQ(events.line(), R"({"watch_overflow":{"id":1}})") << i;
  auto end = events.stop_server();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "");
}

// An SSH description holding every kind of secret: a password and a key passphrase, and its jump
// host's own.
constexpr std::string_view kSecretSsh =
    R"({"host":"box","port":22,"user":"me","auth_mode":"password","password":"pw-hunter2",)"
    R"("key_passphrases":{"~/.ssh/id":"pass-sesame"},"jump":{"host":"gate","port":22,"user":"me",)"
    R"("auth_mode":"password","password":"jump-hunter2","key_passphrases":{"~/.ssh/gate":"jump-sesame"}}})";
const std::vector<std::string> kSecrets = {"pw-hunter2", "pass-sesame", "jump-hunter2", "jump-sesame"};

std::string secret_shown(const std::string& output) {
  for (const std::string& secret : kSecrets)
    if (output.find(secret) != std::string::npos) return secret;
  return {};
}

TEST(Events, NoVerbPrintsAnSshPasswordOrPassphraseAPaneRecordCarries) {
  Standin s;
  Follower plain(s, {"events"});
  Follower json(s, {"--json", "events"});
  const records::WorkspaceId ws = s.new_workspace("work");
  auto seed = json::from_str<model::PaneSeed>(R"({"pane":7,"cwd":"/src","ssh_spec":)" + std::string(kSecretSsh) + "}");
  ASSERT_TRUE(seed) << seed.error().to_string();
  const records::TabId tab = testing::add_tab(s, ws, *seed);
  // Pushed changes that carry the pane's record, secrets and all, as a server sends them.
  const std::string record = R"({"id":7,"title":"ssh","ssh_spec":)" + std::string(kSecretSsh) + "}";
  const std::string tab_json = R"({"id":")" + tab.to_string() + R"(","root":{"Leaf":{"pane":7}}})";
  push(s, R"({"layout":{"workspace":"w","delta":{"pane_facts":{"pane":)" + record + "}}}}");
  push(s, R"({"layout":{"workspace":"w","delta":{"tab_restructured":{"tab":)" + tab_json + R"(,"pane":)" + record +
              "}}}}");
  const std::string w = ws.to_string();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"ls"}, {"ws", "tree", w}, {"tab", "ls", w}, {"pane", "ls"}, {"pane", "ls", "--all"}, {"agents"}}) {
    for (bool as_json : {false, true}) {
      std::vector<std::string> run = args;
      if (as_json) run.insert(run.begin(), "--json");
      auto r = s.wexo(run);
      EXPECT_EQ(r.status, 0) << run.back() << r.err;
      EXPECT_EQ(secret_shown(r.out + r.err), "") << r.out;
    }
  }
  // The two pushed changes are the last lines of each form; the records are there, their secrets
  // are not.
  auto plain_end = plain.stop_server(), json_end = json.stop_server();
  EXPECT_EQ(secret_shown(plain_end.out), "") << plain_end.out;
  EXPECT_EQ(secret_shown(json_end.out), "") << json_end.out;
  EXPECT_NE(plain_end.out.find("PaneFacts { pane: PaneRecord { id: 7,"), std::string::npos) << plain_end.out;
  EXPECT_NE(json_end.out.find(R"({"layout":{"workspace":"w","delta":{"pane_facts":{"pane":{"id":7,)"), std::string::npos);
  EXPECT_NE(json_end.out.find(R"("password":"<redacted>","key_passphrases":{"~/.ssh/gate":"<redacted>"})"),
            std::string::npos)
      << json_end.out;
}

// An output that nobody reads: the follower stops reading the server once its queue is full, so
// its memory stays bounded while the server keeps pushing, and once the output is read every
// event comes out. The queue is full by the memory its events hold, whatever their shape: large
// ones, and ones that take ten times the bytes they came in once read.
TEST(Events, AFollowerWhoseOutputNobodyReadsHoldsTheServerBackAndLosesNothing) {
  struct Shape {
    const char* what;
    std::string event;
    std::size_t rounds, per_round;  // pushed in rounds (each request returns once its round is out)
  };
  std::string empty_paths = R"(,"")";
  for (int i = 1; i < 100'000; ++i) empty_paths += R"(,"")";
  const std::vector<Shape> shapes = {
      // Four times what the follower may keep queued.
      {"git chunks of 1 MiB",
       R"({"git_chunk":{"id":1,"bytes":")" + base64::encode(std::string(std::size_t{1} << 20, 'x')) + R"("}})", 8,
       16},
      // 9 MiB of JSON, 128 MiB once read: twice what the follower may hold.
      {"watch events of 100,000 empty paths", R"({"watch":{"id":1,"paths":[)" + empty_paths.substr(1) + "]}}", 2, 16},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    Standin s;
    Follower events(s, {"--json", "events"}, {{"ASAN_OPTIONS", testing::measurable_asan_options()}});
    const std::size_t count = shape.rounds * shape.per_round;
    std::atomic<bool> pushed{false};
    std::thread pusher([&] {
      for (std::size_t round = 0; round < shape.rounds; ++round)
        s.test_request(R"({"push":)" + shape.event + R"(,"count":)" + std::to_string(shape.per_round) + "}");
      pushed = true;
    });

    // Until the follower's memory has stopped growing for a while, or the server has pushed
    // everything (which it can only when the follower reads without bound).
    std::size_t peak = testing::peak_memory(events.pid());
    for (int still = 0, i = 0; still < 20 && !pushed && i < 1200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::size_t now = testing::peak_memory(events.pid());
      still = now == peak ? still + 1 : 0;
      peak = now;
    }
    // Generous: what it may queue, what it has taken out to print, and the program itself.
    // Without the bound it takes in all that the server pushes.
    EXPECT_LT(peak, std::size_t{112} << 20);
    EXPECT_FALSE(pushed) << "the server could push every event";

    // Read now, every event comes out.
    for (std::size_t i = 0; i < count; ++i) {
      const std::string got = events.line();
      if (got != shape.event) {
        ADD_FAILURE() << "event " << i << " of " << count << " is " << got.substr(0, 100);
        break;
      }
    }
    pusher.join();
    auto end = events.stop_server();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
  }
}

// The bytes of one frame: its length, its kind and its payload.
std::string frame_bytes(std::uint8_t kind, std::string_view payload) {
  const auto len = static_cast<std::uint32_t>(payload.size());
  std::string bytes = {static_cast<char>(len), static_cast<char>(len >> 8), static_cast<char>(len >> 16),
                       static_cast<char>(len >> 24), static_cast<char>(kind)};
  bytes += payload;
  return bytes;
}

std::string hello_ok_bytes() {
  ctl::ControlHelloOk ok;
  ok.control_version = ctl::kControlVersion;
  ok.build = "hostile";
  auto frame = ctl::ControlServerMsg{ctl::ControlServerMsg::HelloOk{ok}}.to_frame();
  EXPECT_TRUE(frame);
  return frame ? frame_bytes(frame->kind, frame->payload) : std::string();
}

// An event frame whose body holds `json`, whatever it is.
std::string event_bytes(std::string_view json) {
  std::string payload(8, '\0');
  const auto len = static_cast<std::uint32_t>(json.size());
  payload += {static_cast<char>(len), static_cast<char>(len >> 8), static_cast<char>(len >> 16),
              static_cast<char>(len >> 24)};
  payload += json;
  return frame_bytes(ctl::CONTROL_EVENT, payload);
}

// A control server of its own: it answers the hello, then sends the given pieces, the first in
// the same write as the answer and the others a moment apart, and either holds the connection
// open until the client leaves or closes it.
void serve_pieces(int listener, const std::vector<std::string>& pieces, bool hold = true) {
  UniqueFd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(conn);
  ASSERT_TRUE(protocol::read_frame(conn.get()));  // the hello
  std::string write = hello_ok_bytes();
  for (const std::string& piece : pieces) {
    write += piece;
    if (!send_all(conn.get(), std::span(reinterpret_cast<const std::uint8_t*>(write.data()), write.size()))) return;
    write.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!hold) return;
  char c;
  while (::read(conn.get(), &c, 1) > 0) {
  }
}

// `wexo events` against such a server, to its end.
testing::RunResult follow_pieces(const std::vector<std::string>& pieces, bool hold = true) {
  standin::testing::ScratchDir dir;
  const std::string path = (dir.path() / "control.sock").string();
  UniqueFd listener = testing::listen_at(path, 4);
  std::thread server([&] { serve_pieces(listener.get(), pieces, hold); });
  auto started = testing::start_wexo_in(dir.path(), {"events"}, {{"WEXO_CONTROL_SOCK", path}});
  auto r = testing::finish_wexo_within(started, hang_guard(std::chrono::seconds(60)));
  server.join();
  EXPECT_EQ(r.signal, 0) << "still following after the hang guard";
  return r;
}

TEST(Events, AnEventAnnouncedLongerThanAnyFrameEndsTheStreamAsALostConnection) {
  // Four length bytes announcing one byte over 64 MiB, and the event kind.
  const std::string header("\x01\x00\x00\x04\x3f", 5);
  ASSERT_EQ(static_cast<std::uint8_t>(header[4]), ctl::CONTROL_EVENT);
  const std::vector<std::vector<std::string>> cases = {
      {header},                                    // all of it with the hello's answer
      {header.substr(0, 2), header.substr(2, 2)},  // the length alone, half of it later
  };
  for (const auto& pieces : cases) {
    SCOPED_TRACE(pieces.size());
    auto r = follow_pieces(pieces);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// A frame the client refuses is no end of the stream by the server: the events after it would be
// lost unnoticed. The verb ends with one line naming what was refused and status 1; the server
// closing the connection is still the normal end.
TEST(Events, AFrameTheClientRefusesEndsTheVerbWithAnErrorACleanCloseDoesNot) {
  const std::string before = event_bytes(R"({"pane_exited":{"pane_id":3,"code":0}})");
  const std::string after = event_bytes(R"({"pane_exited":{"pane_id":4,"code":0}})");
  // A watch event of 30 MB whose empty paths take far more than the decoding bound once read.
  std::string huge = R"({"watch":{"id":1,"paths":[""])";
  for (int i = 0; i < 10'000'000; ++i) huge += R"(,"")";
  huge += "]}}";
  struct Case {
    const char* what;
    std::string frame;
    std::string error;  // the start of the one line on standard error; empty: a normal end
  };
  const std::vector<Case> cases = {
      {"a garbled event", event_bytes(R"({"pane_exited":{"pane_id":3,"code":0})"),
       "wexo: the server sent an event this client refused: "},
      {"an unknown frame kind", frame_bytes(99, std::string(12, '\0')),
       "wexo: the server sent a frame this client refused: unknown ControlServerMsg kind 99"},
      {"a second handshake answer", hello_ok_bytes(), "wexo: the server answered the handshake a second time"},
      {"an event over the decoding bound", event_bytes(huge), "wexo: the server sent an event this client refused: "},
      {"a clean close", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool clean = c.error.empty();
    std::vector<std::string> pieces = {before};
    if (!clean) pieces.insert(pieces.end(), {c.frame, after});
    auto r = follow_pieces(pieces, !clean);
    EXPECT_EQ(r.out, "pane %3 exited with code 0\n");
    if (clean) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(Events, WithoutAServerNothingIsPrintedAndTheStatusIsOne) {
  standin::testing::ScratchDir nowhere;
  for (auto args : {std::vector<std::string>{"events"}, {"--json", "events"}}) {
    auto r = testing::wexo_in(nowhere.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("wexo: could not reach the wexo server on this machine")) << r.err;
  }
}

}  // namespace
}  // namespace wexo::cli
