// The encoding of the client's pane-protocol messages; decoding is client_msg_decode.cc's.
#include "protocol/pane/client_msg.h"

#include <utility>

#include "base/unicode.h"
#include "protocol/pane/client_msg_kinds_internal.h"

namespace wexo::protocol {
namespace {

using client_msg_kinds::kClientKinds;
using M = ClientMsg;

Error bad_path() { return Error(ErrorKind::InvalidData, "path contains invalid UTF-8 characters"); }

bool utf8(const std::filesystem::path& p) { return unicode::is_valid_utf8(p.native()); }
bool utf8(const std::optional<std::filesystem::path>& p) { return !p || utf8(*p); }

// Paths are checked before anything is built, so that a refused request writes nothing.
bool paths_ok(const M::Spawn& m) { return utf8(m.spawn.cwd); }
bool paths_ok(const M::SpawnNativeSsh& m) { return utf8(m.cwd); }
bool paths_ok(const M::Handoff& m) { return utf8(m.path); }
bool paths_ok(const M::SftpTransferStart& m) { return utf8(m.spec.local); }
bool paths_ok(const M::WorkspaceSsh& m) {
  auto* t = std::get_if<workspace_op::SftpTransferStart>(&m.op);
  return !t || utf8(t->spec.local);
}
bool paths_ok(const auto&) { return true; }

}  // namespace

Result<Frame> ClientMsg::to_frame() const {
  if (!std::visit([](const auto& m) { return paths_ok(m); }, msg)) return fail(bad_path());
  return kinds::encode<kClientKinds>(*this);
}

Result<void> ClientMsg::encode(int fd) const {
  Frame f = WEXO_TRY(to_frame());
  return write_frame(fd, f.kind, f.payload);
}

Result<void> ClientMsg::encode_until(int fd, std::chrono::steady_clock::time_point deadline) const {
  Frame f = WEXO_TRY(to_frame());
  return write_frame_until(fd, f.kind, f.payload, deadline);
}

}  // namespace wexo::protocol
