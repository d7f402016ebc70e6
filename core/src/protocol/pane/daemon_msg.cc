// The server's pane-protocol messages: the table of their kinds (kind, alternative, name, payload
// form; one row each), their encoding, decoding and debug text, and the copying, moving,
// destruction and comparison of a message.
#include "protocol/pane/daemon_msg.h"

#include <utility>

#include "json/path_codec.h"
#include "protocol/pane/daemon_error.h"
#include "protocol/pane/kind_table_internal.h"

namespace wexo::protocol::daemon_msg_kinds {

using D = DaemonMsg;
using kinds::field;
using kinds::value;

// The server's kinds, in the order of the alternatives.
inline constexpr auto kDaemonKinds = kinds::table<DaemonMsg>(
    "DaemonMsg",
    kinds::decimal(1, "Spawned", field<&D::Spawned::pane_id>("pane_id")),
    kinds::json(9, "Size", value<&D::Size::size>()),
    kinds::raw(2, "Snapshot", value<&D::Snapshot::bytes>()),
    kinds::raw(3, "Output", value<&D::Output::bytes>()),
    kinds::raw(60, "Image", value<&D::Image::bytes>()),
    kinds::raw(61, "DeleteImage", value<&D::DeleteImage::bytes>()),
    kinds::raw(62, "ClipboardWrite", value<&D::ClipboardWrite::bytes>()),
    kinds::json(4, "Cwd", value<&D::Cwd::path>()),
    kinds::tuple(5, "Prompt", field<&D::Prompt::active>("active"), field<&D::Prompt::at_prompt>("at_prompt"),
                 field<&D::Prompt::last_exit>("last_exit")),
    kinds::json(6, "Exited", field<&D::Exited::code>("code")),
    kinds::json(7, "PaneList", value<&D::PaneList::panes>()),
    kinds::decimal(51, "InputAck", field<&D::InputAck::pane_id>("pane_id")),
    kinds::json(10, "RemoteContext", value<&D::RemoteContext::context>()),
    kinds::json(21, "Agent", value<&D::Agent::agent>()),
    kinds::json(22, "AgentStatus", value<&D::AgentStatus::state>()),
    kinds::json(11, "LoopbackForward", value<&D::LoopbackForward::forward>()),
    kinds::tuple(13, "AuthPrompt", field<&D::AuthPrompt::request_id>("request_id"),
                 field<&D::AuthPrompt::prompt>("prompt")),
    kinds::json(14, "SshStatus", field<&D::SshStatus::phase>("phase")),
    kinds::json(15, "KnownHostsList", value<&D::KnownHostsList::hosts>()),
    kinds::json(16, "SshTestResult", value<&D::SshTestResult::report>()),
    kinds::json(30, "SftpEntries", value<&D::SftpEntries::entries>()),
    kinds::json(31, "SftpOpResult", value<&D::SftpOpResult::result>()),
    kinds::decimal(32, "SftpTransferStarted", field<&D::SftpTransferStarted::job_id>("job_id")),
    kinds::json(33, "SftpTransferProgress", value<&D::SftpTransferProgress::jobs>()),
    kinds::json(20, "ForwardList", value<&D::ForwardList::forwards>()),
    kinds::json(50, "Procs", value<&D::Procs::procs>()),
    kinds::json(40, "Version", value<&D::Version::version>()),
    kinds::json(63, "Lease", value<&D::Lease::holder>()),
    kinds::json(8, "Error", value<&D::Error::message>()));

}  // namespace wexo::protocol::daemon_msg_kinds

namespace wexo::protocol {

using daemon_msg_kinds::kDaemonKinds;

WEXO_FLAT_VARIANT_MEMBERS(DaemonMsg::Variant, Variant);
WEXO_FLAT_VARIANT_EQUALITY(DaemonMsg::Variant);

// The kind is Other for every refusal, because the frame carries only a text and nothing from
// which a closer kind could be chosen.
wexo::Error DaemonMsg::Error::to_error() const { return wexo::Error(ErrorKind::Other, quote_line(message)); }

// The frame is decoded in full, whatever its kind, before the alternative is looked at. Kind 8
// with the payload "no such pane", quotes included, gives an error; kind 3 decodes to Output and
// gives none; kind 200 has no row, fails to decode and gives none as well. The caller cannot tell
// the last two apart, and one that still needs the payload afterwards must pass a copy.
std::optional<wexo::Error> daemon_error_of(uint8_t kind, std::string payload) {
  auto msg = DaemonMsg::from_frame(kind, std::move(payload));
  if (!msg) return std::nullopt;
  if (auto* error = get_if<DaemonMsg::Error>(&msg->msg)) return error->to_error();
  return std::nullopt;
}

// Each alternative has a single row without a predicate, so the alternative alone settles the
// kind: InputAck with pane_id 42 becomes kind 51 with payload 42, and a Prompt of true, false and
// 0 becomes kind 5 with [true,false,0]. Raw bytes are copied, as the message is const.
Frame DaemonMsg::to_frame() const { return kinds::encode<kDaemonKinds>(*this); }

// The row is found by kind, its alternative is made with default values, and the payload is read
// into it in place. A failure partway drops the half-filled message, so the caller gets either a
// whole message or the error.
Result<DaemonMsg> DaemonMsg::from_frame(uint8_t kind, std::string payload) {
  return kinds::decode<kDaemonKinds>(kind, std::move(payload));
}

// The payload is complete before anything is written, and a write failure is returned as it came.
// The descriptor is left open.
Result<void> DaemonMsg::encode(int fd) const {
  const Frame f = to_frame();
  return write_frame(fd, f.kind, f.payload);
}

}  // namespace wexo::protocol

namespace wexo {

// Debug<DaemonMsg> must stay declared ahead of the kind table, as it is in the header: the table
// takes up its parts' printers only if it finds the message debuggable when it is built.
void Debug<protocol::DaemonMsg>::fmt(DebugFormatter& f, const protocol::DaemonMsg& m) {
  protocol::kinds::debug<protocol::daemon_msg_kinds::kDaemonKinds>(f, m);
}

}  // namespace wexo
