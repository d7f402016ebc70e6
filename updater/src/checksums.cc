/*
 * Finds the SHA-256 digest that a checksum list gives for an asset, computes the digest of the
 * asset's bytes and compares the two. verify runs that chain through expected_digest, sha256 and
 * match, and the first step that fails decides the error. sha256_fd hashes from a descriptor in
 * pieces instead, and its result can go to match directly. Failures of the check travel as a
 * ChecksumError, which to_string words and to_error turns into a general Error. Nothing is kept
 * between calls.
 */
#include "checksums.h"

#include <algorithm>
#include <memory>

#include "base/debug.h"
#include "base/digest.h"
#include "base/posix.h"
#include "base/unicode.h"

namespace wexo::updater::checksums {
namespace {

// Read size of a streamed digest: large enough that system calls cost nothing beside the hashing.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::string_view kRefusal = "; refusing to install an unverified binary";

// Both letter cases count. The -1 lies outside 0 to 15, so parse_digest can tell a bad character
// by its sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits at the first White_Space character: the part before it and the rest after it, or
// nothing when the line holds none.
std::optional<std::pair<std::string_view, std::string_view>> cut_at_white_space(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    unicode::Decoded d = unicode::decode_one(line.substr(at));
    if (d.scalar && unicode::is_white_space(*d.scalar)) return std::pair{line.substr(0, at), line.substr(at + d.length)};
    // Moves by whole decoded characters, so a white space of several bytes, such as U+3000 with
    // three, is cut out entire.
    at += d.length;
  }
  return std::nullopt;
}

std::optional<Digest> parse_digest(std::string_view token) {
  // Exactly 64 characters keep the highest index read, 2 * 31 + 1 = 63, inside the token. The pair
  // "a3" becomes 10 * 16 + 3 = 163.
  if (token.size() != 64) return std::nullopt;
  Digest out{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(token[2 * i]), lo = hex_value(token[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// The bytes' SHA-256, from a hasher fed a piece at a time.
Result<Digest> finish(digest::Hasher& h) {
  const std::vector<std::uint8_t> bytes = WEXO_TRY(h.finish());
  Digest out;
  // Checked before the copy: a longer result would write past the 32 bytes of out, and a shorter
  // one would leave its tail uninitialised.
  if (bytes.size() != out.size())
    return fail(ErrorKind::Other, "the library gave a digest of " + std::to_string(bytes.size()) + " bytes");
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace

std::string to_string(const ChecksumError& error) {
  if (auto* m = std::get_if<Missing>(&error)) return "checksums.txt has no entry for " + m->asset + std::string(kRefusal);
  if (auto* m = std::get_if<Malformed>(&error))
    return "checksums.txt entry for " + m->asset + " is malformed (" + debug_str(m->token) + ")" + std::string(kRefusal);
  if (auto* m = std::get_if<Unhashed>(&error))
    return "the sha256 of " + m->asset + " could not be computed (" + m->reason + ")" + std::string(kRefusal);
  // Mismatch is the one alternative left here. Another type added to the variant needs its own
  // branch above, or std::get throws.
  auto& m = std::get<Mismatch>(error);
  return m.asset + " failed sha256 verification: release says " + m.expected + ", downloaded bytes are " + m.actual +
         ". Install aborted; the downloaded asset was not installed";
}

Error to_error(const ChecksumError& error) {
  const ErrorKind kind = std::holds_alternative<Missing>(error)    ? ErrorKind::NotFound
                         : std::holds_alternative<Unhashed>(error) ? ErrorKind::Other
                                                                   : ErrorKind::InvalidData;
  return Error(kind, to_string(error));
}

std::expected<Digest, ChecksumError> expected_digest(std::string_view list, std::string_view asset) {
  while (!list.empty()) {
    std::size_t nl = list.find('\n');
    std::string_view line = list.substr(0, nl);
    // A last line without a newline is still read. The npos test matters because npos + 1 wraps to
    // 0, which would leave the list as it was and loop forever.
    list = nl == std::string_view::npos ? std::string_view{} : list.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The trimmed text only serves to spot blank lines and comments, indented ones included.
    std::string_view body = unicode::trim_start(line);
    if (body.empty() || body.front() == '#') continue;
    auto cut = cut_at_white_space(line);
    if (!cut) continue;
    std::string_view name = unicode::trim_start(cut->second);
    while (!name.empty() && name.front() == '*') name.remove_prefix(1);
    if (name != asset) continue;
    // The first line that names the asset settles the result: with a bad digest there, the search
    // ends and later lines for the same name are not tried.
    if (auto digest = parse_digest(cut->first)) return *digest;
    return std::unexpected(Malformed{std::string(asset), std::string(cut->first)});
  }
  return std::unexpected(Missing{std::string(asset)});
}

Result<Digest> sha256(std::span<const std::uint8_t> bytes) {
  // One pass over the whole buffer; the library picks the processor's SHA extensions where there
  // are any.
  digest::Hasher h = WEXO_TRY(digest::Hasher::start(digest::Algorithm::Sha256));
  WEXO_TRY_VOID(h.add(bytes));
  return finish(h);
}

std::string hex(const Digest& digest) { return digest::to_hex(digest); }

Result<Digest> sha256_fd(int fd, int copy_to) {
  digest::Hasher h = WEXO_TRY(digest::Hasher::start(digest::Algorithm::Sha256));
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  for (;;) {
    // A read may fill only part of the buffer, which starts uninitialised, so just the first n
    // bytes are used below.
    const std::size_t n = WEXO_TRY(read_some(fd, std::span(buf.get(), kChunk)));
    if (n == 0) break;
    // The copy gets the very bytes that are hashed.
    const std::span<const std::uint8_t> piece(buf.get(), n);
    if (copy_to >= 0) WEXO_TRY_VOID(write_all(copy_to, piece));
    WEXO_TRY_VOID(h.add(piece));
  }
  return finish(h);
}

std::expected<void, ChecksumError> verify(std::string_view list, std::string_view asset,
                                          std::span<const std::uint8_t> bytes) {
  auto expected = expected_digest(list, asset);
  if (!expected) return std::unexpected(expected.error());
  auto actual = sha256(bytes);
  if (!actual) return std::unexpected(Unhashed{std::string(asset), actual.error().to_string()});
  return match(asset, *expected, *actual);
}

std::expected<void, ChecksumError> match(std::string_view asset, const Digest& expected, const Digest& actual) {
  // Compares the parsed bytes, so the letter case of the list's digest makes no difference.
  if (actual != expected) return std::unexpected(Mismatch{std::string(asset), hex(expected), hex(actual)});
  return {};
}

}  // namespace wexo::updater::checksums
