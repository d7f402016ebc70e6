#include "protocol/daemon_msg.h"

#include <string_view>
#include <utility>

#include "json/path_codec.h"
#include "json/codec.h"
#include "json/reader.h"

namespace wexo::daemon {
namespace {

using json::Codec;
using json::Decoded;
using json::Reader;

// Steps to element `index` of a fixed-size tuple, which must be there.
Decoded<void> tuple_element(Reader& r, bool& first, size_t index, std::string_view expected) {
  if (!WEXO_TRY(r.next_element(first))) return json::decode_fail(json::invalid_length(index, expected));
  return {};
}

constexpr std::string_view kTuple3 = "a tuple of size 3";
constexpr std::string_view kTuple2 = "a tuple of size 2";

Decoded<DaemonMsg::Prompt> read_prompt(Reader& r) {
  return json::detail::read_seq<DaemonMsg::Prompt>(r, kTuple3, [&]() -> Decoded<DaemonMsg::Prompt> {
    DaemonMsg::Prompt p;
    bool first = true;
    WEXO_TRY_VOID(tuple_element(r, first, 0, kTuple3));
    p.active = WEXO_TRY(Codec<bool>::read(r));
    WEXO_TRY_VOID(tuple_element(r, first, 1, kTuple3));
    p.at_prompt = WEXO_TRY(Codec<bool>::read(r));
    WEXO_TRY_VOID(tuple_element(r, first, 2, kTuple3));
    p.last_exit = WEXO_TRY(Codec<std::optional<int32_t>>::read(r));
    return p;
  });
}

Decoded<DaemonMsg::AuthPrompt> read_auth_prompt(Reader& r) {
  return json::detail::read_seq<DaemonMsg::AuthPrompt>(r, kTuple2, [&]() -> Decoded<DaemonMsg::AuthPrompt> {
    DaemonMsg::AuthPrompt p;
    bool first = true;
    WEXO_TRY_VOID(tuple_element(r, first, 0, kTuple2));
    p.request_id = WEXO_TRY(Codec<uint64_t>::read(r));
    WEXO_TRY_VOID(tuple_element(r, first, 1, kTuple2));
    p.prompt = WEXO_TRY(Codec<AuthPromptKind>::read(r));
    return p;
  });
}

// The whole payload as one value read by `read`, then only white space; the message is made
// from the value by `make`.
template <class Read, class Make>
Result<DaemonMsg> whole(std::string_view payload, Read&& read, Make&& make) {
  Reader r(payload);
  auto v = read(r);
  if (!v) return fail(v.error().to_error());
  if (auto end = r.end(); !end) return fail(end.error().to_error());
  return DaemonMsg{make(std::move(*v))};
}

template <class T, class Make>
Result<DaemonMsg> whole(std::string_view payload, Make&& make) {
  return whole(payload, [](Reader& r) { return Codec<T>::read(r); }, std::forward<Make>(make));
}

template <class Msg, class T>
Result<DaemonMsg> one(std::string_view payload) {
  return whole<T>(payload, [](T v) { return Msg{std::move(v)}; });
}

}  // namespace

Result<DaemonMsg> DaemonMsg::from_frame(uint8_t kind, std::string payload) {
  using D = DaemonMsg;
  switch (kind) {
    case 1: return one<Spawned, uint64_t>(payload);
    case 2: return D{Snapshot{std::move(payload)}};
    case 3: return D{Output{std::move(payload)}};
    case 4: return one<Cwd, std::filesystem::path>(payload);
    case 5: return whole(payload, read_prompt, [](Prompt p) { return p; });
    case 6: return one<Exited, std::optional<int32_t>>(payload);
    case 7: return one<PaneList, std::vector<PaneInfo>>(payload);
    case 8: return one<Error, std::string>(payload);
    case 9: return one<Size, WinSize>(payload);
    case 10: return one<RemoteContext, std::optional<daemon::RemoteContext>>(payload);
    case 11: return one<LoopbackForward, daemon::LoopbackForward>(payload);
    case 13: return whole(payload, read_auth_prompt, [](AuthPrompt p) { return p; });
    case 14: return one<SshStatus, SshPhase>(payload);
    case 15: return one<KnownHostsList, std::vector<KnownHostEntry>>(payload);
    case 16: return one<SshTestResult, SshTestReport>(payload);
    case 20: return one<ForwardList, std::vector<ManagedForward>>(payload);
    case 21: return one<Agent, std::optional<core::CLIAgent>>(payload);
    case 22: return one<AgentStatus, std::optional<core::AgentSessionState>>(payload);
    case 30: return one<SftpEntries, std::vector<SftpEntry>>(payload);
    case 31: return one<SftpOpResult, daemon::SftpOpResult>(payload);
    case 32: return one<SftpTransferStarted, uint64_t>(payload);
    case 33: return one<SftpTransferProgress, std::vector<SftpJobProgress>>(payload);
    case 40: return one<Version, DaemonVersion>(payload);
    case 50: return one<Procs, PaneProcs>(payload);
    case 51: return one<InputAck, uint64_t>(payload);
    case 60: return D{Image{std::move(payload)}};
    case 61: return D{DeleteImage{std::move(payload)}};
    case 62: return D{ClipboardWrite{std::move(payload)}};
    case 63: return one<Lease, std::optional<std::string>>(payload);
    default: return fail(ErrorKind::InvalidData, "unknown DaemonMsg kind " + std::to_string(kind));
  }
}

}  // namespace wexo::daemon

