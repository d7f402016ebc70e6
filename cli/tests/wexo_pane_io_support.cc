#include "wexo_pane_io_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <thread>

#include "clients/pane_client.h"
#include "standin_support.h"

namespace wexo::cli::testing {
namespace {

using daemon::DaemonMsg;

daemon::PaneClient client(const Standin& s) { return daemon::PaneClient::at(s.dir() / "daemon.sock"); }

// Reads the session until `done` holds for a message; the output seen so far is passed along.
template <class Done>
void follow(daemon::PaneSession& session, Done done) {
  standin::testing::guard_reads(session.output().fd());
  std::string seen;
  for (;;) {
    auto m = session.recv();
    if (!m) {
      ADD_FAILURE() << "pane " << session.pane_id() << ": " << m.error().to_string() << "; seen: " << seen;
      return;
    }
    if (auto* o = std::get_if<DaemonMsg::Output>(&m->msg)) seen += o->bytes;
    if (auto* o = std::get_if<DaemonMsg::Snapshot>(&m->msg)) seen += o->bytes;
    if (done(*m, seen)) return;
  }
}

template <class Done>
std::uint64_t spawned(const Standin& s, std::optional<daemon::ShellSpec> shell, daemon::WinSize size, Done done) {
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
  ASSERT_TRUE(session) << session.error().to_string();
  follow(*session, done);
  EXPECT_TRUE(std::move(*session).detach());
}

}  // namespace

std::uint64_t bash_pane(const Standin& s, daemon::WinSize size) {
  return spawned(s, std::nullopt, size, [](const DaemonMsg& m, const std::string&) {
    auto* p = std::get_if<DaemonMsg::Prompt>(&m.msg);
    return p != nullptr && p->at_prompt;
  });
}

std::uint64_t program_pane(const Standin& s, const daemon::ShellSpec& shell, const std::string& ready,
                           daemon::WinSize size) {
  return spawned(s, shell, size,
                 [&](const DaemonMsg&, const std::string& seen) { return seen.find(ready) != std::string::npos; });
}

void await_prompt(const Standin& s, std::uint64_t pane, bool at) {
  observed(s, pane, [&](const DaemonMsg& m, const std::string&) {
    auto* p = std::get_if<DaemonMsg::Prompt>(&m.msg);
    return p != nullptr && p->at_prompt == at;
  });
}

void await_output(const Standin& s, std::uint64_t pane, const std::string& text) {
  observed(s, pane,
           [&](const DaemonMsg&, const std::string& seen) { return seen.find(text) != std::string::npos; });
}

void resize(const Standin& s, std::uint64_t pane, daemon::WinSize size) {
  auto fd = standin::testing::connect_to(s.dir() / "daemon.sock");
  ASSERT_TRUE(fd);
  ASSERT_TRUE(standin::testing::send(fd->get(), daemon::ClientMsg{daemon::ClientMsg::Attach{pane, size, false}}));
  // The server resizes before it replays; the first replayed message says it is done.
  auto first = standin::testing::recv(fd->get());
  ASSERT_TRUE(first) << first.error().to_string();
}

bool listed(const Standin& s, std::uint64_t pane) {
  auto panes = client(s).list();
  EXPECT_TRUE(panes) << panes.error().to_string();
  if (!panes) return false;
  return std::ranges::any_of(*panes, [&](const daemon::PaneInfo& p) { return p.pane_id == pane; });
}

std::string await_file(const std::filesystem::path& file, std::size_t size) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() >= size || std::chrono::steady_clock::now() > guard) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace wexo::cli::testing
