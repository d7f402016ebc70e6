/*
 * Holds the checksum code to exact digests and exact error texts: reading a list, hashing a buffer
 * or a descriptor, and comparing the two. List cases run through one table, where a digest or an
 * error is folded into a single string. The failure test changes OpenSSL's default properties for
 * the whole process, so they must be back in place before anything else hashes.
 */
#include "checksums.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <variant>
#include <vector>

namespace wexo::updater::checksums {
namespace {

const std::string kUpper(64, 'A');
const std::string kLower(64, 'a');
const std::string kAsset = "app-x86_64.AppImage";

struct ListCase {
  const char* name;
  std::string list;
  std::string result;  // "digest:<hex>", or the error text
};

// The "digest:" prefix keeps a parsed digest from being mistaken for an error text, so one string
// comparison covers both results.
std::string outcome(const std::string& list) {
  auto d = expected_digest(list, kAsset);
  return d ? "digest:" + hex(*d) : to_string(d.error());
}

TEST(ExpectedDigest, ReadsTheFirstLineNamingTheAsset) {
  const std::string missing = "checksums.txt has no entry for app-x86_64.AppImage; refusing to install an unverified binary";
  auto malformed = [](const std::string& shown) {
    return "checksums.txt entry for app-x86_64.AppImage is malformed (" + shown +
           "); refusing to install an unverified binary";
  };
  // The length is right at 64, so only the check of the digits themselves can reject this token.
  const std::string bad_hex = std::string(63, 'a') + "g";
  // A line splits at its first blank, which decides the indented rows. In "  <digest> <asset>" the
  // token is empty and the rest still starts with the digest, so it names another file and is
  // passed over. In " <asset>" the rest is the asset, so the line counts and its empty token is
  // malformed.
  const ListCase cases[] = {
      {"comment, blank line, upper case, binary mark", "# c\n\n" + kUpper + " *" + kAsset + "\n", "digest:" + kLower},
      {"first of two lines counts, even malformed", "abc " + kAsset + "\n" + kLower + "  " + kAsset, malformed("\"abc\"")},
      {"first of two valid lines counts", kLower + "  " + kAsset + "\n" + std::string(64, 'b') + "  " + kAsset, "digest:" + kLower},
      {"non-hex digit in 64 characters", bad_hex + "  " + kAsset, malformed("\"" + bad_hex + "\"")},
      {"digest alone is skipped", kLower + "\n", missing},
      {"indented line naming the asset has an empty token", "  " + kLower + " " + kAsset, missing},
      {"indented line whose remainder is the asset", " " + kAsset, malformed("\"\"")},
      {"trailing spaces are part of the name", kLower + "  " + kAsset + "  \n", missing},
      {"CR LF endings", "# x\r\n" + kLower + "  " + kAsset + "\r\n", "digest:" + kLower},
      {"empty list", "", missing},
      {"other assets only", kLower + "  other.AppImage\n", missing},
      {"tab separates", kLower + "\t" + kAsset, "digest:" + kLower},
      {"token escapes quotes, tabs and controls", "a\"b\\c\x01 " + kAsset, malformed("\"a\\\"b\\\\c\\u{1}\"")},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.list), c.result) << c.name;
}

TEST(Sha256, MatchesTheStandardVectors) {
  const std::string abc = "abc";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
  EXPECT_EQ(hex(sha256(bytes).value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256({}).value()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A digest the library cannot compute (here: every fetch asks for a FIPS implementation, which
// no provider here offers) is an error at each entry, never a value to compare.
TEST(Sha256, ALibraryFailureIsAnErrorNeverADigest) {
  ASSERT_TRUE(sha256({}));  // the library set up as the updater sets it up
  ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1);
  // A shared_ptr runs its deleter even for a null pointer, so the properties are restored also
  // when an ASSERT below returns early.
  std::shared_ptr<void> restore(nullptr, [](void*) { EVP_set_default_properties(nullptr, ""); });
  const std::string abc = "abc";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
  auto digest = sha256(bytes);
  ASSERT_FALSE(digest);
  EXPECT_NE(digest.error().to_string().find("unsupported"), std::string::npos) << digest.error().to_string();
  // The entry is well formed, so verify gets past the list and fails at the hashing.
  auto checked = verify(std::string(64, '0') + "  " + kAsset + "\n", kAsset, bytes);
  ASSERT_FALSE(checked);
  ASSERT_TRUE(std::holds_alternative<Unhashed>(checked.error()));
  EXPECT_EQ(to_string(checked.error()), "the sha256 of " + kAsset + " could not be computed (" + digest.error().to_string() +
                                            "); refusing to install an unverified binary");
  // An empty, readable file leaves the read nothing to fail on, so the error must come from the
  // digest.
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto streamed = sha256_fd(fileno(f));
  std::fclose(f);
  ASSERT_FALSE(streamed);
  EXPECT_FALSE(streamed.error().os_code()) << "a failure of the library, not of the read";
  restore.reset();
  EXPECT_TRUE(sha256(bytes)) << "the library works again once the properties are gone";
}

TEST(ChecksumVerify, ComparesTheWholeFileWithTheListedDigest) {
  const std::string abc = "abc";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
  // Upper case in the list must match although hex() prints lower case.
  std::string good = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD  " + kAsset + "\n";
  EXPECT_TRUE(verify(good, kAsset, bytes));
  auto r = verify(kLower + "  " + kAsset, kAsset, bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()),
            "app-x86_64.AppImage failed sha256 verification: release says " + kLower +
                ", downloaded bytes are ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad. Install "
                "aborted; the downloaded asset was not installed");
}

}  // namespace
}  // namespace wexo::updater::checksums

namespace wexo::updater::checksums {
namespace {

TEST(Sha256Fd, StreamedDigestEqualsTheWholeBuffersAcrossChunks) {
  // 2,621,440 + 7 bytes: an odd length, so reading in even-sized chunks ends with a partial one.
  std::vector<std::uint8_t> bytes((5u << 20) / 2 + 7);
  // The product alone repeats every 256 bytes; the shifted term makes neighbouring 4096-byte
  // blocks differ. Byte 0 is 0 and byte 4096 is 1, so swapping the two blocks would change the
  // digest.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  // sha256_fd sees only the descriptor, so bytes still in the stdio buffer would be missing from
  // its digest.
  std::fflush(f);
  std::rewind(f);
  auto streamed = sha256_fd(fileno(f));
  std::fclose(f);
  ASSERT_TRUE(streamed);
  EXPECT_EQ(hex(*streamed), hex(sha256(bytes).value()));
  // A failed read carries its errno, unlike the library failure above, which has no system code.
  auto unread = sha256_fd(-1);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().os_code(), EBADF);
  EXPECT_EQ(unread.error().to_string(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace wexo::updater::checksums
