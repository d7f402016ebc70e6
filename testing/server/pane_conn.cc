// One pane-protocol connection: requests in, answers and pane streams out. A connection that
// spawns, attaches or observes a pane stays bound to it: raw input and resizes then go there.
#include <chrono>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "base/log.h"
#include "handoff.h"
#include "links.h"
#include "panes.h"
#include "protocol/pane/client_msg.h"
#include "protocol/pane/daemon_msg.h"
#include "protocol/frame.h"
#include "protocol/pane/procs.h"
#include "protocol/route/route.h"
#include "server.h"
#include "test_hooks.h"
#include "pane_faults.h"

namespace wexo::standin {
namespace {

using protocol::ClientMsg;
using protocol::DaemonMsg;
using records::WinSize;

class PaneConnection {
 public:
  explicit PaneConnection(UniqueFd fd) : peer_(std::make_shared<Peer>(std::move(fd))) {}

  ~PaneConnection() {
    if (bound_) panes::unfollow(*bound_, peer_.get());
  }

  void run() {
    protocol::Frame frame;
    while (!peer_->gone()) {
      if (pane_faults::deaf(*peer_)) return;
      if (!protocol::read_frame_into(peer_->fd(), frame)) return;
      if (!serve(frame)) return;
    }
  }

 private:
  // False when the connection is to end.
  bool serve(protocol::Frame& f) {
    // A route request belongs to the link relay, not to the pane messages.
    if (f.kind == protocol::ROUTE_REQUEST) {
      links::serve_route(*peer_, f.payload);
      return false;
    }
    auto msg = ClientMsg::from_frame(f.kind, std::move(f.payload));
    if (!msg) return refuse(msg.error());
    return visit([&](auto& m) { return handle(m, f.kind); }, msg->msg);
  }

  bool handle(ClientMsg::Spawn& m, std::uint8_t) {
    protocol::OwnedSpawn& s = m.spawn;
    return spawn(panes::SpawnArgs{std::move(s.cwd), s.size, std::move(s.shell), std::move(s.owner),
                                  std::move(s.workspace)});
  }
  bool handle(ClientMsg::Attach& m, std::uint8_t) { return bind(m.pane_id, m.size); }
  // An observer only watches: the pane keeps the size its attached clients gave it.
  bool handle(ClientMsg::Observe& m, std::uint8_t) { return bind(m.pane_id, std::nullopt); }
  bool handle(ClientMsg::Input& m, std::uint8_t) {
    if (!bound_) return refuse("no pane is bound to this connection");
    if (auto r = panes::write_input(*bound_, m.bytes); !r) return refuse(r.error());
    return true;
  }
  bool handle(ClientMsg::Resize& m, std::uint8_t) {
    if (!bound_) return refuse("no pane is bound to this connection");
    if (auto r = panes::resize(*bound_, m.size); !r) return refuse(r.error());
    return true;
  }
  bool handle(ClientMsg::Detach&, std::uint8_t) { return false; }
  bool handle(ClientMsg::Kill& m, std::uint8_t) {
    if (auto r = panes::kill(m.pane_id); !r) return refuse(r.error());
    return true;
  }
  bool handle(ClientMsg::List&, std::uint8_t) { return answer({DaemonMsg::PaneList{panes::list()}}, "List"); }
  bool handle(ClientMsg::Shutdown&, std::uint8_t) {
    log::info(kLogTarget, "shutdown requested over the pane socket");
    request_shutdown();
    // The connection stays open until the server goes, so the client can watch it go.
    return true;
  }
  bool handle(ClientMsg::Version&, std::uint8_t) {
    return answer({DaemonMsg::Version{records::DaemonVersion{kPaneProtocol, std::string(kBuild), handoff::features(), instance()}}},
                  "Version");
  }
  bool handle(ClientMsg::QueryProcs& m, std::uint8_t) {
    if (test_hooks::ends_at_procs(m.pane_id)) {
      (void)panes::kill(m.pane_id);
      // A killed pane goes within seconds (its group is sent SIGKILL after 3 s).
      for (int i = 0; i < 2000 && panes::record(m.pane_id); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto report = panes::procs(m.pane_id);
    if (!report) return refuse(report.error());
    test_hooks::patch_procs(m.pane_id, *report);
    return answer({DaemonMsg::Procs{std::move(*report)}}, "QueryProcs");
  }
  bool handle(ClientMsg::SendInput& m, std::uint8_t) {
    if (auto r = panes::write_input(m.pane_id, m.bytes); !r) return refuse(r.error());
    return answer({DaemonMsg::InputAck{m.pane_id}});
  }
  bool handle(ClientMsg::Handoff& m, std::uint8_t) {
    if (auto r = handoff::accept(m.path); !r) return refuse(r.error());
    // Taken: the connection ends unanswered, which the client counts as taken.
    return false;
  }
  bool handle(auto&, std::uint8_t kind) {
    return refuse(fmt::format("this server does not serve pane requests of kind {}", kind));
  }

  bool spawn(const panes::SpawnArgs& args) {
    if (bound_) return refuse("this connection already follows a pane");
    auto id = panes::spawn(args, peer_, [&](std::uint64_t id) {
      if (!answer({DaemonMsg::Spawned{id}})) peer_->hang_up();
    });
    if (!id) return refuse(id.error());
    bound_ = *id;
    return !peer_->gone();
  }

  bool bind(std::uint64_t id, std::optional<WinSize> size) {
    if (bound_) return refuse("this connection already follows a pane");
    if (auto r = panes::follow(id, peer_, size, true); !r) return refuse(r.error());
    bound_ = id;
    return true;
  }

  // The answer to the request named `asked`; a test's shape (test_hooks.h) may replace its JSON.
  bool answer(const DaemonMsg& msg, std::string_view asked = {}) {
    // A size report is a real message of this protocol, but never the answer to a request.
    if (fault() == Fault::WrongKind) return panes::send(*peer_, {DaemonMsg::Size{WinSize{}}}).has_value();
    protocol::Frame frame = msg.to_frame();
    // Pane requests take a shape only in place of their answer.
    const auto shape = asked.empty() ? std::nullopt : test_hooks::shape_of(asked);
    if (shape && shape->as == test_hooks::Shape::As::Reply) frame.payload = *shape->text;
    if (pane_faults::took(*peer_, frame) || commit_reply_fault(*peer_, frame.kind, frame.payload))
      return !peer_->gone();
    return peer_->send(frame.kind, frame.payload).has_value();
  }

  bool refuse(std::string_view message) {
    log::info(kLogTarget, "pane request refused: {}", message);
    return panes::send(*peer_, {DaemonMsg::Error{std::string(message)}}).has_value();
  }
  bool refuse(const Error& e) { return refuse(e.to_string()); }

  std::shared_ptr<Peer> peer_;
  std::optional<std::uint64_t> bound_;
};

}  // namespace

void serve_pane(UniqueFd fd) { PaneConnection(std::move(fd)).run(); }

}  // namespace wexo::standin
