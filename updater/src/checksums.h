// The release's checksum list ("checksums.txt": one SHA-256 digest and one file name a line) and
// the check of a downloaded asset against it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace wexo::updater::checksums {

using Digest = std::array<std::uint8_t, 32>;

struct Missing {
  std::string asset;
};
struct Malformed {
  std::string asset;
  std::string token;
};
struct Mismatch {
  std::string asset;
  std::string expected;  // lower-case hexadecimal
  std::string actual;
};
// The digest of the asset could not be computed: the cryptographic library failed (`reason` is
// its own). Never taken for a value, so never for a match.
struct Unhashed {
  std::string asset;
  std::string reason;
};
using ChecksumError = std::variant<Missing, Malformed, Mismatch, Unhashed>;

// The text the updater prints, logs and records for a failed check.
std::string to_string(const ChecksumError& error);
// The same as an Error: NotFound for a missing entry, InvalidData for a malformed one or a
// mismatch, Other for a digest the library could not compute.
Error to_error(const ChecksumError& error);

// The digest that the first line naming `asset` gives, or why there is none.
std::expected<Digest, ChecksumError> expected_digest(std::string_view list, std::string_view asset);
// The SHA-256 of `bytes`; fails with the library's reason. The library is set up on first use
// without reading any configuration file: the environment (OPENSSL_CONF and what such a file may
// load or ask for) never chooses how the digest is computed, nor holds it up.
Result<Digest> sha256(std::span<const std::uint8_t> bytes);
std::string hex(const Digest& digest);
// Compares the digest computed with the list's for `asset`.
std::expected<void, ChecksumError> match(std::string_view asset, const Digest& expected, const Digest& actual);
// The digest of everything that can be read from `fd`, from where it stands; with `copy_to`,
// the same bytes are written there as they are hashed. Fails with the system's error (it has an
// os code) when `fd` cannot be read or the copy written, or with the library's reason (it has
// none) when the digest cannot be computed.
Result<Digest> sha256_fd(int fd, int copy_to = -1);
std::expected<void, ChecksumError> verify(std::string_view list, std::string_view asset,
                                          std::span<const std::uint8_t> bytes);

}  // namespace wexo::updater::checksums
