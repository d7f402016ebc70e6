// One pane-protocol connection: requests in, answers and pane streams out. A connection that
// spawns, attaches or observes a pane stays bound to it: raw input and resizes then go there.
#include <signal.h>

#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "json/path_codec.h"
#include "handoff.h"
#include "links.h"
#include "pane_wire.h"
#include "protocol/route.h"
#include "panes.h"
#include "protocol/client_msg.h"
#include "protocol/frame.h"
#include "protocol/procs.h"
#include "server.h"

namespace wexo::standin {
namespace {

namespace fs = std::filesystem;
using daemon::WinSize;
using OptPath = std::optional<fs::path>;

class PaneConnection {
 public:
  explicit PaneConnection(UniqueFd fd) : peer_(std::make_shared<Peer>(std::move(fd))) {}

  ~PaneConnection() {
    if (bound_) panes::unfollow(*bound_, peer_.get());
  }

  void run() {
    daemon::Frame frame;
    while (!peer_->gone()) {
      if (!daemon::read_frame_into(peer_->fd(), frame)) return;
      if (!serve(frame)) return;
    }
  }

 private:
  // False when the connection is to end.
  bool serve(const daemon::Frame& f) {
    switch (f.kind) {
      case wire::SPAWN: return spawn_from(json::from_str<std::tuple<OptPath, WinSize>>(f.payload), [](auto t) {
          return panes::SpawnArgs{std::get<0>(t), std::get<1>(t), std::nullopt, std::nullopt, std::nullopt};
        });
      case wire::SPAWN_SHELL:
        return spawn_from(
            json::from_str<std::tuple<OptPath, WinSize, std::optional<daemon::ShellSpec>>>(f.payload), [](auto t) {
              return panes::SpawnArgs{std::get<0>(t), std::get<1>(t), std::get<2>(t), std::nullopt, std::nullopt};
            });
      case wire::SPAWN_OWNED:
        return spawn_from(json::from_str<daemon::OwnedSpawn>(f.payload), [](daemon::OwnedSpawn s) {
          return panes::SpawnArgs{s.cwd, s.size, s.shell, s.owner, s.workspace};
        });
      case wire::ATTACH: {
        auto req = json::from_str<std::tuple<std::uint64_t, WinSize, bool>>(f.payload);
        if (!req) return refuse(req.error());
        return bind(std::get<0>(*req), std::get<1>(*req));
      }
      case wire::OBSERVE: {
        auto req = json::from_str<std::tuple<std::uint64_t, WinSize>>(f.payload);
        if (!req) return refuse(req.error());
        return bind(std::get<0>(*req), std::get<1>(*req));
      }
      case wire::INPUT:
        if (!bound_) return refuse("no pane is bound to this connection");
        if (auto r = panes::write_input(*bound_, f.payload); !r) return refuse(r.error());
        return true;
      case wire::RESIZE: {
        if (!bound_) return refuse("no pane is bound to this connection");
        auto size = json::from_str<WinSize>(f.payload);
        if (!size) return refuse(size.error());
        if (auto r = panes::resize(*bound_, *size); !r) return refuse(r.error());
        return true;
      }
      case wire::DETACH: return false;
      case wire::KILL: {
        auto id = daemon::from_json(f.payload);
        if (!id) return refuse(id.error());
        if (auto r = panes::kill(*id); !r) return refuse(r.error());
        return true;
      }
      case wire::LIST: return answer(wire::PANE_LIST, wire::payload(panes::list()));
      case wire::SHUTDOWN:
        log::info(kLogTarget, "shutdown requested over the pane socket");
        request_shutdown();
        // The connection stays open until the server goes, so the client can watch it go.
        return true;
      case wire::VERSION:
        return answer(wire::VERSION_INFO, wire::payload(daemon::DaemonVersion{kPaneProtocol, std::string(kBuild),
                                                                                handoff::features(), instance()}));
      case wire::QUERY_PROCS: {
        auto id = daemon::from_json(f.payload);
        if (!id) return refuse(id.error());
        auto report = panes::procs(*id);
        if (!report) return refuse(report.error());
        return answer(wire::PROCS, wire::payload(*report));
      }
      case wire::SEND_INPUT: {
        auto req = json::from_str<std::tuple<std::uint64_t, std::vector<std::uint8_t>>>(f.payload);
        if (!req) return refuse(req.error());
        const auto& bytes = std::get<1>(*req);
        auto r = panes::write_input(std::get<0>(*req), std::string(bytes.begin(), bytes.end()));
        if (!r) return refuse(r.error());
        return answer(wire::INPUT_ACK, wire::payload(std::get<0>(*req)));
      }
      case wire::HANDOFF: {
        auto exe = json::from_str<std::string>(f.payload);
        if (!exe) return refuse(exe.error());
        if (!handoff::accept(*exe)) return refuse("this server cannot restart in place");
        return false;
      }
      case daemon::ROUTE_REQUEST: links::serve_route(*peer_, f.payload); return false;
      default: return refuse(fmt::format("this server does not serve pane requests of kind {}", f.kind));
    }
  }

  template <class T, class Make>
  bool spawn_from(Result<T> req, Make make) {
    if (!req) return refuse(req.error());
    if (bound_) return refuse("this connection already follows a pane");
    auto id = panes::spawn(make(std::move(*req)), peer_, [&](std::uint64_t id) {
      if (!answer(wire::SPAWNED, wire::payload(id))) peer_->hang_up();
    });
    if (!id) return refuse(id.error());
    bound_ = *id;
    return !peer_->gone();
  }

  bool bind(std::uint64_t id, WinSize size) {
    if (bound_) return refuse("this connection already follows a pane");
    if (auto r = panes::follow(id, peer_, size, true); !r) return refuse(r.error());
    bound_ = id;
    return true;
  }

  bool answer(std::uint8_t kind, std::string_view payload) {
    // A size report is a real message of this protocol, but never the answer to a request.
    if (fault() == Fault::WrongKind) return peer_->send(wire::SIZE, wire::payload(WinSize{})).has_value();
    if (commit_reply_fault(*peer_, kind, payload)) return !peer_->gone();
    return peer_->send(kind, payload).has_value();
  }

  bool refuse(std::string_view message) {
    log::info(kLogTarget, "pane request refused: {}", message);
    return peer_->send(wire::ERROR, wire::payload(std::string(message))).has_value();
  }
  bool refuse(const Error& e) { return refuse(e.to_string()); }

  std::shared_ptr<Peer> peer_;
  std::optional<std::uint64_t> bound_;
};

}  // namespace

void serve_pane(UniqueFd fd) { PaneConnection(std::move(fd)).run(); }

}  // namespace wexo::standin
