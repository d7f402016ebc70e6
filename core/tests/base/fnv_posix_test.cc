#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fnv.h"
#include "base/keyed_hash.h"
#include "base/posix.h"

namespace wexo {
namespace {

TEST(Fnv, MatchesPublishedVectors) {
  static_assert(fnv1a64("") == 0xCBF29CE484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171F73967E8ull);
  EXPECT_EQ(fnv1a64(std::string_view("\xFF\x00", 2)), fnv1a64(std::string_view("\x00", 1), fnv1a64("\xFF")));
}

TEST(KeyedHash, IsSipHash13UnderAKeyDrawnForTheProcess) {
  // SipHash-1-3 of the bytes 0, 1, ... n-1 under the key 0, 1, ... 15, as OpenSSL's SipHash
  // gives it with one compression and three finalization rounds: every tail length, and more
  // than one block.
  struct Case {
    size_t n;
    std::uint64_t want;
  } cases[] = {{0, 0xabac0158050fc4dcull},  {1, 0xc9f49bf37d57ca93ull},  {7, 0xd3927d989bb11140ull},
               {8, 0x369095118d299a8eull},  {15, 0xd320d86d2a519956ull}, {16, 0xcc4fdd1a7d908b66ull},
               {63, 0x9d199062b7bbb3a8ull}};
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes += static_cast<char>(i);
  for (const Case& c : cases) {
    EXPECT_EQ(siphash13(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, std::string_view(bytes).substr(0, c.n)), c.want)
        << c.n;
  }
  // The process's key is random, not a key anyone could know, such as zero.
  int same = 0;
  for (const char* s : {"", "a", "member-1", "a key longer than one block"}) {
    same += keyed_hash(s) == siphash13(0, 0, s);
    EXPECT_EQ(keyed_hash(s), keyed_hash(std::string(s)));
  }
  EXPECT_EQ(same, 0);
}

TEST(Posix, PipeCarriesLargeWritesToEndOfFile) {
  auto p = make_pipe();
  ASSERT_TRUE(p);
  std::string big(1 << 20, 'x');
  std::thread writer([&, w = std::move(p->write)]() mutable {
    EXPECT_TRUE(write_all(w.get(), big));
    w.reset();
  });
  std::string got;
  EXPECT_TRUE(read_up_to(p->read.get(), big.size() + 1, got));
  writer.join();
  EXPECT_EQ(got.size(), big.size());
}

TEST(Posix, SendToClosedPeerIsAnErrorNotASignal) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd a(sv[0]);
  UniqueFd(sv[1]).reset();
  const std::uint8_t byte = 1;
  auto r = send_all(a.get(), std::span(&byte, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::ConnectionReset);
}

// Opening must never wait: a FIFO without a writer would block the open, one with a writer every
// read, and a device may never end; only a regular file is handed back, ready for blocking reads.
TEST(Posix, OnlyARegularFileOpensForReadingAndNothingWaits) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "wexo-regular-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  std::ofstream(dir / "file") << "text";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "to-fifo");
  fs::create_symlink("/dev/zero", dir / "to-zero");
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sock").string();
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  auto file = open_regular((dir / "file").c_str());
  ASSERT_TRUE(file) << file.error().to_string();
  // Left so: a regular file that streams (/proc/kmsg, a trace pipe) would wait for the kernel's
  // next message, where a read now fails at once.
  EXPECT_NE(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
  std::string text;
  EXPECT_TRUE(read_up_to(file->get(), 100, text));
  EXPECT_EQ(text, "text");

  const struct {
    const char* name;
    ErrorKind kind;
  } refused[] = {{"fifo", ErrorKind::InvalidInput},      {"to-fifo", ErrorKind::InvalidInput},
                 {"to-zero", ErrorKind::InvalidInput},   {".", ErrorKind::IsADirectory},
                 {"sock", ErrorKind::Other},             {"missing", ErrorKind::NotFound}};
  for (const auto& c : refused) {
    auto r = open_regular((dir / c.name).c_str());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().to_string();
  }
  fs::remove_all(dir);
}

TEST(Posix, ReadUpToStopsAtItsBoundOrTheEnd) {
  auto zero = open_fd("/dev/zero", O_RDONLY);
  ASSERT_TRUE(zero);
  std::string endless = "x";
  ASSERT_TRUE(read_up_to(zero->get(), 200'001, endless));
  EXPECT_EQ(endless.size(), 200'002u);
  auto p = make_pipe();
  ASSERT_TRUE(p);
  ASSERT_TRUE(write_all(p->write.get(), "short"));
  p->write.reset();
  std::string whole;
  ASSERT_TRUE(read_up_to(p->read.get(), 6, whole));
  EXPECT_EQ(whole, "short");
  // A stream held open with nothing more to give fails, keeping what came before.
  auto stream = make_pipe();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(set_nonblocking(stream->read.get()));
  ASSERT_TRUE(write_all(stream->write.get(), "some"));
  std::string some;
  auto stalled = read_up_to(stream->read.get(), 100, some);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind(), ErrorKind::WouldBlock);
  EXPECT_EQ(stalled.error().to_string(), "nothing to read without waiting: a stream, not a file with an end");
  EXPECT_EQ(some, "some");
}

// Beneath a directory's descriptor nothing follows a link, the last name included, and no path
// leads out: what a tree's own content shapes cannot send a write elsewhere.
TEST(Posix, BeneathADirectoryNoLinkIsFollowedAndNoWayLeadsOut) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "wexo-beneath-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "f") << "f";
  fs::create_symlink(dir / "real", dir / "to-real");
  fs::create_symlink("f", dir / "real" / "to-f");
  auto top = open_fd(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(top);
  const struct {
    const char* rel;
    int err;  // 0: opens
  } cases[] = {{"real/f", 0},         {"to-real/f", ELOOP}, {"real/to-f", ELOOP}, {"to-real", ELOOP},
               {"../x", EXDEV},       {"/etc/passwd", EXDEV}, {"real/../real/f", EXDEV}, {"real//f", EXDEV}};
  for (const auto& c : cases) {
    auto r = open_beneath(top->get(), c.rel, O_RDONLY);
    EXPECT_EQ(r ? 0 : r.error().os_code().value_or(-1), c.err) << c.rel;
  }
  auto made = make_dirs_beneath(top->get(), "new/a/b");
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_TRUE(fs::is_directory(dir / "new" / "a" / "b"));
  auto through = make_dirs_beneath(top->get(), "to-real/sub");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().os_code(), ELOOP);
  EXPECT_FALSE(fs::exists(dir / "real" / "sub"));

  EXPECT_TRUE(remove_tree_at(top->get(), "new"));
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_TRUE(remove_tree_at(top->get(), "to-real"));  // the link itself, not what it leads to
  EXPECT_TRUE(fs::exists(dir / "real" / "f"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wexo
