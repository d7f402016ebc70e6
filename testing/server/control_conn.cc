// One control connection: the hello, then requests answered by id, cancels, and the events
// that every connected client is pushed.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "agents.h"
#include "base/log.h"
#include "control_drip.h"
#include "host_requests.h"
#include "layout.h"
#include "links.h"
#include "panes.h"
#include "protocol/control/control_frame.h"
#include "server.h"
#include "settings/config_dir.h"
#include "test_hooks.h"

namespace wexo::standin {
namespace {

namespace ctl = protocol::control;
namespace rq = protocol::control::request;
using ctl::ControlClientMsg;
using ctl::ControlServerMsg;

// How this server orders its control answers, for tests of clients that share one connection
// among many calls:
//   WEXO_STANDIN_STALL=Name[,Name...]  requests of these kinds (Status, ReadFile, ...) are read
//                                      and never answered; their arrival and their cancel are
//                                      logged
//   WEXO_STANDIN_REORDER=N             answers are held until N are waiting, then sent newest
//                                      first, each followed by the events its request caused
struct Ordering {
  std::set<std::string, std::less<>> stalled;
  std::size_t batch = 0;  // 0: every answer goes out at once
};

const Ordering& ordering() {
  static const Ordering o = [] {
    Ordering o;
    if (const char* v = std::getenv("WEXO_STANDIN_STALL")) {
      std::string_view rest = v;
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (auto name = rest.substr(0, comma); !name.empty()) o.stalled.emplace(name);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    }
    if (const char* v = std::getenv("WEXO_STANDIN_REORDER")) {
      std::string_view text = v;
      std::from_chars(text.data(), text.data() + text.size(), o.batch);
    }
    return o;
  }();
  return o;
}

// Request kinds this server answers badly on purpose, for tests of the clients' checks. The file
// "standin-bad-answers" in the configuration directory, read at every request so that a test
// can lay out its workspaces first, holds lines of the form
//   wrong Name         requests of this kind (TabCreate, GuiOpen, ...) are answered with Pong
//   routes Name        they are answered with the list of machine links (links.h), however long
//   refuse Name [TEXT] they are refused with a server error, before anything changes, whose text
//                      is the rest of the line when there is one
std::optional<ctl::ControlReply> answered_badly(const ctl::ControlRequest& request) {
  const auto dir = settings::config_dir();
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / "standin-bad-answers");
  std::string how, name, rest;
  while (in >> how >> name) {
    rest.clear();
    std::getline(in, rest);
    if (name != request.name()) continue;
    if (how == "wrong") return pong();
    if (how == "routes") return ctl::ControlReply{ctl::ReplyOk{links::routes()}};
    if (how == "refuse")
      return ctl::ControlReply{ctl::WireError{
          ctl::WireErrorKind::Other,
          rest.size() > 1 ? rest.substr(1) : fmt::format("{} refused for this test", request.name())}};
  }
  return std::nullopt;
}

// The snapshot also lists the panes a test said run agents.
void add_watched_panes(ctl::ControlReply& reply) {
  auto* okay = std::get_if<ctl::ReplyOk>(&reply);
  auto* tree = okay != nullptr ? get_if<ctl::ReplyOk::MachineTree>(okay) : nullptr;
  if (tree == nullptr) return;
  for (auto& record : agents::panes()) (**tree).panes.push_back(std::move(record));
}

struct Client {
  std::shared_ptr<Peer> peer;
  bool gui = false;
};

struct Clients {
  std::mutex mu;
  std::vector<Client> all;
};

Clients& clients() {
  static Clients c;
  return c;
}

Result<void> send_msg(Peer& peer, const ControlServerMsg& msg) {
  auto frame = WEXO_TRY(msg.to_frame());
  return peer.send(frame.kind, frame.payload);
}

void broadcast(const ctl::ControlEvent& event, bool gui_only = false) {
  std::vector<Client> to;
  {
    std::lock_guard lock(clients().mu);
    to = clients().all;
  }
  for (const auto& c : to) {
    if (gui_only && !c.gui) continue;
    if (!send_msg(*c.peer, ControlServerMsg{ControlServerMsg::Event{event}})) c.peer->hang_up();
  }
}

bool any_gui() {
  std::lock_guard lock(clients().mu);
  return std::ranges::any_of(clients().all, [](const Client& c) { return c.gui && !c.peer->gone(); });
}

bool open_in_gui(const ctl::event::GuiOpen& open) {
  if (!any_gui()) return false;
  broadcast(ctl::ControlEvent{open}, true);
  return true;
}

class ControlConnection {
 public:
  explicit ControlConnection(UniqueFd fd) : peer_(std::make_shared<Peer>(std::move(fd))) {}

  ~ControlConnection() {
    std::lock_guard lock(clients().mu);
    std::erase_if(clients().all, [&](const Client& c) { return c.peer == peer_; });
  }

  void run() {
    if (!handshake()) return;
    protocol::Frame frame;
    while (!peer_->gone()) {
      if (!protocol::read_frame_into(peer_->fd(), frame)) return;
      if (!serve(frame)) return;
    }
  }

