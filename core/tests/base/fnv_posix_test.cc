#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "base/fnv.h"
#include "base/posix.h"

namespace wexo {
namespace {

TEST(Fnv, MatchesPublishedVectors) {
  static_assert(fnv1a64("") == 0xCBF29CE484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171F73967E8ull);
  EXPECT_EQ(fnv1a64(std::string_view("\xFF\x00", 2)), fnv1a64(std::string_view("\x00", 1), fnv1a64("\xFF")));
}

TEST(Posix, PipeCarriesLargeWritesToEndOfFile) {
  auto p = make_pipe();
  ASSERT_TRUE(p);
  std::string big(1 << 20, 'x');
  std::thread writer([&, w = std::move(p->write)]() mutable {
    EXPECT_TRUE(write_all(w.get(), big));
    w.reset();
  });
  std::vector<std::uint8_t> got;
  EXPECT_TRUE(read_to_end(p->read.get(), got));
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

}  // namespace
}  // namespace wexo
