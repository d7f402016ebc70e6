// The fault modes: each makes the answers misbehave in its own way, as a client sees it.
#include <sys/socket.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "protocol/frame.h"
#include "standin_support.h"

namespace wexo::standin::testing {
namespace {

namespace ctl = protocol::control;

// What a client sees of an answer.
enum class Seen {
  Answer,       // the answer asked for
  Undecodable,  // a frame whose content does not decode
  Unreadable,   // no frame can be read: an oversize announcement
  Cut,          // the connection ends inside a frame
  Silence,      // nothing at all before the connection ends
  OtherKind,    // a well-formed message that does not answer the request
  OtherId,      // a control answer under another request id
  Rehello,      // the answer, then a second HELLO_OK
};

struct Mode {
  const char* name;
  Seen pane;
  Seen control;
};

const Mode kModes[] = {
    {"garbage", Seen::Undecodable, Seen::Undecodable},
    {"oversize", Seen::Unreadable, Seen::Unreadable},
    {"truncated", Seen::Undecodable, Seen::Undecodable},
    {"close-mid-reply", Seen::Cut, Seen::Cut},
    {"wrong-kind", Seen::OtherKind, Seen::OtherKind},
    {"stall", Seen::Silence, Seen::Silence},
    {"unknown-id", Seen::Answer, Seen::OtherId},
    {"second-hello", Seen::Answer, Seen::Rehello},
};

// A read that fails tells which way the frame was broken.
Seen broken(const Error& e) {
  switch (e.kind()) {
    case ErrorKind::UnexpectedEof: return Seen::Cut;
    default: return Seen::Unreadable;
  }
}

// True when the connection ends before a single byte arrives.
bool nothing_came(int fd) {
  char c = 0;
  return ::recv(fd, &c, 1, MSG_PEEK) == 0;
}

// Sends one request, ends our side (so that a stalling server ends the connection instead of
// leaving us waiting) and reads one frame; when none can be read, what was seen instead.
std::variant<Seen, protocol::Frame> exchange(int fd, const Result<protocol::Frame>& request) {
  if (!request || !protocol::write_frame(fd, request->kind, request->payload)) return Seen::Silence;
  ::shutdown(fd, SHUT_WR);
  if (nothing_came(fd)) return Seen::Silence;
  auto frame = protocol::read_frame(fd);
  if (!frame) return broken(frame.error());
  return std::move(*frame);
}

Seen pane_outcome(const fs::path& dir) {
  auto fd = connect_to(dir / "daemon.sock");
  if (!fd) return Seen::Silence;
  auto got = exchange(fd->get(), protocol::ClientMsg{protocol::ClientMsg::Version{}}.to_frame());
  auto* frame = std::get_if<protocol::Frame>(&got);
  if (!frame) return std::get<Seen>(got);
  auto msg = protocol::DaemonMsg::from_frame(frame->kind, std::move(frame->payload));
  if (!msg) return Seen::Undecodable;
  return holds_alternative<protocol::DaemonMsg::Version>(msg->msg) ? Seen::Answer : Seen::OtherKind;
}

Seen control_outcome(const fs::path& dir) {
  auto c = ControlConn::open(dir);
  if (!c) return Seen::Silence;
  const std::uint64_t id = 1;
  auto got = exchange(c->fd(), ctl::ControlClientMsg{ctl::ControlClientMsg::Request{id, ctl::request::Status{}}}.to_frame());
  auto* frame = std::get_if<protocol::Frame>(&got);
  if (!frame) return std::get<Seen>(got);
  auto msg = ctl::ControlServerMsg::from_frame(frame->kind, std::move(frame->payload));
  if (!msg) return Seen::Undecodable;
  auto* r = std::get_if<ctl::ControlServerMsg::Response>(&msg->msg);
  if (!r) return Seen::OtherKind;
  if (r->req_id != id) return Seen::OtherId;
  auto* ok = std::get_if<ctl::ReplyOk>(&r->reply);
  if (!ok || ok->index() != ctl::ReplyOk::Status) return Seen::OtherKind;
  auto next = c->recv();
  if (next && std::holds_alternative<ctl::ControlServerMsg::HelloOk>(next->msg)) return Seen::Rehello;
  return Seen::Answer;
}

class Faults : public ::testing::TestWithParam<Mode> {};

TEST_P(Faults, MisbehaveAsTheModeSays) {
  ScratchDir dir;
  auto server = ServerProcess::start(dir.path(), {std::string("WEXO_STANDIN_FAULT=") + GetParam().name});
  ASSERT_TRUE(server.wait_ready());
  EXPECT_EQ(pane_outcome(dir.path()), GetParam().pane);
  EXPECT_EQ(control_outcome(dir.path()), GetParam().control);
}

INSTANTIATE_TEST_SUITE_P(Modes, Faults, ::testing::ValuesIn(kModes), [](const auto& info) {
  std::string n = info.param.name;
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
});

}  // namespace
}  // namespace wexo::standin::testing
