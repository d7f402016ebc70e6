// The sessions of the pane client's spawn and observe against a scripted server on a real Unix
// socket: what each accepts as its answer, refusals, silence and early closes, and the message
// stream of a session with the bytes that arrived behind its first answer.
#include "clients/pane_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "clients/pane_client_internal.h"
#include "pane_client_support.h"
#include "protocol/frame.h"

namespace wexo::clients {
namespace {

using namespace protocol;
using namespace testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- spawn ----

// A session's reads fail after a while instead of hanging a test whose bytes went missing.
void guard(PaneSession& s) {
  // Called once the session is open, so it does not disturb the client's own wait for the first
  // answer.
  timeval tv{10, 0};
  ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

TEST(PaneSpawn, BytesBehindTheAnswerStayForTheStream) {
  // The three frames go out in one write, so spawn may read past its answer and must keep the
  // surplus for recv. The connection is held open, so the end of the stream cannot come before
  // finish().
  ScriptedPaneServer server({bytes_of(spawned(42)) + bytes_of(output("one")) + bytes_of(output("two")),
                         false});
  SpawnOptions o;
  o.cwd = "/w";
  o.size = kSize;
  o.owner = "me";
  auto session = server.client().spawn(o);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->pane_id(), 42u);
  guard(*session);
  EXPECT_TRUE(is_msg(session->recv(), output("one")));
  EXPECT_TRUE(is_msg(session->recv(), output("two")));
  // Lets the server thread return and close its end. Both outputs have been read by now, so the
  // next recv meets the end of the stream between two frames.
  server.finish();
  auto end = session->recv();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(end.error().to_string(), "the daemon closed the pane connection");

  // An owner needs the spawn's full record; nothing asks for a restore or clipboard writes.
  auto request = server.request();
  ASSERT_TRUE(request);
  auto* sent = get_if<ClientMsg::Spawn>(&request->msg);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->spawn, (OwnedSpawn{fs::path("/w"), kSize, std::nullopt, "me", std::nullopt, std::nullopt, false}));
}

TEST(PaneSpawn, ARefusalSilenceOrAnotherMessageFails) {
  // Fields left out take Script's defaults, so {} reads the request and closes without a word,
  // while {"", false} stays open and only the client's wait ends the call. A frame cut short, four
  // bytes announced and one sent, gives the same error as no frame at all.
  const std::pair<Script, std::string> cases[] = {
      {{bytes_of(refusal("no such directory"))}, "other error: daemon refused Spawn: no such directory"},
      {{"", false}, "timed out: no answer to Spawn within 300ms"},
      {{bytes_of(output("x"))}, "invalid data: unexpected daemon reply to Spawn: Output([120])"},
      {{}, "unexpected end of file: the daemon closed the pane connection"},
      {{header(4, 1) + "4"}, "unexpected end of file: the daemon closed the pane connection"},
      {{header(MAX_FRAME + 1, 1)}, "invalid data: frame payload exceeds MAX_FRAME"},
  };
  for (const auto& [script, expected] : cases) {
    ScriptedPaneServer server(script);
    EXPECT_EQ(outcome(server.client().spawn({std::nullopt, kSize, std::nullopt, std::nullopt, std::nullopt})),
              expected);
  }
  // The wait is written in whole seconds when it has no fraction.
  ScriptedPaneServer silent({"", false});
  auto r = PaneClient::at(silent.path()).answer_wait(1s).spawn({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "no answer to Spawn within 1s");
}

// ---- observe ----

long recv_timeout_usec(int fd) {
  timeval tv{};
  socklen_t len = sizeof tv;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  // The whole time-out in microseconds: 300ms would read as 300000, and 0 means that a read waits
  // without limit.
  return tv.tv_sec * 1000000 + tv.tv_usec;
}

TEST(PaneObserve, AFirstMessageOtherThanARefusalIsTheStreamsFirst) {
  const DaemonMsg first = snapshot("$ ls\r\n");
  ScriptedPaneServer server({bytes_of(first), false});
  // To tell a refusal from the stream, observe has to look at the first message, and must then
  // leave it for recv.
  auto session = server.client().observe(7, kSize);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->pane_id(), 7u);
  guard(*session);
  EXPECT_TRUE(is_msg(session->recv(), first));
  // request() ends the script and with it the connection, so it comes after the last recv.
  auto request = server.request();
  ASSERT_TRUE(request);
  auto* sent = get_if<ClientMsg::Observe>(&request->msg);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->pane_id, 7u);
  EXPECT_EQ(sent->size, kSize);
}

TEST(PaneObserve, SilenceIsAcceptanceAndLeavesNoTimeOutBehind) {
  // The same script makes spawn time out; for observe, 300ms without a refusal counts as success.
  ScriptedPaneServer server({"", false});
  auto session = server.client().observe(7, kSize);
  ASSERT_TRUE(session) << session.error().to_string();
  // A time-out left over from the wait would make recv fail on a pane that is merely quiet.
  EXPECT_EQ(recv_timeout_usec(session->fd()), 0);
  EXPECT_EQ(recv_timeout_usec(session->output().fd()), 0);
}

TEST(PaneObserve, APartialHeaderAtTheEndOfTheWaitIsAcceptanceAndItsFrameFollows) {
  const std::string snap = bytes_of(snapshot("x"));
  // Three of the header's five bytes arrive, too few to tell the kind, and the connection stays
  // open.
  ScriptedPaneServer server({snap.substr(0, 3), false});
  auto session = server.client().observe(7, kSize);
  ASSERT_TRUE(session) << session.error().to_string();
  // If these bytes were dropped, the rest of the frame would be read out of step, with payload
  // taken for a header.
  EXPECT_EQ(session->output().buffered(), snap.substr(0, 3));
}