 private:
  // A request's answer and the events its request caused (they reach every client).
  struct Answer {
    std::uint64_t id;
    ctl::ControlReply reply;
    std::vector<ctl::ControlEvent> events;
  };

  bool handshake() {
    auto frame = protocol::read_frame(peer_->fd());
    if (!frame) return false;
    auto msg = ControlClientMsg::from_frame(frame->kind, std::move(frame->payload));
    auto* hello = msg ? std::get_if<ControlClientMsg::Hello>(&msg->msg) : nullptr;
    if (!hello) {
      log::warn(kLogTarget, "control connection did not open with HELLO; closing it");
      return false;
    }
    hello_ = hello->hello;
    if (hello_.control_version != ctl::kControlVersion)
      log::warn(kLogTarget, "control client speaks v{}, this server v{}", hello_.control_version, ctl::kControlVersion);
    ctl::ControlHelloOk ok;
    ok.control_version = dialect_var("WEXO_STANDIN_CONTROL").value_or(ctl::kControlVersion);
    ok.protocol_version = dialect_var("WEXO_STANDIN_PROTOCOL").value_or(kPaneProtocol);
    ok.build = std::string(kBuild);
    ok.separator = ctl::Separator{U'/'};
    const char* home = std::getenv("HOME");
    ok.home = home ? home : "/";
    ok.instance = instance();
    hello_ok_ = ok;
    drip_ = control_drip::current();
    if (!send_msg(*peer_, ControlServerMsg{ControlServerMsg::HelloOk{ok}})) return false;
    std::lock_guard lock(clients().mu);
    clients().all.push_back({peer_, hello_.gui});
    return true;
  }

  bool serve(protocol::Frame& frame) {
    const std::uint8_t kind = frame.kind;
    if (auto answered = serve_test_request(frame)) return *answered;
    // A copy: the body is read again below when the message cannot be decoded.
    auto msg = ControlClientMsg::from_frame(kind, frame.payload);
    if (!msg) {
      // A body whose id can still be read gets its answer; anything else ends the connection.
      auto body = ctl::decode_body(frame.payload);
      log::warn(kLogTarget, "unreadable control frame of kind {}: {}", kind, msg.error().to_string());
      if (kind == ctl::HELLO || !body || body->req_id == 0) return false;
      return reply(body->req_id, wire_error(ctl::WireErrorKind::InvalidInput, msg.error().to_string()), {});
    }
    struct Visitor {
      ControlConnection& c;
      bool operator()(const ControlClientMsg::Hello&) {
        log::warn(kLogTarget, "control client sent a second HELLO; closing the connection");
        return false;
      }
      bool operator()(const ControlClientMsg::Request& r) { return c.call(r.req_id, r.request, {}); }
      bool operator()(const ControlClientMsg::RequestBlob& r) { return c.call(r.req_id, r.request, r.blob); }
      bool operator()(const ControlClientMsg::Cancel& r) { return c.cancel(r.req_id); }
    };
    return std::visit(Visitor{*this}, msg->msg);
  }

  bool call(std::uint64_t id, const ctl::ControlRequest& request, const std::string& blob) {
    if (ordering().stalled.contains(request.name())) {
      log::info(kLogTarget, "request {} stalled", id);
      stalled_.insert(id);
      return true;
    }
    Answer answer{id, {}, {}};
    const Caller caller{hello_.client_token, hello_.client_hostname};
    if (auto bad = answered_badly(request)) {
      answer.reply = std::move(*bad);
    } else if (auto layout = apply_layout(request, caller, panes::record)) {
      log::info(kLogTarget, "layout request {}", printable_json(request));
      answer.reply = std::move(layout->reply);
      answer.events = std::move(layout->events);
      add_watched_panes(answer.reply);
    } else if (auto r = serve_host_request(request, blob, open_in_gui)) {
      answer.reply = std::move(*r);
    } else {
      answer.reply = wire_error(ctl::WireErrorKind::Other,
                                fmt::format("this server does not serve {} requests", request.name()));
    }
    if (auto shape = test_hooks::shape_of(request.name())) {
      if (!send_shaped(id, *shape)) return false;
      if (shape->as == test_hooks::Shape::As::Reply) {
        for (const auto& e : answer.events) broadcast(e);
        return true;
      }
    }
    if (ordering().batch == 0) return answer_now(std::move(answer));
    held_.push_back(std::move(answer));
    if (held_.size() < ordering().batch) return true;
    std::vector<Answer> batch = std::exchange(held_, {});
    for (auto it = batch.rbegin(); it != batch.rend(); ++it)
      if (!answer_now(std::move(*it))) return false;
    return true;
  }