namespace wexo {
namespace {

using daemon::DaemonMsg;

void bytes(DebugFormatter& f, std::string_view name, const std::string& b) {
  f.debug_tuple(name)
      .field_with([&](DebugFormatter& f) {
        auto list = f.debug_list();
        for (char c : b) list.entry(static_cast<unsigned>(static_cast<unsigned char>(c)));
        list.finish();
      })
      .finish();
}

template <class T>
void tuple(DebugFormatter& f, std::string_view name, const T& v) {
  f.debug_tuple(name).field(v).finish();
}

void show(DebugFormatter& f, const DaemonMsg::Spawned& m) {
  f.debug_struct("Spawned").field("pane_id", m.pane_id).finish();
}
void show(DebugFormatter& f, const DaemonMsg::Size& m) { tuple(f, "Size", m.size); }
void show(DebugFormatter& f, const DaemonMsg::Snapshot& m) { bytes(f, "Snapshot", m.bytes); }
void show(DebugFormatter& f, const DaemonMsg::Output& m) { bytes(f, "Output", m.bytes); }
void show(DebugFormatter& f, const DaemonMsg::Image& m) { bytes(f, "Image", m.bytes); }
void show(DebugFormatter& f, const DaemonMsg::DeleteImage& m) { bytes(f, "DeleteImage", m.bytes); }
void show(DebugFormatter& f, const DaemonMsg::ClipboardWrite& m) { bytes(f, "ClipboardWrite", m.bytes); }
void show(DebugFormatter& f, const DaemonMsg::Cwd& m) { tuple(f, "Cwd", m.path); }
void show(DebugFormatter& f, const DaemonMsg::Prompt& m) {
  f.debug_struct("Prompt")
      .field("active", m.active)
      .field("at_prompt", m.at_prompt)
      .field("last_exit", m.last_exit)
      .finish();
}
void show(DebugFormatter& f, const DaemonMsg::Exited& m) { f.debug_struct("Exited").field("code", m.code).finish(); }
void show(DebugFormatter& f, const DaemonMsg::PaneList& m) { tuple(f, "PaneList", m.panes); }
void show(DebugFormatter& f, const DaemonMsg::InputAck& m) {
  f.debug_struct("InputAck").field("pane_id", m.pane_id).finish();
}
void show(DebugFormatter& f, const DaemonMsg::RemoteContext& m) { tuple(f, "RemoteContext", m.context); }
void show(DebugFormatter& f, const DaemonMsg::Agent& m) { tuple(f, "Agent", m.agent); }
void show(DebugFormatter& f, const DaemonMsg::AgentStatus& m) { tuple(f, "AgentStatus", m.state); }
void show(DebugFormatter& f, const DaemonMsg::LoopbackForward& m) { tuple(f, "LoopbackForward", m.forward); }
void show(DebugFormatter& f, const DaemonMsg::AuthPrompt& m) {
  f.debug_struct("AuthPrompt").field("request_id", m.request_id).field("prompt", m.prompt).finish();
}
void show(DebugFormatter& f, const DaemonMsg::SshStatus& m) {
  f.debug_struct("SshStatus").field("phase", m.phase).finish();
}
void show(DebugFormatter& f, const DaemonMsg::KnownHostsList& m) { tuple(f, "KnownHostsList", m.hosts); }
void show(DebugFormatter& f, const DaemonMsg::SshTestResult& m) { tuple(f, "SshTestResult", m.report); }
void show(DebugFormatter& f, const DaemonMsg::SftpEntries& m) { tuple(f, "SftpEntries", m.entries); }
void show(DebugFormatter& f, const DaemonMsg::SftpOpResult& m) { tuple(f, "SftpOpResult", m.result); }
void show(DebugFormatter& f, const DaemonMsg::SftpTransferStarted& m) {
  f.debug_struct("SftpTransferStarted").field("job_id", m.job_id).finish();
}
void show(DebugFormatter& f, const DaemonMsg::SftpTransferProgress& m) {
  tuple(f, "SftpTransferProgress", m.jobs);
}
void show(DebugFormatter& f, const DaemonMsg::ForwardList& m) { tuple(f, "ForwardList", m.forwards); }
void show(DebugFormatter& f, const DaemonMsg::Procs& m) { tuple(f, "Procs", m.procs); }
void show(DebugFormatter& f, const DaemonMsg::Version& m) { tuple(f, "Version", m.version); }
void show(DebugFormatter& f, const DaemonMsg::Lease& m) { tuple(f, "Lease", m.holder); }
void show(DebugFormatter& f, const DaemonMsg::Error& m) { tuple(f, "Error", m.message); }

}  // namespace

void Debug<DaemonMsg>::fmt(DebugFormatter& f, const DaemonMsg& m) {
  std::visit([&](const auto& alt) { show(f, alt); }, m.msg);
}

}  // namespace wexo
