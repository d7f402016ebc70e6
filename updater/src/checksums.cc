#include "checksums.h"

#include <openssl/evp.h>

#include <memory>

#include "base/posix.h"
#include "base/debug.h"
#include "base/unicode.h"

namespace wexo::updater::checksums {
namespace {

// Read size of a streamed digest: large enough that system calls cost nothing beside the hashing.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::string_view kRefusal = "; refusing to install an unverified binary";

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
    at += d.length;
  }
  return std::nullopt;
}

std::optional<Digest> parse_digest(std::string_view token) {
  if (token.size() != 64) return std::nullopt;
  Digest out{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(token[2 * i]), lo = hex_value(token[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

std::string to_string(const ChecksumError& error) {
  if (auto* m = std::get_if<Missing>(&error)) return "checksums.txt has no entry for " + m->asset + std::string(kRefusal);
  if (auto* m = std::get_if<Malformed>(&error))
    return "checksums.txt entry for " + m->asset + " is malformed (" + rust_debug_str(m->token) + ")" + std::string(kRefusal);
  auto& m = std::get<Mismatch>(error);
  return m.asset + " failed sha256 verification: release says " + m.expected + ", downloaded bytes are " + m.actual +
         ". Install aborted; the downloaded asset was not installed";
}

std::expected<Digest, ChecksumError> expected_digest(std::string_view list, std::string_view asset) {
  while (!list.empty()) {
    std::size_t nl = list.find('\n');
    std::string_view line = list.substr(0, nl);
    list = nl == std::string_view::npos ? std::string_view{} : list.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view body = unicode::trim_start(line);
    if (body.empty() || body.front() == '#') continue;
    auto cut = cut_at_white_space(line);
    if (!cut) continue;
    std::string_view name = unicode::trim_start(cut->second);
    while (!name.empty() && name.front() == '*') name.remove_prefix(1);
    if (name != asset) continue;
    if (auto digest = parse_digest(cut->first)) return *digest;
    return std::unexpected(Malformed{std::string(asset), std::string(cut->first)});
  }
  return std::unexpected(Missing{std::string(asset)});
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest out{};
  unsigned size = 0;
  // One pass over the whole buffer; EVP picks the processor's SHA extensions where there are any.
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

std::string hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::expected<Digest, std::string> sha256_fd(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  for (;;) {
    auto n = read_some(fd, std::span(buf.get(), kChunk));
    if (!n) return std::unexpected(n.error().root_message());
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), *n);
  }
  Digest out{};
  unsigned size = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &size);
  return out;
}

std::expected<void, ChecksumError> verify(std::string_view list, std::string_view asset,
                                          std::span<const std::uint8_t> bytes) {
  auto expected = expected_digest(list, asset);
  if (!expected) return std::unexpected(expected.error());
  return match(asset, *expected, sha256(bytes));
}

std::expected<void, ChecksumError> match(std::string_view asset, const Digest& expected, const Digest& actual) {
  if (actual != expected) return std::unexpected(Mismatch{std::string(asset), hex(expected), hex(actual)});
  return {};
}

}  // namespace wexo::updater::checksums
