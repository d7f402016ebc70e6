/*
 * Answers control requests that concern the server process or its file system. The request variant
 * is visited by a short-lived handler whose overloads each build a complete reply; a request
 * without an overload of its own yields none, which tells the caller that it belongs elsewhere.
 * File failures become error replies through one mapping from error kinds to wire kinds. The
 * handler keeps no state between requests and takes no lock itself.
 */
#include "host_requests.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "agents.h"
#include "links.h"
#include "panes.h"
#include "protocol/control/control_hello.h"
#include "protocol/socket_path.h"
#include "server.h"
#include "settings/config_dir.h"
#include "test_hooks.h"

namespace wexo::standin {

namespace fs = std::filesystem;
namespace ctl = protocol::control;
namespace rq = protocol::control::request;

// Reads the leading decimal digits: "12" gives 12, and "12x" does too. An unset or empty variable,
// text that starts with anything but a digit, and a number beyond 32 bits all give none, so
// callers fall back to their default.
std::optional<std::uint32_t> dialect_var(const char* name) {
  const char* v = std::getenv(name);
  std::uint32_t n = 0;
  if (v == nullptr || std::from_chars(v, v + std::strlen(v), n).ec != std::errc()) return std::nullopt;
  return n;
}

ctl::ControlReply ok(ctl::ReplyOk r) { return ctl::ControlReply{std::move(r)}; }
ctl::ControlReply pong() { return ok(ctl::ReplyOk{ctl::reply::Pong{}}); }
ctl::ControlReply wire_error(ctl::WireErrorKind kind, std::string msg) {
  return ctl::ControlReply{ctl::WireError{kind, std::move(msg)}};
}

namespace {

// Kinds not listed here travel as Other; the message text beside the kind still carries the
// detail. A kind newly added to ErrorKind falls there silently until it gets a case.
ctl::WireErrorKind wire_kind(ErrorKind k) {
  switch (k) {
    case ErrorKind::NotFound: return ctl::WireErrorKind::NotFound;
    case ErrorKind::PermissionDenied: return ctl::WireErrorKind::PermissionDenied;
    case ErrorKind::AlreadyExists: return ctl::WireErrorKind::AlreadyExists;
    case ErrorKind::InvalidInput: return ctl::WireErrorKind::InvalidInput;
    case ErrorKind::NotADirectory: return ctl::WireErrorKind::NotADirectory;
    case ErrorKind::IsADirectory: return ctl::WireErrorKind::IsADirectory;
    case ErrorKind::DirectoryNotEmpty: return ctl::WireErrorKind::DirectoryNotEmpty;
    case ErrorKind::FileTooLarge: return ctl::WireErrorKind::FileTooLarge;
    case ErrorKind::TimedOut: return ctl::WireErrorKind::TimedOut;
    case ErrorKind::ConnectionReset: return ctl::WireErrorKind::ConnectionReset;
    default: return ctl::WireErrorKind::Other;
  }
}

ctl::ControlReply from_error(const Error& e) { return wire_error(wire_kind(e.kind()), e.to_string()); }
// Takes the numeric value as an errno, which is what the error codes of std::filesystem hold on
// POSIX systems.
ctl::ControlReply from_fs_error(const std::error_code& ec, const std::string& path) {
  return wire_error(wire_kind(kind_of_errno(ec.value())), fmt::format("{}: {}", path, ec.message()));
}
ctl::ControlReply unit() { return ok(ctl::ReplyOk{ctl::reply::Unit{}}); }

// The requests about this server and about files on its machine.
struct HostHandler {
  // Both members are borrowed references, so a handler must not outlive the call that made it.
  const std::string& blob;
  const OpenInGui& open_in_gui;

  using Out = std::optional<ctl::ControlReply>;

