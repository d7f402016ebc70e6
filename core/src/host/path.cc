/*
 * Handles slash-separated paths purely as text, without asking the file system. parent normalizes
 * its input itself, join and file_name take the text as given, and starts_with and strip_prefix
 * rely on the caller having normalized both sides.
 */
#include "host/path.h"

namespace wexo::host::paths {
namespace {

thread_local std::uint64_t normalized = 0;

}  // namespace

std::uint64_t normalized_on_this_thread() { return normalized; }

std::string normalize(std::string_view path) {
  ++normalized;
  std::string out;
  out.reserve(path.size());
  const bool absolute = !path.empty() && path[0] == '/';
  if (absolute) out.push_back('/');
  std::size_t i = 0;
  bool first = true;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view piece = path.substr(i, j - i);
    // Keeps "." only as the first component of a relative path: "./a" stays, "/./a" becomes "/a".
    if (!piece.empty() && !(piece == "." && !(first && !absolute))) {
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(piece);
    }
    if (!piece.empty()) first = false;
    i = j + 1;
  }
  return out;
}

std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  std::string n = normalize(path);
  if (n.empty() || n == "/") return std::nullopt;
  std::size_t slash = n.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return std::string("/");
  return n.substr(0, slash);
}

std::optional<std::string_view> file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

bool starts_with(std::string_view path, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (!path.starts_with(prefix)) return false;
  if (path.size() == prefix.size() || prefix.back() == '/') return true;
  // The match must end at a component boundary, so "/ab" is not under "/a".
  return path[prefix.size()] == '/';
}

std::string_view strip_prefix(std::string_view path, std::string_view prefix) {
  if (prefix.empty()) return path;
  // Requires that starts_with held, since removing more than the path holds is undefined. "/a/b"
  // without "/a" leaves "/b", then "b".
  path.remove_prefix(prefix.size());
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  return path;
}

Result<const char*> c_path(const std::string& path) {
  // The system would stop at the NUL and act on a shorter path.
  if (path.find('\0') != std::string::npos) return fail(ErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
  // The pointer belongs to `path` and is valid only while that string lives unchanged.
  return path.c_str();
}

}  // namespace wexo::host::paths
