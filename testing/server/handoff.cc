/*
 * Replaces the running program with a successor in the same process and passes its state along. A
 * request only records the successor's path and wakes the main loop; the path is then taken once
 * and given to hand_over(), which freezes panes and layout, writes them as JSON into an in-memory
 * file and execs. On the other side read_state() parses that file. Descriptors travel as plain
 * numbers in the JSON, which stay valid only because exec keeps open descriptors under their
 * numbers.
 */
#include "handoff.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/posix.h"
#include "json/codec.h"
#include "json/declare.h"
#include "json/record.h"
#include "json/schema.h"
#include "model/machine.h"
#include "records/shell_spec.h"
#include "records/winsize.h"
#include "server.h"

namespace sp = wexo::standin::panes;
namespace sh = wexo::standin::handoff;
using wexo::json::field;
using wexo::json::record;

template <>
inline constexpr auto wexo::json::schema<sp::CarriedSegment> =
    record<sp::CarriedSegment>("CarriedSegment", field<&sp::CarriedSegment::size>("size"),
                               field<&sp::CarriedSegment::base64>("base64"));
template <>
inline constexpr auto wexo::json::schema<sp::PaneFacts> = record<sp::PaneFacts>(
    "PaneFacts", field<&sp::PaneFacts::id>("id"), field<&sp::PaneFacts::pid>("pid"),
    field<&sp::PaneFacts::size>("size"), field<&sp::PaneFacts::start_cwd>("start_cwd"),
    field<&sp::PaneFacts::title>("title"), field<&sp::PaneFacts::osc_title>("osc_title"),
    field<&sp::PaneFacts::owner>("owner"), field<&sp::PaneFacts::shell>("shell"),
    field<&sp::PaneFacts::alive>("alive"), field<&sp::PaneFacts::killed>("killed"));
template <>
inline constexpr auto wexo::json::schema<sp::CarriedPane> = record<sp::CarriedPane>(
    "CarriedPane", field<&sp::CarriedPane::facts>("facts"), field<&sp::CarriedPane::master>("master"),
    field<&sp::CarriedPane::ring>("ring"), field<&sp::CarriedPane::modes>("modes"),
    field<&sp::CarriedPane::prompt_active>("prompt_active"), field<&sp::CarriedPane::at_prompt>("at_prompt"),
    field<&sp::CarriedPane::last_exit>("last_exit"));
template <>
inline constexpr auto wexo::json::schema<sp::CarriedPanes> = record<sp::CarriedPanes>(
    "CarriedPanes", field<&sp::CarriedPanes::next_id>("next_id"), field<&sp::CarriedPanes::panes>("panes"));
template <>
inline constexpr auto wexo::json::schema<wexo::standin::CarriedToken> = record<wexo::standin::CarriedToken>(
    "CarriedToken", field<&wexo::standin::CarriedToken::workspace>("workspace"),
    field<&wexo::standin::CarriedToken::token>("token"));
template <>
inline constexpr auto wexo::json::schema<wexo::standin::CarriedLayout> = record<wexo::standin::CarriedLayout>(
    "CarriedLayout", field<&wexo::standin::CarriedLayout::machine>("machine"),
    field<&wexo::standin::CarriedLayout::seeds>("seeds"), field<&wexo::standin::CarriedLayout::tokens>("tokens"));
template <>
inline constexpr auto wexo::json::schema<sh::Endpoints> = record<sh::Endpoints>(
    "Endpoints", field<&sh::Endpoints::seat>("seat"), field<&sh::Endpoints::pane_listener>("pane_listener"),
    field<&sh::Endpoints::control_listener>("control_listener"));
// hand_over() writes these keys and read_state() in the successor reads them, so a renamed field
// has to suit both executables.
template <>
inline constexpr auto wexo::json::schema<sh::State> =
    record<sh::State>("State", field<&sh::State::endpoints>("endpoints"), field<&sh::State::panes>("panes"),
                      field<&sh::State::layout>("layout"));

WEXO_JSON_DECLARE(standin::handoff::State);
WEXO_JSON_DEFINE(standin::handoff::State);

