/*
 * Decides whether an entry is ignored by going through the directories from the root down to the
 * entry's parent. `is_ignored` normalizes both paths and takes each directory as a prefix of the
 * entry, and `rules_of` turns that prefix into compiled rules. A missing file is cached as null,
 * so it costs one `stat` until the cache is cleared.
 */
#include "host/gitignore_chain.h"

#include <sys/stat.h>

#include "host/path.h"

namespace wexo::host {

const Gitignore* GitignoreChain::rules_of(std::string_view dir) {
  if (auto it = cache_.find(dir); it != cache_.end()) return it->second.get();
  std::string file(dir);
  if (!file.empty() && file.back() != '/') file.push_back('/');
  file += ".gitignore";
  std::shared_ptr<const Gitignore> rules;
  struct stat st;
  // A NUL would cut the path short in `c_str()`, and another file would be tested.
  if (file.find('\0') == std::string::npos && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    rules = std::make_shared<const Gitignore>(Gitignore::from_file(file));
  return cache_.emplace(std::string(dir), std::move(rules)).first->second.get();
}

bool GitignoreChain::is_ignored(std::string_view path, bool is_dir, std::string_view root) {
  const std::string entry = paths::normalize(path);
  const std::string base = paths::normalize(root);
  // The entry's parent: the entry without its last component.
  if (entry.empty() || entry == "/") return false;
  const std::size_t last = entry.rfind('/');
  // "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives the empty string.
  const std::size_t parent_len = last == std::string::npos ? 0 : (last == 0 ? 1 : last);
  const std::string_view parent = std::string_view(entry).substr(0, parent_len);
  if (!paths::starts_with(parent, base)) return false;

  bool ignored = false;
  // Every directory from the root down to the parent, outermost first.
  std::size_t end = base.size();
  for (;;) {
    const std::string_view dir = std::string_view(entry).substr(0, end);
    if (const Gitignore* rules = rules_of(dir); rules != nullptr && !rules->empty()) {
      switch (rules->matched(paths::strip_prefix(entry, dir), is_dir)) {
        case Gitignore::Match::Ignored: ignored = true; break;
        case Gitignore::Match::Reincluded: ignored = false; break;
        case Gitignore::Match::None: break;
      }
    }
    if (end >= parent_len) break;
    // Steps over the "/" after `dir`, unless `dir` ends in one: for "/r/a/f" under "/r", `end`
    // goes from 2 to 4.
    const std::size_t from = end == 0 || entry[end - 1] == '/' ? end : end + 1;
    const std::size_t next = entry.find('/', from);
    end = next == std::string::npos || next >= parent_len ? parent_len : next;
  }
  return ignored;
}

}  // namespace wexo::host