  // A test-only request (test_hooks.h): whether the connection goes on, or none when the frame
  // holds no such request.
  std::optional<bool> serve_test_request(const protocol::Frame& frame) {
    if (frame.kind != ctl::CONTROL_REQUEST) return std::nullopt;
    auto body = ctl::decode_body(frame.payload);
    if (!body || body->req_id == 0 || body->json.find("\"standin_test\"") == std::string_view::npos) return std::nullopt;
    auto push_others = [&](const ctl::ControlEvent& event, std::size_t count) {
      auto encoded = ControlServerMsg{ControlServerMsg::Event{event}}.to_frame();
      if (!encoded) return;
      std::vector<Client> to;
      {
        std::lock_guard lock(clients().mu);
        to = clients().all;
      }
      for (const auto& c : to) {
        if (c.peer == peer_) continue;
        for (std::size_t i = 0; i < count; ++i) {
          if (!c.peer->send(encoded->kind, encoded->payload)) {
            c.peer->hang_up();
            break;
          }
        }
      }
    };
    auto count = [] {
      std::lock_guard lock(clients().mu);
      return static_cast<std::size_t>(std::ranges::count_if(clients().all, [](const Client& c) { return !c.peer->gone(); }));
    };
    auto r = test_hooks::serve(body->json, {push_others, [](const ctl::ControlEvent& e) { broadcast(e); }, count});
    if (!r) return std::nullopt;
    return reply(body->req_id, std::move(*r), {});
  }

  // The frame that a test's shape asks for (test_hooks.h): its text as the JSON of the answer to
  // `id`, of a reply to an id nobody used, or of an event.
  bool send_shaped(std::uint64_t id, const test_hooks::Shape& shape) {
    using As = test_hooks::Shape::As;
    const std::uint64_t to = shape.as == As::Event ? 0 : shape.as == As::Unasked ? id + 1'000'000 : id;
    std::string payload;
    payload.reserve(ctl::kBodyHeader + shape.text->size());
    for (int i = 0; i < 8; ++i) payload.push_back(static_cast<char>(to >> (8 * i)));
    for (int i = 0; i < 4; ++i) payload.push_back(static_cast<char>(shape.text->size() >> (8 * i)));
    payload += *shape.text;
    return peer_->send(shape.as == As::Event ? ctl::CONTROL_EVENT : ctl::CONTROL_RESPONSE, payload).has_value();
  }

  bool answer_now(Answer answer) {
    const bool sent = reply(answer.id, std::move(answer.reply), {});
    for (const auto& e : answer.events) broadcast(e);
    return sent;
  }

  // Only a stalled request can still be stopped; an answer held for its batch is made already
  // and goes out with the batch, so the client sees a reply after its cancel.
  bool cancel(std::uint64_t id) {
    if (stalled_.erase(id) > 0)
      log::info(kLogTarget, "request {} cancelled before its answer", id);
    else
      log::debug(kLogTarget, "cancel of request {} came after its answer", id);
    return true;
  }

  bool reply(std::uint64_t id, ctl::ControlReply r, std::string blob) {
    ControlServerMsg msg = blob.empty() ? ControlServerMsg{ControlServerMsg::Response{id, std::move(r)}}
                                        : ControlServerMsg{ControlServerMsg::ResponseBlob{id, std::move(r), std::move(blob)}};
    if (fault() == Fault::UnknownId) std::visit([](auto& m) { set_id(m, m_id(m) + 1'000'000); }, msg.msg);
    auto frame = msg.to_frame();
    if (!frame) {
      log::error(kLogTarget, "could not encode the answer to request {}: {}", id, frame.error().to_string());
      return reply(id, wire_error(ctl::WireErrorKind::Other, frame.error().to_string()), {});
    }
    if (fault() == Fault::WrongKind) {
      auto wrong = ControlServerMsg{ControlServerMsg::Response{id, pong()}}.to_frame();
      if (wrong) frame = std::move(wrong);
    }
    if (drip_) {
      control_drip::drip(*peer_, *drip_, id, frame->kind, frame->payload);
      return false;
    }
    if (commit_reply_fault(*peer_, frame->kind, frame->payload)) return !peer_->gone();
    if (!peer_->send(frame->kind, frame->payload)) return false;
    if (fault() == Fault::SecondHello) (void)send_msg(*peer_, ControlServerMsg{ControlServerMsg::HelloOk{hello_ok_}});
    return true;
  }

  template <class M>
  static std::uint64_t m_id(const M& m) {
    if constexpr (requires { m.req_id; }) return m.req_id; else return 0;
  }
  template <class M>
  static void set_id(M& m, std::uint64_t id) {
    if constexpr (requires { m.req_id; }) m.req_id = id;
  }

  std::shared_ptr<Peer> peer_;
  ctl::ControlHello hello_;
  ctl::ControlHelloOk hello_ok_;
  std::optional<control_drip::Drip> drip_;  // the drip fault, as it was at the handshake
  std::set<std::uint64_t> stalled_;  // requests never to be answered
  std::vector<Answer> held_;         // answers waiting for their batch to fill
};

}  // namespace

void announce_pane_exit(std::uint64_t pane, std::optional<std::int32_t> code) {
  broadcast(ctl::ControlEvent{ctl::event::PaneExited{pane, code}});
}

void serve_control(UniqueFd fd) { ControlConnection(std::move(fd)).run(); }

}  // namespace wexo::standin