namespace wexo::standin::handoff {
namespace {

// A state far past what any number of a test's panes holds is no state of ours.
constexpr std::size_t kStateLimit = 1024 * 1024 * 1024;

// An empty value counts as unset; any other text switches hand-off on, "0" included.
bool enabled() {
  const char* v = std::getenv("WEXO_STANDIN_HANDOFF");
  return v != nullptr && *v != '\0';
}

// Guards g_successor, which accept() fills and take_pending() empties.
std::mutex g_mu;
std::optional<std::filesystem::path> g_successor;

// Lets the descriptors through the exec, or, when it failed, closes them to programs again.
Result<void> pass_on(const std::vector<int>& fds, bool on) {
  // Stops at the first failure. An undo walks the list in the same order, so it comes to the
  // descriptors already changed before the one that failed.
  for (int fd : fds) WEXO_TRY_VOID(set_cloexec(fd, !on));
  return {};
}

}  // namespace

std::vector<std::string> features() {
  if (enabled()) return {"handoff"};
  return {};
}

Result<void> accept(const std::filesystem::path& exe) {
  if (!enabled()) return fail(ErrorKind::Unsupported, "this server cannot restart in place");
  // Checked here so that the requester learns of a bad path from the answer; the exec happens
  // later, when this call has already returned.
  if (::access(exe.c_str(), X_OK) != 0)
    return fail(Error::last_os().context(fmt::format("{} cannot be run", exe.string())));
  {
    // The lock ends with this block, before the main loop is woken, so take_pending() need not
    // wait for it. A second request that arrives before the first is taken replaces it.
    std::lock_guard lock(g_mu);
    g_successor = exe;
  }
  log::info(kLogTarget, "handing off to {}", exe.string());
  wake_main_loop();
  return {};
}

std::optional<std::filesystem::path> take_pending() {
  std::lock_guard lock(g_mu);
  // Emptying the slot in the same locked step keeps one request from being carried out twice.
  return std::exchange(g_successor, std::nullopt);
}

Error hand_over(const std::filesystem::path& exe, const std::filesystem::path& config_dir, const Endpoints& endpoints) {
  // Everything stays still from here to the exec: the panes first, then the layout (whose
  // requests look panes up), then the pane table.
  panes::HeldStill still;
  LayoutHeld layout;
  State state{endpoints, still.carry(), layout.carry()};

  // Created without MFD_CLOEXEC, so this descriptor survives the exec with no further step; it is
  // therefore absent from the list given to pass_on().
  UniqueFd carrier(::memfd_create("wexo-server-handoff", 0));
  if (!carrier) return Error::last_os().context("could not make the hand-over's state");
  if (auto r = write_all(carrier.get(), json::to_string(state)); !r) return r.error();
  // The file offset survives the exec too. Without the rewind the successor would start reading at
  // the end and find nothing.
  if (::lseek(carrier.get(), 0, SEEK_SET) != 0) return Error::last_os();

  std::vector<int> fds{endpoints.seat, endpoints.pane_listener, endpoints.control_listener};
  // A negative master means that the pane has no terminal descriptor to pass on.
  for (const panes::CarriedPane& p : state.panes.panes)
    if (p.master >= 0) fds.push_back(p.master);
  // execv() takes pointers to mutable characters, so each argument lives in a named string that
  // outlasts the argv array pointing into it.
  std::string path = exe.string(), daemon = "--daemon", flag = "--config-dir", dir = config_dir.string(),
              adopt = "--adopt", fd = std::to_string(carrier.get());
  char* argv[] = {path.data(), daemon.data(), flag.data(), dir.data(), adopt.data(), fd.data(), nullptr};
  // A failure may come after some descriptors were opened to the exec, so the whole list is set
  // back before returning.
  if (auto r = pass_on(fds, true); !r) {
    (void)pass_on(fds, false);
    return r.error();
  }
  log::info(kLogTarget, "handing {} panes over to {}", state.panes.panes.size(), path);
  // Exec discards whatever still sits in stdio buffers, so they are written out first.
  std::fflush(nullptr);
  ::execv(argv[0], argv);
  // Reached only when execv() failed. The error is read before pass_on(), whose system calls could
  // overwrite errno. On return the destructors release the layout and the panes and close the
  // carrier.
  const Error failed = Error::last_os().context(fmt::format("could not run {}", path));
  (void)pass_on(fds, false);
  return failed;
}

Result<State> read_state(int fd) {
  // Owns the descriptor from here on, so it is closed on the error returns as well.
  UniqueFd carrier(fd);
  std::string text;
  // Reading one byte past the limit tells a state of exactly 1073741824 bytes, which is accepted,
  // from a longer one.
  WEXO_TRY_VOID(read_up_to(carrier.get(), kStateLimit + 1, text));
  if (text.size() > kStateLimit) return fail(ErrorKind::FileTooLarge, "the hand-over's state is too large");
  return json::from_str<State>(text);
}

}  // namespace wexo::standin::handoff
