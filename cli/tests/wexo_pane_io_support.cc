#include "wexo_pane_io_support.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "base/posix.h"
#include "clients/pane_client.h"
#include "standin_support.h"

namespace wexo::cli::testing {
namespace {

using protocol::DaemonMsg;

clients::PaneClient client(const Standin& s) { return clients::PaneClient::at(s.dir() / "daemon.sock"); }

// Reads the session until `done` holds for a message; the output seen so far is passed along.
template <class Done>
void follow(clients::PaneSession& session, Done done) {
  standin::testing::guard_reads(session.output().fd());
  std::string seen;
  for (;;) {
    auto m = session.recv();
    // A failed receive ends the wait as a non-fatal failure, so the caller still goes on to
    // detach; the output so far shows how far the pane got.
    if (!m) {
      ADD_FAILURE() << "pane " << session.pane_id() << ": " << m.error().to_string() << "; seen: " << seen;
      return;
    }
    // Text is joined across messages, so a marker split into "rea" and "dy" is found once the
    // second part arrives.
    if (auto* o = get_if<DaemonMsg::Output>(&m->msg)) seen += o->bytes;
    if (auto* o = get_if<DaemonMsg::Snapshot>(&m->msg)) seen += o->bytes;
    if (done(*m, seen)) return;
  }
}

// Returns 0 after a failure to spawn. When the wait fails instead, the real id still comes back,
// with the failure already recorded by follow.
template <class Done>
std::uint64_t spawned(const Standin& s, std::optional<records::ShellSpec> shell, records::WinSize size, Done done) {
  auto session = client(s).spawn({.cwd = std::nullopt, .size = size, .shell = std::move(shell), .owner = std::nullopt,
                                  .workspace = std::nullopt});
  if (!session) {
    ADD_FAILURE() << session.error().to_string();
    return 0;
  }
  follow(*session, done);
  const std::uint64_t id = session->pane_id();
  EXPECT_TRUE(std::move(*session).detach());
  return id;
}

template <class Done>
void observed(const Standin& s, std::uint64_t pane, Done done) {
  auto session = client(s).observe(pane, kPaneSize);
  // ASSERT leaves only this function, so a test calling one of the waits runs on after a failed
  // observe.
  ASSERT_TRUE(session) << session.error().to_string();
  follow(*session, done);
  EXPECT_TRUE(std::move(*session).detach());
}

bool at_prompt(const DaemonMsg& m, const std::string&) {
  auto* p = get_if<DaemonMsg::Prompt>(&m.msg);
  return p != nullptr && p->at_prompt;
}

}  // namespace

std::uint64_t bash_pane(const Standin& s, records::WinSize size) { return spawned(s, std::nullopt, size, at_prompt); }

std::uint64_t prompt_pane(const Standin& s, const records::ShellSpec& shell, records::WinSize size) {
  return spawned(s, shell, size, at_prompt);
}

std::uint64_t program_pane(const Standin& s, const records::ShellSpec& shell, const std::string& ready,
                           records::WinSize size) {
  return spawned(s, shell, size,
                 [&](const DaemonMsg&, const std::string& seen) { return seen.find(ready) != std::string::npos; });
}

std::uint64_t recorder(const Standin& s, const std::filesystem::path& file, bool bracketed) {
  const std::string on = bracketed ? "\\033[?2004h" : "";
  // The order matters: raw mode and the bracketed-paste switch come before "ready", so a caller
  // that has seen the marker sends into a prepared terminal. The file may not exist yet at that
  // moment, because cat's redirection is opened after the printf. The path sits in single quotes
  // and must hold none itself.
  return program_pane(s, {"sh", {"-c", "stty raw -echo; printf '" + on + "ready'; exec cat > '" + file.string() + "'"}, false},
                      "ready");
}

void await_prompt(const Standin& s, std::uint64_t pane, bool at) {
  observed(s, pane, [&](const DaemonMsg& m, const std::string&) {
    auto* p = get_if<DaemonMsg::Prompt>(&m.msg);
    return p != nullptr && p->at_prompt == at;
  });
}

void await_output(const Standin& s, std::uint64_t pane, const std::string& text) {
  await_seen(s, pane, [&](const std::string& seen) { return seen.find(text) != std::string::npos; });
}

void await_seen(const Standin& s, std::uint64_t pane, const std::function<bool(const std::string&)>& done) {
  observed(s, pane, [&](const DaemonMsg&, const std::string& seen) { return done(seen); });
}

void await_last_line(const Standin& s, std::uint64_t pane, const std::string& line) {
  const auto guard = std::chrono::steady_clock::now() + hang_guard(std::chrono::seconds(120));
  std::string screen;
  while (std::chrono::steady_clock::now() < guard) {
    screen = s.wexo({"capture", "%" + std::to_string(pane), "--plain"}).out;
    // Drops the final newline, so "a\nb\n" becomes "a\nb" and the part after the last newline is
    // "b". With a single line, rfind gives npos and npos + 1 wraps to 0, taking it whole. For
    // empty output the length wraps to npos and the view stays empty.
    const std::string_view lines = std::string_view(screen).substr(0, screen.size() - 1);
    if (lines.substr(lines.rfind('\n') + 1) == line) return;
    // Looked at again soon, leaving the cores to the shell it waits for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the screen's last line never read " << line << ":\n" << screen;
}

void resize(const Standin& s, std::uint64_t pane, records::WinSize size) {
  auto fd = standin::testing::connect_to(s.dir() / "daemon.sock");
  ASSERT_TRUE(fd);
  ASSERT_TRUE(standin::testing::send(fd->get(), protocol::ClientMsg{protocol::ClientMsg::Attach{pane, size, false}}));
  // The server resizes before it replays; the first replayed message says it is done.
  auto first = standin::testing::recv(fd->get());
  ASSERT_TRUE(first) << first.error().to_string();
}

bool listed(const Standin& s, std::uint64_t pane) {
  auto panes = client(s).list();
  EXPECT_TRUE(panes) << panes.error().to_string();
  if (!panes) return false;
  return std::ranges::any_of(*panes, [&](const records::PaneInfo& p) { return p.pane_id == pane; });
}

std::string await_file(const std::filesystem::path& file, std::size_t size) {
  const auto guard = std::chrono::steady_clock::now() + hang_guard(std::chrono::seconds(60));
  for (;;) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // On timeout the short contents are returned without recording a failure, so the caller's own
    // comparison has to catch it. A file that does not exist yet reads as empty and is tried
    // again.
    if (text.size() >= size || std::chrono::steady_clock::now() > guard) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

MeasuredRun run_measured(const Standin& s, const std::vector<std::string>& args, std::size_t ceiling) {
  const auto began = std::chrono::steady_clock::now();
  const StartedWexo started = s.start(args);
  // Both stay bound to this process when it has ended and its pid is taken again: the status
  // file then cannot be opened, and the signal is not sent.
  const UniqueFd proc(::open(("/proc/" + std::to_string(started.pid)).c_str(), O_DIRECTORY | O_CLOEXEC));
  const UniqueFd pidfd = open_pidfd(started.pid);
  EXPECT_TRUE(proc.valid() && pidfd.valid()) << "watching pid " << started.pid;
  std::atomic<bool> ended{false};
  std::atomic<std::size_t> peak{0};
  std::thread watch([&] {
    while (!ended) {
      const UniqueFd status(::openat(proc.get(), "status", O_RDONLY | O_CLOEXEC));
      char buf[4096];
      const ssize_t n = status.valid() ? ::read(status.get(), buf, sizeof buf) : -1;
      // A failed open or read gives an empty view, so the search finds nothing and the peak stays
      // as it was.
      const std::string_view text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      // "VmHWM:" and the peak in kB; absent once the process has ended.
      if (const auto at = text.find("VmHWM:"); at != std::string_view::npos) {
        std::size_t kb = 0;
        // Clamped because find_first_of may return npos. For "VmHWM: 5120 kB" the digits parse to
        // 5120, stored as 5242880 bytes; without digits kb stays 0.
        const auto digits = std::min(text.find_first_of("0123456789", at), text.size());
        std::from_chars(text.data() + digits, text.data() + text.size(), kb);
        peak = std::max<std::size_t>(peak.load(), kb * 1024);
        if (peak > ceiling) ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  MeasuredRun m;
  m.run = finish_wexo(started);
  // Must come before the join, as the watcher loops until it sees this. Reading the peak after the
  // join takes in its last sample.
  ended = true;
  watch.join();
  m.peak_rss = peak;
  m.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  return m;
}

}  // namespace wexo::cli::testing
