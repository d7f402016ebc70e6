/*
 * Checks how a client finds, opens and cleans up the daemon's Unix socket, using real sockets in a
 * temporary directory. The fixture points WEXO_CONFIG_DIR at a fresh directory per test, so
 * socket_path() resolves inside it and the connect and endpoint calls need no path argument. The
 * listener is either in this process, for the same-user case, or in a forked child that has
 * dropped to another uid, for the refusal. The environment is shared by the whole process, so each
 * change to it is held by a ScopedEnv that puts the old value back.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "protocol/pane/pane_connect.h"

namespace wexo::protocol {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied, since the storage getenv points to may change with the setenv
    // below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Held as a bare pointer, so the name must outlive the object; the callers pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A listening Unix socket bound at `path`.
UniqueFd listen_at(const fs::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd.get(), 8), 0);
  return fd;
}

// A server of another user: a forked child binds, drops to `uid`, then listens (the peer
// credentials a client sees are those in force at listen time), and holds on until destroyed.
class ForeignServer {
 public:
  ForeignServer(const fs::path& path, uid_t uid) {
    int ready[2], hold[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(hold), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, path.c_str());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
      // Groups and gid go first, because setting them needs the privilege that the uid change
      // gives up; listen comes last so that the socket carries the new credentials.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
          ::setresuid(uid, uid, uid) != 0 || ::listen(fd, 8) != 0)
        ::_exit(2);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1) ::_exit(3);
      ::read(hold[0], &c, 1);  // until the test is done
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char c = 0;
    // One byte means the child is listening. If it exits early, its end of the pipe closes and
    // read returns 0, so the parent does not hang.
    EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the child could not listen";
    ::close(ready[0]);
  }
  // Closing the pipe ends the child's blocking read, so it must come before waitpid, which would
  // otherwise wait for good.
  ~ForeignServer() {
    ::close(hold_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

class PaneConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wxc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    env_.emplace("WEXO_CONFIG_DIR", dir_.native());
  }
  void TearDown() override {
    env_.reset();
    fs::remove_all(dir_);
  }
  fs::path sock() const { return dir_ / "daemon.sock"; }

  fs::path dir_;
  std::optional<ScopedEnv> env_;
};

TEST_F(PaneConnect, ConnectsToTheServerOfThisUser) {
  UniqueFd server = listen_at(sock());
  EXPECT_EQ(socket_path(), sock());
  auto fd = connect();
  ASSERT_TRUE(fd) << fd.error().to_string();
  int size = 0;
  socklen_t len = sizeof size;
  ASSERT_EQ(::getsockopt(fd->get(), SOL_SOCKET, SO_SNDBUF, &size, &len), 0);
  // Linux doubles the requested size for its bookkeeping and reports the doubled figure, hence at
  // least and not equal.
  EXPECT_GE(size, kSocketBufferBytes);
  ASSERT_EQ(::getsockopt(fd->get(), SOL_SOCKET, SO_RCVBUF, &size, &len), 0);
  EXPECT_GE(size, kSocketBufferBytes);
  EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(PaneConnect, RefusesAServerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
  ForeignServer server(sock(), 65534);
  auto fd = connect();
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(fd.error().to_string(),
            "refusing the server socket '" + sock().native() +
                "': it belongs to uid 65534, neither this user (uid 0) nor root — remove it if "
                "it is stale");

  // The same peer is accepted by a client of that user.
  UniqueFd raw(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock().c_str());
  ASSERT_EQ(::connect(raw.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The last argument is the uid the client counts as its own; with 65534 there, the peer refused
  // above matches.
  EXPECT_TRUE(check_peer(raw.get(), sock(), 65534));
}

TEST_F(PaneConnect, FailuresAreThePlatformsOwn) {
  auto missing = connect();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);

  { UniqueFd stale = listen_at(sock()); }  // socket file left without a listener
  auto refused = connect();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Connection refused (os error 111)");

  // `/tmp/` is 5 bytes and the name 104; Linux's sun_path holds 108 with the closing NUL, so 109
  // cannot fit.
  auto too_long = connect_to(fs::path("/tmp") / std::string(104, 'x'));  // 109 bytes
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(too_long.error().to_string(), "path must be shorter than SUN_LEN");
}

TEST_F(PaneConnect, NoConfigurationDirectory) {
  // Both variables go, since clearing the first alone could leave HOME to resolve a directory.
  ScopedEnv no_dir("WEXO_CONFIG_DIR", std::nullopt), no_home("HOME", std::nullopt);
  EXPECT_EQ(socket_path(), std::nullopt);
  EXPECT_FALSE(endpoint_exists());
  remove_stale_endpoint();
  auto fd = connect();
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().kind(), ErrorKind::Other);
  EXPECT_EQ(fd.error().to_string(), "could not resolve daemon socket path (no config dir)");
}

TEST_F(PaneConnect, EndpointExistsForAnyEntryAndRemovalIsQuiet) {
  EXPECT_FALSE(endpoint_exists());
  remove_stale_endpoint();  // nothing there: no complaint

  std::ofstream(sock()) << "x";
  EXPECT_TRUE(endpoint_exists());
  remove_stale_endpoint();
  EXPECT_FALSE(fs::exists(sock()));

  // The link itself exists, but its target does not until the directory is made below.
  fs::create_symlink(dir_ / "nowhere", sock());
  EXPECT_FALSE(endpoint_exists());  // a dangling link counts as absent
  fs::create_directory(dir_ / "nowhere");
  EXPECT_TRUE(endpoint_exists());
}

}  // namespace
}  // namespace wexo::protocol
