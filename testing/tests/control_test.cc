// The control protocol: the handshake, layout requests that change the server's state, the
// events every client is pushed, and the answers to what the server does not serve.
#include <gtest/gtest.h>

#include <cmath>

#include "standin_support.h"

namespace wexo::standin::testing {
namespace {

namespace ctl = protocol::control;
namespace rq = protocol::control::request;

// Gives each test a fresh scratch directory and a server of its own, so no workspace or pane
// carries over from one test to another.
class Control : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.wait_ready()); }

  // The hostname follows from the token: "a" gives "host-a", the name the attach test expects to
  // be told.
  ctl::ControlHello hello(std::string token) {
    ctl::ControlHello h;
    h.client_token = std::move(token);
    h.client_hostname = "host-" + h.client_token;
    return h;
  }

  ScratchDir dir_;
  // Must stay below dir_: members are initialized in order of declaration, and this one uses the
  // directory's path.
  ServerProcess server_ = ServerProcess::start(dir_.path());
};

model::PaneSeed seed(model::PaneId pane, std::optional<std::string> cwd = std::nullopt) {
  model::PaneSeed s;
  s.pane = pane;
  s.cwd = std::move(cwd);
  return s;
}

// Picks the alternative by its index in ReplyOk. A call that got an answer may still hold a
// WireError, so a true result alone does not show that the request succeeded; use this where
// success is expected.
template <std::size_t I>
auto& ok_as(const ctl::ControlReply& reply) {
  return get<I>(get<ctl::ReplyOk>(reply));
}

TEST_F(Control, HandshakeReportsTheServer) {
  auto c = ControlConn::open(dir_.path(), hello("a"));
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->hello_ok().control_version, ctl::kControlVersion);
  EXPECT_EQ(c->hello_ok().separator.value, U'/');
  EXPECT_FALSE(c->hello_ok().instance.empty());

  auto status = c->call(rq::Status{});
  ASSERT_TRUE(status);
  const auto& s = ok_as<ctl::ReplyOk::Status>(*status);
  EXPECT_EQ(s.pid, static_cast<std::uint32_t>(server_.pid()));
  EXPECT_EQ(s.socket, (dir_.path() / "daemon.sock").string());
  EXPECT_EQ(s.panes, 0u);
}

