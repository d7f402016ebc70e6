/*
 * Answers the test-only control requests and keeps what they set until other request paths ask for
 * it. A request enters through serve, which picks a handler by its first key; most handlers check
 * the whole value and then write into one process-wide State. The functions from agent_states down
 * read that State later, and leave their argument alone or return nothing when no test has set
 * anything. One mutex guards all of it and is released before events go out to clients.
 */
#include "test_hooks.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "base/log.h"
#include "control_drip.h"
#include "json/codec.h"
#include "json/reader.h"
#include "protocol/control/control_event.h"
#include "protocol/control/control_reply.h"
#include "protocol/pane/procs.h"
#include "pane_faults.h"
#include "records/winsize.h"
#include "server.h"

namespace wexo::standin::test_hooks {
namespace {

namespace ctl = protocol::control;

// Pane ids are stored as given, with no check that such a pane exists, so a test may set something
// before its pane starts.
struct State {
  std::mutex mu;
  std::vector<ctl::PaneAgentState> agents;
  // Never holds an empty object: patch erases the entry instead.
  std::map<std::uint64_t, json::Object> procs_patches;
  // A set, so asking twice before the pane's next process request still ends it once.
  std::set<std::uint64_t> ending;  // "end_at_procs"
  std::map<std::uint64_t, records::WinSize> sizes;
  // The transparent comparison lets shape_of look up a string_view without building a string.
  std::map<std::string, Shape, std::less<>> shapes;
  std::uint64_t agent_polls = 0;
};

State& state() {
  static State s;
  return s;
}

ctl::ControlReply refused(std::string msg) {
  return ctl::ControlReply{ctl::WireError{ctl::WireErrorKind::InvalidInput, "standin_test: " + std::move(msg)}};
}
ctl::ControlReply done() { return ctl::ControlReply{ctl::ReplyOk{ctl::reply::Unit{}}}; }

ctl::ControlReply number(std::uint64_t n) {
  return ctl::ControlReply{ctl::ReplyOk{std::in_place_index<ctl::ReplyOk::WatchId>, n}};
}

// The entry is stored before the event goes out, so a client that polls on receiving the event
// already finds the new state. The inner block ends the lock first: the mutex is not recursive,
// and a broadcast that led back into this State would deadlock.
ctl::ControlReply set_agent(const json::Value& v, const Connections& conns) {
  auto entry = json::from_value<ctl::PaneAgentState>(v);
  if (!entry) return refused(entry.error().to_string());
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto it = std::ranges::find_if(s.agents, [&](const auto& a) { return a.pane_id == entry->pane_id; });
    // Overwriting in place keeps the pane's position, and so the order in which entries were first
    // set.
    if (it != s.agents.end()) {
      *it = *entry;
    } else {
      s.agents.push_back(*entry);
    }
  }
  conns.broadcast(ctl::ControlEvent{ctl::event::AgentStatus{entry->pane_id, json::CompactValue(json::to_value(entry->state))}});
  return done();
}

// Clearing a pane that has no entry also succeeds, and no event is sent.
ctl::ControlReply clear_agent(const json::Value& v) {
  auto pane = v.as_u64();
  if (!pane) return refused("clear_agent takes a pane id");
  State& s = state();
  std::lock_guard lock(s.mu);
  std::erase_if(s.agents, [&](const auto& a) { return a.pane_id == *pane; });
  return done();
}

ctl::ControlReply push(const json::Value& v, const json::Value* count, const Connections& conns) {
  auto event = json::from_value<ctl::ControlEvent>(v);
  if (!event) return refused(event.error().to_string());
  std::size_t n = 1;
  if (count != nullptr) {
    auto c = count->as_u64();
    if (!c) return refused("count takes a number");
    n = static_cast<std::size_t>(*c);
  }
  conns.push_others(*event, n);
  return done();
}

// Nothing is stored until every key has passed, so a refused request leaves the earlier patch in
// force. An accepted one replaces that patch whole: "procs" followed by a request with only
// "ports" leaves just "ports" patched.
ctl::ControlReply patch(const json::Value& v) {
  const json::Object* o = v.as_object();
  const json::Value* id = o ? o->find("pane_id") : nullptr;
  if (id == nullptr || !id->as_u64()) return refused("procs takes an object with a pane_id");
  json::Object parts;
  for (const auto& [key, value] : *o) {
    if (key == "pane_id") continue;
    if (key != "procs" && key != "ports" && key != "probe" && key != "context")
      return refused(fmt::format("procs has no part {}", key));
    parts.insert(key, value);
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  if (parts.empty()) {
    s.procs_patches.erase(*id->as_u64());
  } else {
    s.procs_patches[*id->as_u64()] = std::move(parts);
  }
  return done();
}

ctl::ControlReply set_size(const json::Value& v) {
  const json::Object* o = v.as_object();
  // None when the key is missing, is no such number or exceeds `most`; the limit of 65535 is what
  // makes the narrowing to 16 bits below lossless.
  auto number = [&](std::string_view key, std::uint64_t most) -> std::optional<std::uint64_t> {
    const json::Value* n = o ? o->find(key) : nullptr;
    if (n == nullptr || !n->as_u64() || *n->as_u64() > most) return std::nullopt;
    return n->as_u64();
  };
  const auto id = number("pane_id", std::numeric_limits<std::uint64_t>::max());
  const auto cols = number("cols", 65535), rows = number("rows", 65535);
  if (!id || !cols || !rows) return refused("size takes an object with a pane_id, and cols and rows up to 65535");
  State& s = state();
  std::lock_guard lock(s.mu);
  s.sizes[*id] = {static_cast<std::uint16_t>(*cols), static_cast<std::uint16_t>(*rows), 8, 16};
  return done();
}

ctl::ControlReply set_shape(const json::Value& v) {
  const json::Object* o = v.as_object();
  const json::Value* name = o ? o->find("request") : nullptr;
  if (name == nullptr || !name->as_string()) return refused("shape takes an object with a request name");
  State& s = state();
  // The name was found, so a single member means the request holds nothing else and ends the
  // shape.
  if (o->size() == 1) {
    std::lock_guard lock(s.mu);
    s.shapes.erase(std::string(*name->as_string()));
    return done();
  }
  // An absent text counts as empty, while one that is not a string gives none and is refused
  // below.
  auto text_of = [&](std::string_view key) -> std::optional<std::string_view> {
    const json::Value* t = o->find(key);
    if (t == nullptr) return std::string_view();
    return t->as_string();
  };
  const auto head = text_of("head"), item = text_of("item"), tail = text_of("tail");
  const json::Value* count = o->find("count");
  const auto n = count == nullptr ? std::optional<std::uint64_t>(0) : count->as_u64();
  if (!head || !item || !tail || !n) return refused("shape takes texts head, item and tail, and a number count");
  Shape shape;
  if (const json::Value* how = o->find("as")) {
    const auto as = how->as_string();
    if (as == "unasked") {
      shape.as = Shape::As::Unasked;
    } else if (as == "event") {
      shape.as = Shape::As::Event;
    } else if (as != "reply") {
      // Reached also when "as" is not a string, since an empty optional differs from "reply".
      return refused("shape's \"as\" is \"reply\", \"unasked\" or \"event\"");
    }
  }
  std::string text;
  // Counts one comma per item, one more than is used: head "[", item "{}", count 3 and tail "]"
  // reserve 11 bytes for the 10 of "[{},{},{}]". A count of 0 gives head and tail alone.
  text.reserve(head->size() + *n * (item->size() + 1) + tail->size());
  text += *head;
  for (std::uint64_t i = 0; i < *n; ++i) {
    if (i > 0) text += ',';
    text += *item;
  }
  text += *tail;
  shape.text = std::make_shared<const std::string>(std::move(text));
  std::lock_guard lock(s.mu);
  s.shapes.insert_or_assign(std::string(*name->as_string()), std::move(shape));
  return done();
}

}  // namespace

// None means an ordinary request that the caller should handle itself; once the single key is
// "standin_test", every mistake is answered with a refusal instead.
std::optional<ctl::ControlReply> serve(std::string_view request_json, const Connections& conns) {
  auto parsed = json::parse(request_json);
  if (!parsed) return std::nullopt;
  const json::Object* outer = parsed->as_object();
  if (outer == nullptr || outer->size() != 1 || outer->at_index(0).first != "standin_test") return std::nullopt;
  const json::Object* o = outer->at_index(0).second.as_object();
  if (o == nullptr || o->empty()) return refused("expected an object");
  log::info(kLogTarget, "test request {}", request_json.substr(0, 200));
  // Only the member at index 0 names the request, so an object with "count" there and "push" after
  // it is refused as unknown.
  const auto& [what, value] = o->at_index(0);
  if (what == "agent") return set_agent(value, conns);
  if (what == "clear_agent") return clear_agent(value);
  if (what == "push") return push(value, o->find("count"), conns);
  if (what == "procs") return patch(value);
  if (what == "end_at_procs") {
    auto pane = value.as_u64();
    if (!pane) return refused("end_at_procs takes a pane id");
    std::lock_guard lock(state().mu);
    state().ending.insert(*pane);
    return done();
  }
  if (what == "size") return set_size(value);
  if (what == "shape") return set_shape(value);
  if (what == "clients") return number(conns.count());
  if (what == "pane_faults") {
    if (auto set = pane_faults::set(value); !set) return refused(set.error().to_string());
    return done();
  }
  if (what == "control_drip") {
    if (auto set = control_drip::set(value); !set) return refused(set.error().to_string());
    return done();
  }
  if (what == "agent_polls") {
    std::lock_guard lock(state().mu);
    return number(state().agent_polls);
  }
  return refused(fmt::format("unknown test request {}", what));
}

// Each call raises the number that "agent_polls" reports, so a call for any other purpose would
// make a waiting test go on too early.
std::vector<ctl::PaneAgentState> agent_states() {
  State& s = state();
  std::lock_guard lock(s.mu);
  ++s.agent_polls;
  return s.agents;
}

// Looks and clears in one step under the lock, so of two simultaneous requests for a pane only one
// gets true.
bool ends_at_procs(std::uint64_t pane) {
  std::lock_guard lock(state().mu);
  return state().ending.erase(pane) != 0;
}

// Copies the parts under the lock and does the JSON work after releasing it. The report is turned
// into JSON, patched and decoded again, and is assigned only if that succeeds; otherwise it stays
// as it was.
void patch_procs(std::uint64_t pane, protocol::PaneProcs& report) {
  json::Object parts;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.procs_patches.find(pane);
    if (it == s.procs_patches.end()) return;
    parts = it->second;
  }
  json::Value whole = json::to_value(report);
  json::Object* o = whole.as_object();
  if (o == nullptr) return;
  for (const auto& [key, value] : parts) {
    // A null context removes the key; a null for another part is put in as it is and left to the
    // decoder.
    if (key == "context" && value.is_null()) {
      o->remove("context");
    } else {
      o->insert(key, value);
    }
  }
  auto patched = json::from_value<protocol::PaneProcs>(whole);
  if (!patched) {
    log::warn(kLogTarget, "the test replacement of pane {}'s process report does not decode: {}", pane,
              patched.error().to_string());
    return;
  }
  report = std::move(*patched);
}

// The copy shares the text through its pointer, so a long text is not duplicated, and a caller's
// copy stays valid when a test replaces or ends the shape.
std::optional<Shape> shape_of(std::string_view name) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto it = s.shapes.find(name); it != s.shapes.end()) return it->second;
  return std::nullopt;
}

void patch_size(std::uint64_t pane, records::WinSize& size) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto it = s.sizes.find(pane); it != s.sizes.end()) size = it->second;
}

}  // namespace wexo::standin::test_hooks