TEST(PaneObserve, RefusalsAndAnEarlyCloseFail) {
  // A frame of kind 8 is a refusal even when its text cannot be used: "no" is not valid JSON, and
  // the third case announces nine bytes but sends three. The error then names the pane instead of
  // quoting the server. Part of a header followed by a close is no answer, whereas the same
  // followed by silence is accepted in the test above.
  const std::pair<Script, std::string> cases[] = {
      {{bytes_of(refusal("no pane 7"))}, "other error: daemon refused Observe: no pane 7"},
      {{header(2, 8) + "no"}, "other error: daemon refused Observe for pane 7"},
      {{header(9, 8) + "\"no"}, "other error: daemon refused Observe for pane 7"},
      {{}, "unexpected end of file: the daemon closed the connection without answering Observe for pane 7"},
      {{"\x01\x00"}, "unexpected end of file: the daemon closed the connection without answering Observe for pane 7"},
  };
  for (const auto& [script, expected] : cases) {
    ScriptedPaneServer server(script);
    EXPECT_EQ(outcome(server.client().observe(7, kSize)), expected);
  }
}

// ---- the session's stream and its endings ----

TEST(PaneSession, DetachAndKillSendTheirRequestOnTheSessionAndClose) {
  for (bool kill : {false, true}) {
    // Two requests are read: the spawn, answered with pane 9, and then whatever the session sends
    // as it ends.
    ScriptedPaneServer server({bytes_of(spawned(9)), false, 2});
    auto session = server.client().spawn({std::nullopt, kSize, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(session) << session.error().to_string();
    ASSERT_TRUE(kill ? std::move(*session).kill() : std::move(*session).detach());
    // Ending the session gives up its connection, so both descriptors read -1 afterwards.
    EXPECT_EQ(session->fd(), -1);
    EXPECT_EQ(session->output().fd(), -1);
    // Index 0 is the spawn. The call waits for the server thread, which has read the second
    // request by the time it ends.
    auto last = server.request(1);
    ASSERT_TRUE(last);
    if (kill) {
      ASSERT_TRUE(holds_alternative<ClientMsg::Kill>(last->msg));
      // The test does not pass this id to kill(); the session has it from the Spawned answer.
      EXPECT_EQ(get<ClientMsg::Kill>(last->msg).pane_id, 9u);
    } else {
      EXPECT_TRUE(holds_alternative<ClientMsg::Detach>(last->msg));
    }
  }
}

TEST(PaneOutput, AnOversizeAnnouncementIsRefusedWithTheBufferKept) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd server(fds[1]);
  PaneOutput out(UniqueFd(fds[0]), {});
  const std::string big = header(MAX_FRAME + 1, 3);
  // Only the five header bytes are sent and the server's end stays open, so a recv that waited for
  // the payload before checking the length would hang here.
  ASSERT_TRUE(send_all(server.get(), as_bytes(big)));
  auto r = out.recv();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(r.error().to_string(), "frame payload exceeds MAX_FRAME");
  // The refused header is not consumed: all five bytes are still in the buffer.
  EXPECT_EQ(out.buffered(), big);
  // A frame of exactly the largest size is read.
  const std::string largest = header(MAX_FRAME, 3);
  // The second argument is what the buffer holds at the start, and there is no socket behind it.
  // The recv therefore still fails for want of a payload, but with some other error, which shows
  // that the limit itself is allowed.
  PaneOutput out2(UniqueFd(), largest);
  EXPECT_NE(out2.recv().error().to_string(), "frame payload exceeds MAX_FRAME");
}

TEST(PaneOutput, AnOversizeLengthIsRefusedBeforeTheKindArrives) {
  // Only the four length bytes, then the end of the stream: the length alone decides.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd server(fds[1]);
  PaneOutput out(UniqueFd(fds[0]), {});
  const std::string length = header(MAX_FRAME + 1, 3).substr(0, 4);
  ASSERT_TRUE(send_all(server.get(), as_bytes(length)));
  ::shutdown(server.get(), SHUT_WR);
  // A reader that insisted on all five header bytes would meet the end of the stream and report
  // the close instead of the size.
  auto r = out.recv();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(r.error().to_string(), "frame payload exceeds MAX_FRAME");
  EXPECT_EQ(out.buffered(), length);
}

TEST(PaneOutput, FramesSplitAcrossReadsAndManyInOneReadComeOutWhole) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd server(fds[1]);
  // Set on the raw descriptor before PaneOutput takes it, as guard() works on a PaneSession only.
  timeval tv{10, 0};
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  PaneOutput out(UniqueFd(fds[0]), {});
  // A frame larger than one read, then two small ones in the same write.
  const std::string large(3 * kRecvChunk + 17, 'x');
  // Joined into one string, so the tail of the large frame and both small ones can arrive in the
  // same read.
  const std::string wire = bytes_of(output(large)) + bytes_of(output("a")) + bytes_of(output("b"));
  // A socket holds a limited amount, so a long write can block until the other end reads; on a
  // single thread that would be a deadlock.
  std::thread writer([&] {
    (void)send_all(server.get(), as_bytes(wire));
    // Closing after the last byte gives the final recv an end of stream to report, where it would
    // otherwise wait out its ten seconds.
    server.reset();
  });
  EXPECT_TRUE(is_msg(out.recv(), output(large)));
  EXPECT_TRUE(is_msg(out.recv(), output("a")));
  EXPECT_TRUE(is_msg(out.recv(), output("b")));
  writer.join();
  EXPECT_EQ(out.recv().error().to_string(), "the daemon closed the pane connection");
}

}  // namespace
}  // namespace wexo::clients
