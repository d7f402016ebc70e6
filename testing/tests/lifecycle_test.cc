// The server process: its seat, its records, its log, and the ways it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "local_server/server_stop.h"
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

}  // namespace
}  // namespace wexo::standin::testing
