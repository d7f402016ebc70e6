/*
 * Turns a client message into one frame, a kind number and its payload, and writes it to a
 * descriptor. Encoding first checks the local paths a message carries, then picks the build
 * overload for its alternative, which fixes both the kind and the payload's form: nothing, raw
 * bytes, a decimal number, one JSON value or a JSON array. The frame is complete before the first
 * byte is written, so a message that can't be encoded leaves the stream as it was.
 */
#include "protocol/client_msg.h"

#include <utility>

#include "json/codec.h"
#include "json/path_codec.h"
#include "json/reader.h"
#include "json/record.h"

namespace wexo::daemon {
namespace {

using M = ClientMsg;

Error bad_path() { return Error(ErrorKind::InvalidData, "path contains invalid UTF-8 characters"); }

bool utf8(const std::filesystem::path& p) { return json::valid_utf8(p.native()); }
// An absent path has nothing to check and passes.
bool utf8(const std::optional<std::filesystem::path>& p) { return !p || utf8(*p); }

Frame empty(uint8_t kind) { return Frame{kind, {}}; }
// The number goes as text: pane 12 gives the two bytes "12".
Frame decimal(uint8_t kind, uint64_t n) { return Frame{kind, std::to_string(n)}; }

// One JSON value as the whole payload.
template <class T>
Frame one(uint8_t kind, const T& v) {
  return Frame{kind, json::to_string(v)};
}

// A JSON array of the values, in order.
template <class... T>
Frame tuple(uint8_t kind, const T&... v) {
  // The fold over the comma operator writes the values from left to right, so the argument order
  // in each build overload is the element order the receiver sees. Swapping two arguments changes
  // the protocol even where it still compiles.
  std::string out;
  json::Writer w(out);
  w.begin_array();
  (json::Codec<T>::write(w, v), ...);
  w.end_array();
  return Frame{kind, std::move(out)};
}

// The spawn goes out in the oldest kind that can carry its options: [cwd, size] as kind 1,
// [cwd, size, shell] as kind 9, else the whole record as kind 53.
Result<Frame> spawn(const OwnedSpawn& s) {
  // An option that only the whole record can carry must be named in this test. Otherwise a spawn
  // that sets it could go out as kind 1 or 9, and the option would be dropped without an error. A
  // shell alone gives kind 9; a shell with an owner gives kind 53, whose record holds the shell
  // too.
  if (s.owner || s.workspace || s.restore || s.allow_remote_clipboard_write) return one(53, s);
  if (s.shell) return Frame{9, WEXO_TRY(to_json(s.cwd, s.size, s.shell))};
  return Frame{1, WEXO_TRY(to_json(s.cwd, s.size))};
}

// The bytes as a list of numbers 0 to 255.
std::vector<uint8_t> byte_list(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

// Paths are checked before anything is built, so that a refused request writes nothing.
bool paths_ok(const M::Spawn& m) { return utf8(m.spawn.cwd); }
bool paths_ok(const M::SpawnNativeSsh& m) { return utf8(m.cwd); }
bool paths_ok(const M::Handoff& m) { return utf8(m.path); }
bool paths_ok(const M::SftpTransferStart& m) { return utf8(m.spec.local); }
bool paths_ok(const M::WorkspaceSsh& m) {
  // The same transfer can travel inside a workspace request, so its local path is checked here as
  // well. For the other operations get_if gives null and the message passes.
  auto* t = std::get_if<workspace_op::SftpTransferStart>(&m.op);
  return !t || utf8(t->spec.local);
}
// Takes the messages that have no overload of their own above. A new message with a filesystem
// path needs its own overload, or it passes here unchecked.
bool paths_ok(const auto&) { return true; }

// The one overload that can fail by itself, since the array forms of a spawn are built with
// to_json. The others return a plain Frame, which to_frame wraps in a Result.
Result<Frame> build(const M::Spawn& m) { return spawn(m.spawn); }
Frame build(const M::Attach& m) { return tuple(2, m.pane_id, m.size, m.flag); }
// The bytes are the whole payload, with no JSON and no pane id; SendInput is the form that names
// its pane.
Frame build(const M::Input& m) { return Frame{3, m.bytes}; }
Frame build(const M::Resize& m) { return one(4, m.size); }
Frame build(const M::Detach&) { return empty(5); }
Frame build(const M::Kill& m) { return decimal(6, m.pane_id); }
Frame build(const M::List&) { return empty(7); }
Frame build(const M::Shutdown&) { return empty(8); }
Frame build(const M::EnsureLoopback& m) { return one(10, m); }
Frame build(const M::SpawnNativeSsh& m) { return tuple(14, m.cwd, m.size, m.spec); }
Frame build(const M::AuthReply& m) { return tuple(15, m.request_id, m.response); }
Frame build(const M::ListKnownHosts&) { return empty(16); }
Frame build(const M::ForgetKnownHost& m) { return one(17, m.id); }
Frame build(const M::SshTest& m) { return one(18, m.spec); }
Frame build(const M::AddForward& m) { return tuple(20, m.pane_id, m.rule); }
Frame build(const M::RemoveForward& m) { return tuple(21, m.pane_id, m.forward_id); }
Frame build(const M::ListForwards& m) { return decimal(22, m.pane_id); }
Frame build(const M::SetForwardEnabled& m) { return tuple(23, m.pane_id, m.forward_id, m.enabled); }
Frame build(const M::SftpList& m) { return tuple(30, m.pane_id, m.path); }
Frame build(const M::SftpOp& m) { return tuple(31, m.pane_id, m.op); }
Frame build(const M::SftpTransferStart& m) { return one(32, m.spec); }
Frame build(const M::Kind33& m) { return decimal(33, m.value); }
Frame build(const M::Kind34& m) { return decimal(34, m.value); }
Frame build(const M::Version&) { return empty(40); }
Frame build(const M::QueryProcs& m) { return decimal(50, m.pane_id); }
Frame build(const M::WorkspaceSsh& m) { return one(52, m); }
Frame build(const M::Observe& m) { return tuple(54, m.pane_id, m.size); }
// For pane 7 and the bytes "A" and newline the payload is [7,[65,10]]. Sent as numbers, bytes that
// aren't valid UTF-8 fit into the JSON as well.
Frame build(const M::SendInput& m) { return tuple(55, m.pane_id, byte_list(m.bytes)); }
Frame build(const M::Handoff& m) { return one(56, m.path); }
Frame build(const M::Lease& m) { return one(57, m.op); }
Frame build(const M::Kind58& m) { return tuple(58, m.a, m.b, m.c); }

}  // namespace

Result<Frame> ClientMsg::to_frame() const {
  return std::visit(
      [](const auto& m) -> Result<Frame> {
        // Must stay ahead of build, since the overloads that use one or tuple have no way to
        // report a bad path.
        if (!paths_ok(m)) return fail(bad_path());
        return build(m);
      },
      msg);
}

Result<void> ClientMsg::encode(int fd) const {
  // Returns early on failure, before the descriptor is touched.
  Frame f = WEXO_TRY(to_frame());
  return write_frame(fd, f.kind, f.payload);
}

}  // namespace wexo::daemon

WEXO_JSON_DEFINE(daemon::ClientMsg::EnsureLoopback);
WEXO_JSON_DEFINE(daemon::ClientMsg::WorkspaceSsh);
WEXO_JSON_DEFINE(daemon::RestoreFrom);
WEXO_JSON_DEFINE(daemon::OwnedSpawn);
WEXO_JSON_DEFINE(daemon::lease_op::Take);
WEXO_JSON_DEFINE(daemon::LeaseOp);
WEXO_JSON_DEFINE(daemon::workspace_op::EnsureLoopback);
WEXO_JSON_DEFINE(daemon::workspace_op::AddForward);
WEXO_JSON_DEFINE(daemon::workspace_op::RemoveForward);
WEXO_JSON_DEFINE(daemon::workspace_op::SetForwardEnabled);
WEXO_JSON_DEFINE(daemon::workspace_op::SftpList);
WEXO_JSON_DEFINE(daemon::workspace_op::SftpOp);
WEXO_JSON_DEFINE(daemon::workspace_op::SftpTransferStart);
WEXO_JSON_DEFINE(daemon::WorkspaceOp);
