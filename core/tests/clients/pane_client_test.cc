// The pane client against a scripted server on a real Unix socket: what it accepts as each
// request's answer, the server's refusals, silence, answers of the wrong kind and broken frames,
// and the routed client's negotiation. The sessions of spawn and observe and their message
// stream are in pane_session_test.cc.
#include "clients/pane_client.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "pane_client_support.h"
#include "protocol/frame.h"

namespace wexo::clients {
namespace {

using namespace protocol;
using namespace testing;
namespace fs = std::filesystem;

// ---- the plain requests: one answer each ----

struct Plain {
  const char* name;
  std::function<std::string(const PaneClient&)> op;
  Script script;
  std::string expected;  // "ok", or the error's kind and text
};

const std::string kSizeMsg = bytes_of(size_msg(kSize));
const std::string kSizeDebug = "Size(WinSize { cols: 120, rows: 30, cell_w: 8, cell_h: 16 })";

std::string list(const PaneClient& c) { return outcome(c.list()); }
std::string version(const PaneClient& c) { return outcome(c.version()); }
std::string procs(const PaneClient& c) { return outcome(c.procs(5)); }
std::string send_input(const PaneClient& c) { return outcome(c.send_input(5, "x")); }
std::string hand_off(const PaneClient& c) { return outcome(c.hand_off("/usr/bin/wexo-server")); }

const Plain kPlain[] = {
    {"list_answered", list, {bytes_of(pane_list())}, "ok"},
    {"list_by_output", list, {bytes_of(output("hi"))},
     "invalid data: unexpected daemon reply to List: Output([104, 105])"},
    {"list_refused", list, {bytes_of(refusal("busy"))}, "other error: busy"},
    {"version_answered", version, {bytes_of(version_msg("b", "i"))}, "ok"},
    {"version_wrong_kind", version, {kSizeMsg}, "invalid data: unexpected daemon reply to Version: " + kSizeDebug},
    {"version_closed", version, {}, "unexpected end of file: failed to fill whole buffer"},
    {"version_cut", version, {header(10, 40) + "{\"pro"}, "unexpected end of file: failed to fill whole buffer"},
    {"version_undecodable", version, {header(3, 40) + "{x}"}, "invalid data: key must be a string at line 1 column 2"},
    {"version_unknown_kind", version, {header(0, 99)}, "invalid data: unknown DaemonMsg kind 99"},
    {"version_oversize", version, {header(MAX_FRAME + 1, 40)}, "invalid data: frame payload exceeds MAX_FRAME"},
    {"version_silent", version, {"", false}, "timed out: no answer to Version within 300ms"},
    {"procs_answered", procs, {bytes_of(procs_msg())}, "ok"},
    {"procs_refused", procs, {bytes_of(refusal("no pane 5"))}, "other error: no pane 5"},
    {"procs_wrong_kind", procs, {kSizeMsg}, "invalid data: unexpected daemon reply to QueryProcs: " + kSizeDebug},
    {"input_acknowledged", send_input, {bytes_of(input_ack(5))}, "ok"},
    {"input_refused", send_input, {bytes_of(refusal("no pane 5"))}, "other error: no pane 5"},
    {"input_wrong_kind", send_input, {kSizeMsg}, "invalid data: unexpected daemon reply to SendInput: " + kSizeDebug},
    {"input_silent", send_input, {"", false}, "timed out: no answer to SendInput within 300ms"},
    // A server that takes the hand-off goes away: no answer, or none that can be read, is success.
    {"handoff_closed", hand_off, {}, "ok"},
    {"handoff_silent", hand_off, {"", false}, "ok"},
    {"handoff_cut", hand_off, {header(10, 8) + "\"no"}, "ok"},
    {"handoff_undecodable", hand_off, {header(2, 8) + "no"}, "ok"},
    {"handoff_refused", hand_off, {bytes_of(refusal("cannot restart in place"))}, "other error: cannot restart in place"},
    {"handoff_wrong_kind", hand_off, {kSizeMsg}, "invalid data: unexpected daemon reply to Handoff: " + kSizeDebug},
};

class PlainRequests : public ::testing::TestWithParam<Plain> {};

TEST_P(PlainRequests, TakeTheirAnswerOrFailClearly) {
  ScriptedPaneServer server(GetParam().script);
  EXPECT_EQ(GetParam().op(server.client()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainRequests, ::testing::ValuesIn(kPlain),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- long requests ----

// Requests of megabytes, far more than the socket holds: 2 MiB of input (four times as much as
// the list of numbers it travels as), and a spawn whose shell takes an argument of as much. Over
// a slow link they take seconds to go out, and the answer's wait begins only then; a server that
// stops reading holds them no longer than the wait.
TEST(PaneClient, ALongRequestGoesOutAsSlowlyAsTheServerReadsButNoLongerThanItsPauses) {
  using namespace std::chrono_literals;
  const std::string text(std::size_t{2} << 20, 'x');
  const ShellSpec shell{"sh", {text}, false};
  struct Long {
    const char* label;
    std::function<std::string(const PaneClient&)> op;
    std::string answer;
    std::size_t piece;  // a 128th of the request
  };
  const Long cases[] = {
      {"SendInput", [&](const PaneClient& c) { return outcome(c.send_input(5, text)); }, bytes_of(input_ack(5)),
       std::size_t{64} << 10},
      {"Spawn", [&](const PaneClient& c) { return outcome(c.spawn({std::nullopt, kSize, shell, std::nullopt, std::nullopt})); },
       bytes_of(spawned(1)), std::size_t{16} << 10},
  };
  for (const Long& c : cases) {
    SCOPED_TRACE(c.label);
    // 128 pieces, 20 ms apart: at least 2.5 s for the request, well past the client's wait of
    // 1 s, and a loaded machine only makes it longer; while the server pauses in reading for a
    // fiftieth of the wait, which a loaded machine stretches to half of it only by holding the
    // server up for half a second.
    const auto wait = 1s;
    ScriptedPaneServer slow({c.answer, true, 1, c.piece, 20ms});
    const std::string got = c.op(PaneClient::at(slow.path()).answer_wait(wait));
    const SlowRead read = slow.slow_read();
    EXPECT_GT(read.took, wait) << "the request went out faster than the test paced it";
    // What the client did is judged against the pauses the server really made: a server held up
    // for most of the wait may be given up on.
    if (read.longest_pause < wait / 2) {
      EXPECT_EQ(got, "ok");
      EXPECT_EQ(slow.frames().size(), 1u) << "the request did not arrive whole";
    } else {
      EXPECT_TRUE(got == "ok" || got.starts_with("timed out: the server stopped reading"))
          << got << " after a pause of " << std::chrono::duration<double>(read.longest_pause).count() << " s";
    }

    // The server reads none of it.
    ScriptedPaneServer deaf({"", false, 0});
    EXPECT_EQ(c.op(deaf.client()), "timed out: the server stopped reading the " + std::string(c.label) +
                                       " request: it took nothing more of it for 300ms");
  }
}

// A server that reads steadily in small pieces frees the socket's room a little at a time, and
// the system calls the socket writable again only once most of what it holds has been taken:
// at 8 KiB every 40 ms, some two seconds, twice the client's wait. Every piece the server takes
// is reading, though, so the request goes out whole: 256 KiB of input, 1 MiB as the numbers it
// travels as. The server pauses for a 25th of the wait; what the client did is judged against
// the pauses it really made.
TEST(PaneClient, ALongRequestGoesOutToAServerThatReadsItInSmallPieces) {
  using namespace std::chrono_literals;
  const std::string text(std::size_t{256} << 10, 'x');
  ScriptedPaneServer steady({bytes_of(input_ack(5)), true, 1, std::size_t{8} << 10, 40ms});
  const std::string got = outcome(PaneClient::at(steady.path()).answer_wait(1s).send_input(5, text));
  if (steady.slow_read().longest_pause < 500ms) {
    EXPECT_EQ(got, "ok");
    EXPECT_EQ(steady.frames().size(), 1u) << "the request did not arrive whole";
  }
}

TEST(PaneClient, RequestsCarryTheirArgumentsAsTheServerReadsThem) {
  ScriptedPaneServer input({bytes_of(input_ack(5))});
  ASSERT_TRUE(input.client().send_input(5, std::string("a\0\xff", 3)));
  auto request = input.request();
  ASSERT_TRUE(request);
  auto* sent = get_if<ClientMsg::SendInput>(&request->msg);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->pane_id, 5u);
  EXPECT_EQ(sent->bytes, std::string("a\0\xff", 3));

  ScriptedPaneServer handoff({});
  ASSERT_TRUE(handoff.client().hand_off("/opt/wexo/wexo-server"));
  request = handoff.request();
  ASSERT_TRUE(request);
  EXPECT_EQ(get<ClientMsg::Handoff>(request->msg).path, "/opt/wexo/wexo-server");
}

TEST(PaneClient, KillWritesItsRequestAndReadsNothing) {
  // The server never answers and keeps the connection: the kill returns anyway.
  ScriptedPaneServer server({"", false});
  ASSERT_TRUE(server.client().kill(404));
  auto request = server.request();
  ASSERT_TRUE(request);
  EXPECT_EQ(get<ClientMsg::Kill>(request->msg).pane_id, 404u);
}

// WEXO_CONFIG_DIR names a directory for as long as this lives.
class ConfigDirEnv {
 public:
  explicit ConfigDirEnv(const fs::path& dir) { ::setenv("WEXO_CONFIG_DIR", dir.c_str(), 1); }
  ~ConfigDirEnv() { ::unsetenv("WEXO_CONFIG_DIR"); }
};

TEST(PaneClient, TheLocalServerIsThePaneSocketOfTheConfigurationDirectory) {
  ScriptedPaneServer server({bytes_of(version_msg("b", "i"))});
  ConfigDirEnv env(server.dir());
  auto v = PaneClient::local().version();
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->instance, "i");
}

TEST(PaneClient, ARoutedClientAsksForThePaneChannelThenSpeaksThroughIt) {
  const std::string ack = R"({"ok":true,"link":"ssh:ci@build.example:22","action":"forward"})";
  ScriptedPaneServer server({header(static_cast<std::uint32_t>(ack.size()), ROUTE_ACK) + ack +
                             bytes_of(version_msg("remote", "r")),
                         true, 2});
  ConfigDirEnv env(server.dir());
  auto v = ssh_routed_client().version();
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->build, "remote");
  const auto& frames = server.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, ROUTE_REQUEST);
  EXPECT_TRUE(frames[0].payload.ends_with(R"(,"server_command":null,"channel":"pane","action":"forward"})"))
      << frames[0].payload;
  EXPECT_TRUE(holds_alternative<ClientMsg::Version>(server.request(1)->msg));
}

TEST(PaneClient, ARefusedRouteIsTheNegotiationsError) {
  const std::string ack = R"({"ok":false,"error":"no link to build.example"})";
  ScriptedPaneServer server({header(static_cast<std::uint32_t>(ack.size()), ROUTE_ACK) + ack});
  ConfigDirEnv env(server.dir());
  EXPECT_EQ(outcome(ssh_routed_client().list()), "other error: no link to build.example");
}

TEST(PaneClient, NothingListeningIsTheConnectError) {
  auto r = PaneClient::at("/tmp/wexo-no-such-dir/daemon.sock").version();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
}

}  // namespace
}  // namespace wexo::clients
