// The file-name search of the local host: breadth-first over listings, so that it sees the same
// hidden names and gitignore flags as a directory listing does.
#include <sys/stat.h>

#include <deque>
#include <set>
#include <utility>

#include "base/unicode.h"
#include "host/content_search/search.h"
#include "host/local_host.h"

namespace wexo::host {

std::vector<SearchHit> LocalHost::search(const std::vector<Path>& roots, std::string_view query,
                                         std::uint64_t max_hits, std::uint64_t max_dirs, bool show_hidden) {
  const std::string needle = unicode::to_lower(query);
  std::vector<SearchHit> hits;
  std::uint64_t visited = 0;
  // A folder by its device and inode: links can name one folder many times over (a folder of
  // links to "." names itself once per link, and each listing of it would queue them all again).
  using FolderId = std::pair<dev_t, ino_t>;
  const auto folder_id = [](const Path& path) -> std::optional<FolderId> {
    struct stat st {};
    if (path.find('\0') != Path::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
  };
  for (const Path& root : roots) {
    std::set<FolderId> reached;
    if (auto id = folder_id(root)) reached.insert(*id);
    std::deque<Path> queue{root};
    while (!queue.empty()) {
      if (hits.size() >= max_hits || visited >= max_dirs) break;
      Path dir = std::move(queue.front());
      queue.pop_front();
      if (auto rows = list(dir, root)) {
        for (Row& row : *rows) {
          if (!show_hidden && (row.entry.ignored || row.entry.name.starts_with('.'))) continue;
          // Each queued folder takes one of `max_dirs` when its turn comes, so one past what is
          // left would never be listed. A folder reached again is reported, not entered again.
          if (row.entry.is_dir && visited + 1 + queue.size() < max_dirs) {
            const auto id = folder_id(row.path);
            if (!id || reached.insert(*id).second) queue.push_back(row.path);
          }
          if (unicode::to_lower(row.entry.name).find(needle) != std::string::npos) {
            hits.push_back({row.entry.name, row.path, row.entry.is_dir, row.entry.ignored});
            if (hits.size() >= max_hits) break;
          }
        }
      }
      ++visited;
    }
  }
  return hits;
}

Result<ContentResults> LocalHost::search_content(const std::vector<Path>& roots, const ContentQuery& query,
                                                 const ContentLimits& limits) {
  return content_search::search(roots, query, limits);
}

}  // namespace wexo::host
