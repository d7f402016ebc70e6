// The updater's checksum-list parser on any list and asset name (split at the first NUL; without
// one, the list alone against a usual asset name). A list either gives the asset's digest or
// says why not, in a text naming the asset; the first line naming the asset decides, so a line
// put in front wins and a line appended changes only a list that did not name it; and the check
// of downloaded bytes agrees with the digest the list gives.

#include <string>
#include <string_view>
#include <variant>

#include "base/unicode.h"
#include "checksums.h"
#include "fuzz_target.h"

namespace {

namespace cs = wexo::updater::checksums;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::string& asset_of(const cs::ChecksumError& e) {
  if (const auto* m = std::get_if<cs::Missing>(&e)) return m->asset;
  if (const auto* m = std::get_if<cs::Malformed>(&e)) return m->asset;
  if (const auto* m = std::get_if<cs::Unhashed>(&e)) return m->asset;
  return std::get<cs::Mismatch>(e).asset;
}

// A name that a line of the list can hold as it is: no line break, no leading white space or
// "*", no final carriage return.
bool listable(std::string_view asset) {
  if (!wexo::unicode::is_valid_utf8(asset) || asset.find('\n') != std::string_view::npos) return false;
  if (asset.ends_with('\r') || asset.starts_with('*')) return false;
  return asset.empty() || wexo::unicode::trim_start(asset) == asset;
}

}  // namespace

WEXO_FUZZ_TARGET(updater_checksums)(const uint8_t* data, size_t size) {
  const std::string_view input = wexo::fuzz::text_of(data, size);
  const std::size_t nul = input.find('\0');
  const std::string_view list = input.substr(0, nul);
  const std::string_view asset = nul == std::string_view::npos ? "wexo_1.2.3_amd64.AppImage" : input.substr(nul + 1);

  const auto digest = cs::expected_digest(list, asset);
  if (!digest) {
    WEXO_FUZZ_CHECK(!std::holds_alternative<cs::Mismatch>(digest.error()));
    WEXO_FUZZ_CHECK(asset_of(digest.error()) == asset);
    const std::string text = cs::to_string(digest.error());
    WEXO_FUZZ_CHECK(text.find(asset) != std::string::npos);
    WEXO_FUZZ_CHECK(text.ends_with("refusing to install an unverified binary"));
  }

  // The check of bytes against the list: the list's own error, else a match or a mismatch.
  const auto hashed = cs::sha256(bytes_of(list));
  WEXO_FUZZ_CHECK(hashed.has_value());
  const cs::Digest actual = *hashed;
  const auto checked = cs::verify(list, asset, bytes_of(list));
  if (!digest) {
    WEXO_FUZZ_CHECK(!checked && cs::to_string(checked.error()) == cs::to_string(digest.error()));
  } else if (*digest == actual) {
    WEXO_FUZZ_CHECK(checked.has_value());
  } else {
    const auto* m = checked ? nullptr : std::get_if<cs::Mismatch>(&checked.error());
    WEXO_FUZZ_CHECK(m && m->expected == cs::hex(*digest) && m->actual == cs::hex(actual) && m->asset == asset);
  }

  if (!listable(asset)) return 0;
  const std::string hex = cs::hex(actual);
  const std::string line = hex + (size % 2 ? "  " : " *") + std::string(asset);
  const auto first = cs::expected_digest(line + "\n" + std::string(list), asset);
  WEXO_FUZZ_CHECK(first && *first == actual);
  WEXO_FUZZ_CHECK(cs::verify(line + "\r\n" + std::string(list), asset, bytes_of(list)).has_value());
  const auto last = cs::expected_digest(std::string(list) + "\n" + line, asset);
  if (!digest && std::holds_alternative<cs::Missing>(digest.error())) {
    WEXO_FUZZ_CHECK(last && *last == actual);
  } else if (digest) {
    WEXO_FUZZ_CHECK(last && *last == *digest);
  } else {
    WEXO_FUZZ_CHECK(!last && cs::to_string(last.error()) == cs::to_string(digest.error()));
  }
  return 0;
}
