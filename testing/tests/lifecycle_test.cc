// The server process: its seat, its records, its log, and the ways it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "local_server/server_stop.h"
#include "pane_support.h"
#include "standin_support.h"

namespace wexo::standin::testing {
namespace {

bool seat_is_held(const fs::path& dir) {
  UniqueFd fd(::open((dir / "daemon.lock").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0;
}

TEST(Lifecycle, HoldsTheSeatWritesItsRecordsAndRefusesASecondStart) {
  ScratchDir dir;
  auto server = ServerProcess::start(dir.path());
  ASSERT_TRUE(server.wait_ready());
  const std::string pid = std::to_string(server.pid());

  EXPECT_TRUE(seat_is_held(dir.path()));
  EXPECT_EQ(read_file(dir.path() / "daemon.lock"), pid + "\n");
  EXPECT_EQ(read_file(dir.path() / "daemon.pid"), pid + "\n");
  EXPECT_NE(read_file(dir.path() / "wexo.log").find("started (pid " + pid), std::string::npos);

  auto second = ServerProcess::start(dir.path());
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(read_file(dir.path() / "wexo.log").find("refusing to start"), std::string::npos);
  // The refused server left the running one's records alone.
  EXPECT_EQ(read_file(dir.path() / "daemon.pid"), pid + "\n");
  EXPECT_TRUE(connect_to(dir.path() / "daemon.sock"));
}

// Each way of ending leaves no socket and no pid record, and frees the seat.
struct Ending {
  const char* name;
  void (*end)(ServerProcess&, const fs::path&);
};

const Ending kEndings[] = {
    {"sigterm", [](ServerProcess& s, const fs::path&) { s.terminate(); }},
    {"shutdown_request",
     [](ServerProcess&, const fs::path& dir) {
       auto fd = connect_to(dir / "daemon.sock");
       ASSERT_TRUE(fd);
       ASSERT_TRUE(send(fd->get(), protocol::ClientMsg{protocol::ClientMsg::Shutdown{}}));
       // The connection stays open until the server has gone.
       EXPECT_FALSE(recv(fd->get()));
     }},
    // The library's own stop, as the server verbs run it.
    {"client_stop",
     [](ServerProcess&, const fs::path& dir) {
       ::setenv("WEXO_CONFIG_DIR", dir.c_str(), 1);
       local_server::stop();
       ::unsetenv("WEXO_CONFIG_DIR");
     }},
};

class Endings : public ::testing::TestWithParam<Ending> {};

TEST_P(Endings, RemoveTheSocketsAndThePidRecord) {
  ScratchDir dir;
  auto server = ServerProcess::start(dir.path());
  ASSERT_TRUE(server.wait_ready());
  GetParam().end(server, dir.path());
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "daemon.sock"));
  EXPECT_FALSE(fs::exists(dir.path() / "control.sock"));
  EXPECT_FALSE(fs::exists(dir.path() / "daemon.pid"));
  EXPECT_FALSE(seat_is_held(dir.path()));
  EXPECT_NE(read_file(dir.path() / "wexo.log").find("stopped"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, Endings, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lifecycle, AnswersVersionWithItsInstance) {
  ScratchDir dir;
  auto server = ServerProcess::start(dir.path());
  ASSERT_TRUE(server.wait_ready());
  std::string instances[2];
  for (auto& instance : instances) {
    auto fd = connect_to(dir.path() / "daemon.sock");
    ASSERT_TRUE(fd);
    ASSERT_TRUE(send(fd->get(), protocol::ClientMsg{protocol::ClientMsg::Version{}}));
    auto msg = recv(fd->get());
    ASSERT_TRUE(msg);
    auto* v = get_if<protocol::DaemonMsg::Version>(&msg->msg);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->version.build.empty());
    instance = v->version.instance;
  }
  EXPECT_FALSE(instances[0].empty());
  EXPECT_EQ(instances[0], instances[1]);
}

// ---- restarting in place ----

using protocol::ClientMsg;
using protocol::DaemonMsg;

std::optional<std::string> instance_of(const fs::path& dir) {
  auto fd = connect_to(dir / "daemon.sock");
  if (!fd || !send(fd->get(), ClientMsg{ClientMsg::Version{}})) return std::nullopt;
  auto msg = recv(fd->get());
  auto* v = msg ? get_if<DaemonMsg::Version>(&msg->msg) : nullptr;
  if (v == nullptr) return std::nullopt;
  return v->version.instance;
}

// Sends the hand-off request and returns the server's answer, none when it closed the
// connection unanswered (which is how it takes the request).
std::optional<DaemonMsg> hand_off(const fs::path& dir, const fs::path& exe) {
  auto fd = connect_to(dir / "daemon.sock");
  EXPECT_TRUE(fd);
  if (!fd) return std::nullopt;
  EXPECT_TRUE(send(fd->get(), handoff_msg(exe.string())));
  auto answer = recv(fd->get());
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

// Waits, up to the hang guard, until `done` holds.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + hang_guard(std::chrono::seconds(60));
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A pane whose program prints "ready", then answers one line and exits 7; its id, once its
// output holds "ready".
std::uint64_t answering_pane(const fs::path& dir) {
  auto fd = connect_to(dir / "daemon.sock");
  EXPECT_TRUE(fd);
  if (!fd) return 0;
  EXPECT_TRUE(send(fd->get(), spawn_msg(std::nullopt, records::ShellSpec{"sh", {"-c", "echo ready; read line; echo \"got $line\"; exit 7"}, false})));
  std::uint64_t id = 0;
  std::string output;
  while (output.find("ready") == std::string::npos) {
    auto m = recv(fd->get());
    if (!m) {
      ADD_FAILURE() << m.error().to_string();
      return 0;
    }
    if (auto* s = get_if<DaemonMsg::Spawned>(&m->msg)) id = s->pane_id;
    if (auto* o = get_if<DaemonMsg::Output>(&m->msg)) output += o->bytes;
  }
  return id;
}

bool listed_alive(const fs::path& dir, std::uint64_t pane) {
  auto fd = connect_to(dir / "daemon.sock");
  if (!fd || !send(fd->get(), list_msg())) return false;
  auto m = recv(fd->get());
  auto* list = m ? get_if<DaemonMsg::PaneList>(&m->msg) : nullptr;
  if (list == nullptr) return false;
  return std::ranges::any_of(list->panes, [&](const records::PaneInfo& p) { return p.pane_id == pane && p.alive; });
}

// Observes the pane, sends it a line, and follows it to its end: what it printed from its
// retained start on, and its exit code.
std::pair<std::string, std::optional<std::int32_t>> answer_and_end(const fs::path& dir, std::uint64_t pane) {
  auto fd = connect_to(dir / "daemon.sock");
  EXPECT_TRUE(fd);
  if (!fd) return {};
  EXPECT_TRUE(send(fd->get(), observe_msg(pane)));
  std::string seen;
  // The line goes in only once the replay has begun: the server follows the pane from then on, so
  // the program cannot answer and end before this connection sees it (a pane already ended is
  // refused as one, and that refusal would be all that came).
  std::optional<UniqueFd> input;
  for (;;) {
    auto m = recv(fd->get());
    if (!m) {
      ADD_FAILURE() << m.error().to_string() << "; seen: " << seen;
      return {seen, std::nullopt};
    }
    if (auto* r = get_if<DaemonMsg::Error>(&m->msg)) {
      ADD_FAILURE() << "the server refused: " << r->message << "; seen: " << seen;
      return {seen, std::nullopt};
    }
    if (!input) {
      auto opened = connect_to(dir / "daemon.sock");
      EXPECT_TRUE(opened && send(opened->get(), send_input_msg(pane, "go\n")));
      if (!opened) return {seen, std::nullopt};
      input = std::move(*opened);
    }
    if (auto* s = get_if<DaemonMsg::Snapshot>(&m->msg)) seen += s->bytes;
    if (auto* o = get_if<DaemonMsg::Output>(&m->msg)) seen += o->bytes;
    if (auto* e = get_if<DaemonMsg::Exited>(&m->msg)) return {seen, e->code};
  }
}

// A server that can restart in place, running one pane, and the instance it answers as.
class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.wait_ready());
    pane_ = answering_pane(dir_.path());
    auto instance = instance_of(dir_.path());
    ASSERT_TRUE(instance);
    before_ = *instance;
  }