  Out operator()(const rq::Ping&) { return pong(); }
  Out operator()(const rq::Status&) {
    ctl::ServerStatus s;
    s.pid = static_cast<std::uint32_t>(::getpid());
    s.uptime_secs = uptime_secs();
    s.panes = panes::count();
    s.control_version = ctl::kControlVersion;
    // The override changes only the number reported here; the default is the real constant.
    s.protocol_version = dialect_var("WEXO_STANDIN_PROTOCOL").value_or(kPaneProtocol);
    s.build = std::string(kBuild);
    // Without a config directory the socket field keeps its initial value and the status is still
    // answered.
    if (auto dir = settings::config_dir()) s.socket = protocol::pane_socket_path_in(*dir, protocol::SocketEnv::current()).string();
    return ok(ctl::ReplyOk{std::move(s)});
  }
  // The links and the agents a test gave this server.
  Out operator()(const rq::Routes&) { return ok(ctl::ReplyOk{links::routes()}); }
  // The two lists are joined without removing duplicates, so an agent present in both is reported
  // twice.
  Out operator()(const rq::AgentStates&) {
    // Those of "standin-agents.json", then those the tests' own requests set.
    auto states = agents::states();
    for (auto& s : test_hooks::agent_states()) states.push_back(std::move(s));
    return ok(ctl::ReplyOk{std::move(states)});
  }
  Out operator()(const rq::PaneProcs& r) {
    auto report = panes::procs(r.pane_id);
    if (!report) return from_error(report.error());
    return ok(ctl::ReplyOk{std::move(*report)});
  }
  // The event is sent while the request is being answered, and the boolean result becomes the
  // reply: false is an ordinary answer, not an error.
  Out operator()(const rq::GuiOpen& r) {
    return ok(ctl::ReplyOk{open_in_gui(ctl::event::GuiOpen{r.path, r.workspace})});
  }
  Out operator()(const rq::Exists& r) {
    // The error code is only there to keep exists() from throwing. A path that cannot be examined,
    // for instance below an unreadable directory, is answered with false.
    std::error_code ec;
    return ok(ctl::ReplyOk{fs::exists(r.path, ec)});
  }
  Out operator()(const rq::Canonicalize& r) {
    std::error_code ec;
    // Resolves symbolic links and dot components and needs the path to exist, so a missing file is
    // an error here, unlike in Exists.
    auto p = fs::canonical(r.path, ec);
    if (ec) return from_fs_error(ec, r.path);
    // Selects the reply alternative by its index rather than letting the string's type decide.
    return ok(ctl::ReplyOk{std::in_place_index<ctl::ReplyOk::Path>, p.string()});
  }
  // The one-level or the recursive form of a file operation; a one-level call that changed
  // nothing fails with `none`.
  template <class One, class All>
  static Out fs_op(const std::string& path, bool recursive, One one, All all, std::errc none) {
    // The one-level calls return false with a clear error code when there was nothing to do, and
    // only that case is turned into `none`. Creating an existing directory thus fails with
    // file_exists in the one-level form but succeeds in the recursive one, which looks at the
    // error code alone.
    std::error_code ec;
    if (recursive) {
      all(path, ec);
    } else if (!one(path, ec) && !ec) {
      ec = std::make_error_code(none);
    }
    if (ec) return from_fs_error(ec, path);
    return unit();
  }
  Out operator()(const rq::CreateDir& r) {
    return fs_op(
        r.path, r.recursive, [](const fs::path& p, std::error_code& ec) { return fs::create_directory(p, ec); },
        [](const fs::path& p, std::error_code& ec) { fs::create_directories(p, ec); }, std::errc::file_exists);
  }
  Out operator()(const rq::Remove& r) {
    // The one-level form removes a file or an empty directory; a directory with entries fails with
    // the system's own error. The recursive form accepts a path that is already absent.
    return fs_op(
        r.path, r.recursive, [](const fs::path& p, std::error_code& ec) { return fs::remove(p, ec); },
        [](const fs::path& p, std::error_code& ec) { fs::remove_all(p, ec); }, std::errc::no_such_file_or_directory);
  }
  Out operator()(const rq::Rename& r) {
    std::error_code ec;
    // On POSIX an existing file at the target is replaced without an error. The reply to a failure
    // names the source path, even when the target caused it.
    fs::rename(r.from, r.to, ec);
    if (ec) return from_fs_error(ec, r.from);
    return unit();
  }
  Out operator()(const rq::WriteFile& r) {
    std::ofstream out(r.path, std::ios::binary | std::ios::trunc);
    out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    if (!out) return wire_error(ctl::WireErrorKind::Other, fmt::format("could not write {}", r.path));
    return unit();
  }
  // Overload resolution prefers the exact overloads above, so this template catches only the
  // remaining request types. A new request type compiles without a handler and simply gets none.
  Out operator()(const auto&) { return std::nullopt; }
};

}  // namespace

std::optional<ctl::ControlReply> serve_host_request(const ctl::ControlRequest& request, const std::string& blob,
                                                    const OpenInGui& open_in_gui) {
  // The temporary handler lives until the visit returns, which is long enough for its two
  // references.
  return visit(HostHandler{blob, open_in_gui}, request);
}

}  // namespace wexo::standin
