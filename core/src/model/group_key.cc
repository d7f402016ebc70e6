/*
 * Compares repository paths by their components and carries automatic group keys between memory
 * and their wire form. The JSON codec for AutoKey goes through AutoKeyWire: reading decodes the
 * wire value and turns it into a key, writing goes the other way. The conversion to text is lossy
 * for a path that is not UTF-8, so such a key does not come back with the same bytes.
 */
#include "model/group_key.h"

#include "base/unicode.h"
#include "json/footprint.h"
#include "json/record.h"

namespace wexo::model {
namespace {

// The components of a path: a leading "/" is a root component, empty pieces are dropped, and
// "." is dropped except as the first component of a relative path.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.push_back("/");
  size_t i = 0;
  // With `<=`, an empty path or a trailing "/" ends in one empty piece, which is dropped: "/src/"
  // gives "/" and "src".
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view piece = p.substr(i, j - i);
    // "./a" keeps its "." and so differs from "a", while "/./a" loses it because the root is
    // already in `out`.
    if (!piece.empty() && (piece != "." || (out.empty() && i == 0))) out.push_back(piece);
    i = j + 1;
  }
  return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return a == b || components(a) == components(b); }

// Both alternatives are strings, so the index alone tells them apart: 0 is a repository path, 1 an
// SSH host. into_key and the variant order in the schema must agree with this.
AutoKeyWire AutoKeyWire::from(AutoKey key) {
  if (auto* repo = std::get_if<AutoKey::Repo>(&key.value))
    return AutoKeyWire(std::in_place_index<0>, unicode::lossy(repo->path));
  return AutoKeyWire(std::in_place_index<1>, std::move(std::get<AutoKey::SshHost>(key.value).host));
}

AutoKey AutoKeyWire::into_key() && {
  if (index() == 0) return AutoKey{AutoKey::Repo{std::move(std::get<0>(*this))}};
  return AutoKey{AutoKey::SshHost{std::move(std::get<1>(*this))}};
}

}  // namespace wexo::model

WEXO_JSON_DEFINE(model::PinnedGroup);
WEXO_JSON_DEFINE(model::AutoKeyWire);
WEXO_JSON_DEFINE(model::WorkspaceGroups);

namespace wexo::json {

Decoded<model::AutoKey> Codec<model::AutoKey>::read(Reader& r) {
  return WEXO_TRY(Codec<model::AutoKeyWire>::read(r)).into_key();
}
Decoded<model::AutoKey> Codec<model::AutoKey>::from_value(const Value& v) {
  return WEXO_TRY(Codec<model::AutoKeyWire>::from_value(v)).into_key();
}
void Codec<model::AutoKey>::write(Writer& w, const model::AutoKey& k) {
  Codec<model::AutoKeyWire>::write(w, model::AutoKeyWire::from(k));
}
Value Codec<model::AutoKey>::to_value(const model::AutoKey& k) { return json::to_value(model::AutoKeyWire::from(k)); }

std::size_t Footprint<model::AutoKey>::owned(const model::AutoKey& k) {
  if (const auto* repo = std::get_if<model::AutoKey::Repo>(&k.value)) return owned_bytes(repo->path);
  return owned_bytes(std::get<model::AutoKey::SshHost>(k.value).host);
}

}  // namespace wexo::json

namespace wexo {

void Debug<model::AutoKey>::fmt(DebugFormatter& f, const model::AutoKey& k) {
  if (const auto* host = std::get_if<model::AutoKey::SshHost>(&k.value)) {
    f.debug_tuple("SshHost").field(host->host).finish();
    return;
  }
  // A path prints like text, with each byte that is not part of valid UTF-8 as \xNN.
  const std::string text = debug_bytes(f.within_limit(std::get<model::AutoKey::Repo>(k.value).path));
  // `text` is already in debug form, so it is written as is, not formatted again as a string.
  f.debug_tuple("Repo").field_with([&](DebugFormatter& g) { g.write(text); }).finish();
}

}  // namespace wexo
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::model::AutoKey>);