  ScratchDir dir_;
  ServerProcess server_ = ServerProcess::start(dir_.path(), {"WEXO_STANDIN_HANDOFF=1"});
  std::uint64_t pane_ = 0;
  std::string before_;
};

// The successor runs in the server's own process: the panes' programs stay its children, so it
// goes on serving them and reaps them with their exit codes.
TEST_F(HandOff, TheSuccessorTakesOverEveryPaneInTheSameProcess) {
  const fs::path& dir = dir_.path();
  EXPECT_FALSE(hand_off(dir, server_exe())) << "the request is taken unanswered";
  ASSERT_TRUE(eventually([&] {
    auto now = instance_of(dir);
    return now && *now != before_;
  })) << read_file(dir / "wexo.log");
  int status = 0;
  EXPECT_EQ(::waitpid(server_.pid(), &status, WNOHANG), 0) << "the server's process runs on";
  EXPECT_EQ(read_file(dir / "daemon.pid"), std::to_string(server_.pid()) + "\n");
  EXPECT_TRUE(listed_alive(dir, pane_));

  // The output from before the hand-over is retained; the program answers and its end is seen.
  auto [seen, code] = answer_and_end(dir, pane_);
  EXPECT_NE(seen.find("ready"), std::string::npos) << seen;
  EXPECT_NE(seen.find("got go"), std::string::npos) << seen;
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(listed_alive(dir, pane_));
}

// A successor that cannot be run is refused; one that cannot be exec'd leaves the server serving
// as it was, its panes with it.
TEST_F(HandOff, ASuccessorThatCannotRunLeavesTheServerAsItWas) {
  const fs::path& dir = dir_.path();
  auto refused = hand_off(dir, "/nonexistent/wexo-server");
  ASSERT_TRUE(refused);
  auto* err = get_if<DaemonMsg::Error>(&refused->msg);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->message, "/nonexistent/wexo-server cannot be run: No such file or directory (os error 2)");

  // Runnable by its mode, but no program: the exec fails.
  const fs::path junk = dir / "not-a-program";
  std::ofstream(junk) << "\x01\x02 not a program\n";
  ::chmod(junk.c_str(), 0755);
  EXPECT_FALSE(hand_off(dir, junk));
  ASSERT_TRUE(eventually([&] {
    return read_file(dir / "wexo.log").find("could not hand over to " + junk.string()) != std::string::npos;
  }));
  EXPECT_EQ(instance_of(dir), before_);
  EXPECT_TRUE(listed_alive(dir, pane_));
  auto [seen, code] = answer_and_end(dir, pane_);
  EXPECT_NE(seen.find("got go"), std::string::npos) << seen;
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace wexo::standin::testing
