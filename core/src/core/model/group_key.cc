#include "core/model/group_key.h"

#include "base/unicode.h"

namespace wexo::model {
namespace {

// The components of a path: a leading "/" is a root component, empty pieces are dropped, and
// "." is dropped except as the first component of a relative path.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.push_back("/");
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view piece = p.substr(i, j - i);
    if (!piece.empty() && (piece != "." || (out.empty() && i == 0))) out.push_back(piece);
    i = j + 1;
  }
  return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return a == b || components(a) == components(b); }

AutoKeyWire AutoKeyWire::from(AutoKey key) {
  if (auto* repo = std::get_if<AutoKey::Repo>(&key.value))
    return AutoKeyWire{Kind::Repo, unicode::lossy(repo->path)};
  return AutoKeyWire{Kind::SshHost, std::move(std::get<AutoKey::SshHost>(key.value).host)};
}

AutoKey AutoKeyWire::into_key() && {
  if (kind == Kind::Repo) return AutoKey{AutoKey::Repo{std::move(text)}};
  return AutoKey{AutoKey::SshHost{std::move(text)}};
}

}  // namespace wexo::model
