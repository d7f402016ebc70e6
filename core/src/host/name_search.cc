// The file-name search of the local host: breadth-first over listings, so that it sees the same
// hidden names and gitignore flags as a directory listing does.
#include <deque>

#include "base/unicode.h"
#include "host/content_search/search.h"
#include "host/local_host.h"

namespace wexo::host {

std::vector<SearchHit> LocalHost::search(const std::vector<Path>& roots, std::string_view query,
                                         std::uint64_t max_hits, std::uint64_t max_dirs, bool show_hidden) {
  const std::string needle = unicode::to_lower(query);
  std::vector<SearchHit> hits;
  std::uint64_t visited = 0;
  for (const Path& root : roots) {
    std::deque<Path> queue{root};
    while (!queue.empty()) {
      if (hits.size() >= max_hits || visited >= max_dirs) break;
      Path dir = std::move(queue.front());
      queue.pop_front();
      if (auto rows = list(dir, root)) {
        for (Row& row : *rows) {
          if (!show_hidden && (row.entry.ignored || row.entry.name.starts_with('.'))) continue;
          if (row.entry.is_dir) queue.push_back(row.path);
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
