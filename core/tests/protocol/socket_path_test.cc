/*
 * Checks how a config directory becomes a Unix socket path. The path inside the directory is used
 * while it fits in 100 bytes; beyond that, a name made from the directory's hash goes into the
 * runtime directory, then TMPDIR, then /tmp.
 */
#include "protocol/socket_path.h"

#include <string>

#include <gtest/gtest.h>

namespace wexo::protocol {
namespace {

// A directory "/" followed by (len - 1) letters.
std::string dir_of(std::size_t len) { return "/" + std::string(len - 1, 'c'); }

// No byte is mixed in for the empty string, so it shows the hash's starting value.
TEST(SocketPath, HashIsFnv1aOfTheDirectoryBytesZeroPadded) {
  EXPECT_EQ(socket_hash_hex(""), "cbf29ce484222325");
  EXPECT_EQ(socket_hash_hex("foobar"), "85944171f73967e8");
  EXPECT_EQ(socket_hash_hex("/d10"), "0b4e3b9c9b584b47");  // below 2^60: leading zero kept
}

TEST(SocketPath, ChoosesDirectPathOrFallback) {
  const std::string dir88 = dir_of(88);  // + "/daemon.sock" = exactly 100 bytes
  // One byte more gives 89 + 12 = 101 and forces the fallback.
  const std::string dir89 = dir_of(89);
  const std::string name89 = "wexo-" + socket_hash_hex(dir89) + ".sock";
  // As a fallback directory this is too long as well: 90 + 1 + 26 = 117 bytes.
  const std::string long_dir = dir_of(90);
  struct Case {
    const char* what;
    std::string config_dir;
    SocketEnv env;
    std::string want;
  } cases[] = {
      {"100 bytes fit", dir88, {"/run/user/0", "/t"}, dir88 + "/daemon.sock"},
      {"101 bytes go to the runtime dir", dir89, {"/run/user/0", "/t"}, "/run/user/0/" + name89},
      {"empty runtime dir counts as unset", dir89, {"", "/t"}, "/t/" + name89},
      {"no runtime dir, no TMPDIR", dir89, {std::nullopt, std::nullopt}, "/tmp/" + name89},
      {"empty TMPDIR is /tmp, never a relative path", dir89, {std::nullopt, ""}, "/tmp/" + name89},
      {"runtime dir too long falls back to TMPDIR", dir89, {long_dir, "/t"}, "/t/" + name89},
      {"both too long keeps the runtime candidate", dir89, {long_dir, long_dir},
       long_dir + "/" + name89},
  };
  for (const auto& c : cases) {
    // native() compares the exact text, where comparing paths would overlook a doubled slash.
    EXPECT_EQ(pane_socket_path_in(c.config_dir, c.env).native(), c.want) << c.what;
  }
}

TEST(SocketPath, FallbackNameDependsOnlyOnTheDirectoryBytes) {
  const std::string dir = dir_of(120);
  auto a = pane_socket_path_in(dir, {"/r", "/t"});
  auto b = pane_socket_path_in(dir, {std::nullopt, "/t"});
  auto slash = pane_socket_path_in(dir + "/", {"/r", "/t"});
  EXPECT_EQ(a.filename(), b.filename());
  // "wexo-" is 5 bytes, the hash 16 and ".sock" 5. A trailing slash is hashed like the other
  // bytes, so it yields another name.
  EXPECT_EQ(a.filename().native().size(), 26u);
  EXPECT_NE(a.filename(), slash.filename());
  EXPECT_EQ(socket_path_in(dir, "control.sock", "-control.sock", {"/r", "/t"}).native(),
            "/r/wexo-" + socket_hash_hex(dir) + "-control.sock");
}

}  // namespace
}  // namespace wexo::protocol