TEST_F(Control, LayoutRequestsChangeTheMachineAndPushEventsToEveryClient) {
  auto a = ControlConn::open(dir_.path(), hello("a"));
  auto b = ControlConn::open(dir_.path(), hello("b"));
  ASSERT_TRUE(a && b);

  auto created = a->call(rq::WorkspaceCreate{"alpha", std::nullopt});
  ASSERT_TRUE(created);
  const model::Workspace ws = *ok_as<ctl::ReplyOk::WorkspaceTree>(*created);
  EXPECT_EQ(ws.name, "alpha");
  // Takes the creation event off b's stream, so that the four events counted further down start
  // with the rename.
  auto ev = b->next_event();
  ASSERT_TRUE(ev);
  auto* layout = get_if<ctl::event::Layout>(&*ev);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->workspace, ws.id.to_string());
  EXPECT_TRUE(holds_alternative<model::delta::WorkspaceCreated>(*layout->delta));

  ASSERT_TRUE(a->call(rq::WorkspaceRename{ws.id, "beta"}));
  auto tab = a->call(rq::TabCreate{ws.id, std::nullopt, seed(7, "/tmp"), std::nullopt});
  ASSERT_TRUE(tab);
  const records::TabId tab_id = ok_as<ctl::ReplyOk::TabTree>(*tab)->id;
  // Pane 7 keeps the first place and pane 8 takes the second. The ratio 0.25 is exact in binary,
  // so the tree can be compared for equality below without rounding.
  auto split = a->call(rq::PaneSplit{ws.id, 7, model::Axis::Vertical, 0.25f, seed(8), false});
  ASSERT_TRUE(split);

  // Asked by b, although a made the changes: the machine belongs to the server, not to a
  // connection. b has not yet read the events of those changes, so its call must keep any that it
  // meets while waiting for the reply, or the loop below would come up short.
  auto machine = b->call(rq::MachineGet{});
  ASSERT_TRUE(machine);
  const model::Machine& m = *ok_as<ctl::ReplyOk::MachineTree>(*machine);
  ASSERT_EQ(m.workspaces.size(), 1u);
  EXPECT_EQ(m.workspaces[0].name, "beta");
  ASSERT_EQ(m.workspaces[0].tabs.size(), 1u);
  EXPECT_EQ(m.workspaces[0].tabs[0].id, tab_id);
  EXPECT_EQ(m.workspaces[0].tabs[0].root,
            model::PaneNode::split(model::Axis::Vertical, 0.25f, model::PaneNode::leaf(7), model::PaneNode::leaf(8)));
  ASSERT_EQ(m.panes.size(), 2u);
  // This is pane 7, the one seeded with a directory; pane 8 was seeded without one.
  EXPECT_EQ(m.panes[0].cwd, "/tmp");

  // Each change reached the other client, in order.
  std::vector<std::string> kinds;
  // Three requests give four events, because creating the tab also makes it the active one: rename
  // 1, tab 2, split 1.
  for (int i = 0; i < 4; ++i) {
    auto e = b->next_event();
    ASSERT_TRUE(e);
    // The type names are compared with names from the same program, so their spelling, which
    // varies between compilers, does not matter. Collecting them first makes a mismatch print the
    // whole sequence.
    kinds.push_back(visit([](const auto& d) { return std::string(typeid(d).name()); },
                               *get<ctl::event::Layout>(*e).delta));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{typeid(model::delta::WorkspaceRenamed).name(),
                                             typeid(model::delta::TabCreated).name(),
                                             typeid(model::delta::ActiveTabChanged).name(),
                                             typeid(model::delta::TabRestructured).name()}));

  // The reply lists the panes that went. Closing 8 leaves 7 in the tab, so removing the workspace
  // afterwards reports 7 alone.
  auto closed = a->call(rq::PaneClose{ws.id, 8});
  ASSERT_TRUE(closed);
  EXPECT_EQ(ok_as<ctl::ReplyOk::Panes>(*closed), std::vector<std::uint64_t>{8});
  auto removed = a->call(rq::WorkspaceRemove{ws.id});
  ASSERT_TRUE(removed);
  EXPECT_EQ(ok_as<ctl::ReplyOk::Panes>(*removed), std::vector<std::uint64_t>{7});
  auto after = a->call(rq::MachineGet{});
  ASSERT_TRUE(after);
  EXPECT_TRUE(ok_as<ctl::ReplyOk::MachineTree>(*after)->workspaces.empty());
}

TEST_F(Control, AttachTakesAWorkspaceOverAndTellsTheFormerHolder) {
  auto a = ControlConn::open(dir_.path(), hello("a"));
  auto b = ControlConn::open(dir_.path(), hello("b"));
  ASSERT_TRUE(a && b);
  auto created = a->call(rq::WorkspaceCreate{std::nullopt, std::nullopt});
  ASSERT_TRUE(created);
  // Attach takes the id as text, unlike the other workspace requests here, which is why a
  // malformed id can be sent in the refusal cases.
  const std::string id = ok_as<ctl::ReplyOk::WorkspaceTree>(*created)->id.to_string();

  auto first = a->call(rq::WorkspaceAttach{id});
  ASSERT_TRUE(first);
  EXPECT_EQ(ok_as<ctl::ReplyOk::Attached>(*first).took_over_from, std::nullopt);
  auto second = b->call(rq::WorkspaceAttach{id});
  ASSERT_TRUE(second);
  // The former holder is named by the hostname from its hello, not by its token.
  EXPECT_EQ(ok_as<ctl::ReplyOk::Attached>(*second).took_over_from, "host-a");
}

// Requests that fail are answered with a wire error under their own id, never with silence.
struct Refusal {
  const char* name;
  ctl::ControlRequest request;
  ctl::WireErrorKind kind;
};

// Each case runs against a fresh server without workspaces or panes, so a random workspace id and
// pane 999 are sure to be unknown.
const Refusal kRefusals[] = {
    {"unknown_workspace", rq::WorkspaceTree{records::WorkspaceId{Uuid::new_v4()}}, ctl::WireErrorKind::NotFound},
    {"unserved_request", rq::Search{{"/"}, "x", 1, 1, false}, ctl::WireErrorKind::Other},
    {"bad_attach_id", rq::WorkspaceAttach{"not-an-id"}, ctl::WireErrorKind::InvalidInput},
    {"unknown_pane_procs", rq::PaneProcs{999}, ctl::WireErrorKind::NotFound},
};

// Control is already a gtest Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class ControlRefusals : public Control, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ControlRefusals, AreWireErrors) {
  auto c = ControlConn::open(dir_.path(), hello("a"));
  ASSERT_TRUE(c);
  auto reply = c->call(GetParam().request);
  // A refusal is still an answer: the call itself succeeds, and the error is inside the reply.
  ASSERT_TRUE(reply) << reply.error().to_string();
  auto* err = std::get_if<ctl::WireError>(&*reply);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->kind, GetParam().kind);
  EXPECT_FALSE(err->msg.empty());
  // The connection goes on serving.
  auto pong = c->call(rq::Ping{});
  ASSERT_TRUE(pong);
  EXPECT_TRUE(holds_alternative<ctl::reply::Pong>(get<ctl::ReplyOk>(*pong)));
}

// gtest accepts just letters, digits and underscores in these names, so the names in kRefusals
// have to keep to them.
INSTANTIATE_TEST_SUITE_P(Cases, ControlRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Control, ASecondHelloEndsTheConnection) {
  auto c = ControlConn::open(dir_.path(), hello("a"));
  ASSERT_TRUE(c);
  // open() has already exchanged the first hello, so this frame, written straight to the socket,
  // is the second.
  auto f = ctl::ControlClientMsg{ctl::ControlClientMsg::Hello{hello("a")}}.to_frame();
  ASSERT_TRUE(f);
  ASSERT_TRUE(protocol::write_frame(c->fd(), f->kind, f->payload));
  auto next = c->recv();
  ASSERT_FALSE(next);
  // The very next read meets the end of the stream: neither another hello answer nor an error
  // reply comes first.
  EXPECT_EQ(next.error().kind(), ErrorKind::UnexpectedEof);
}

// A ratio that is not a number reaches the wire as null, which no split can take: the request is
// refused under its own id and the connection goes on.
TEST_F(Control, AnUndecodableRequestIsRefusedUnderItsId) {
  auto c = ControlConn::open(dir_.path(), hello("a"));
  ASSERT_TRUE(c);
  const rq::PaneSplit split{records::WorkspaceId{}, 1, model::Axis::Vertical, std::nanf(""), seed(2), false};
  // Built by hand rather than through call(), which returns the reply without its id. Here the id
  // is chosen, 41, and the response can be checked to carry it.
  auto f = ctl::ControlClientMsg{ctl::ControlClientMsg::Request{41, ctl::ControlRequest{split}}}.to_frame();
  ASSERT_TRUE(f);
  ASSERT_TRUE(protocol::write_frame(c->fd(), f->kind, f->payload));
  auto answer = c->recv();
  ASSERT_TRUE(answer) << answer.error().to_string();
  const auto* response = std::get_if<ctl::ControlServerMsg::Response>(&answer->msg);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->req_id, 41u);
  const auto* refusal = std::get_if<ctl::WireError>(&response->reply);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->kind, ctl::WireErrorKind::InvalidInput);
  // Just the arrival of a reply counts here, as proof that the connection outlived the refusal.
  EXPECT_TRUE(c->call(ctl::ControlRequest{rq::Status{}}));
}

}  // namespace
}  // namespace wexo::standin::testing
