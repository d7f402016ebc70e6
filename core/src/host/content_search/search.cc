// The content search over files: the roots, the walk, the limits, each file read and searched
// in turn. Its parts, a file each in this folder: the walk (walk.cc), reading a file (read.h),
// compiling a query and choosing its engine (engine.h, tree.h), the line loop over one text or
// piece of a file (line_loop.h), the excerpt (excerpt.h), the hit list's memory (hits.h), and
// the counts of lines and columns (count.h).
#include "host/content_search/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <new>

#include "base/deadline.h"
#include "host/content_search/engine_internal.h"
#include "host/content_search/hits_internal.h"
#include "host/content_search/read_internal.h"
#include "host/content_search/line_loop_internal.h"
#include "host/path.h"

namespace wexo::host::content_search {

namespace {

// A path's components: separators collapsed, "." dropped except at the start.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    if (!c.empty() && !(c == "." && !out.empty())) out.push_back(c);
    i = j + 1;
  }
  return out;
}

bool is_prefix(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::vector<std::string> reduce_roots(const std::vector<std::string>& roots) {
  std::vector<std::vector<std::string_view>> comps;
  for (const auto& r : roots) comps.push_back(components(r));
  std::vector<std::string> kept;
  std::vector<std::size_t> kept_index;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    bool inside = false;
    for (std::size_t j = 0; j < roots.size() && !inside; ++j)
      inside = comps[j] != comps[i] && is_prefix(comps[j], comps[i]);
    if (inside) continue;
    bool repeated = std::any_of(kept_index.begin(), kept_index.end(), [&](std::size_t k) { return comps[k] == comps[i]; });
    if (repeated) continue;
    kept.push_back(roots[i]);
    kept_index.push_back(i);
  }
  return kept;
}

}  // namespace

// Memory the search cannot get (a process limited in its address space, a file or line larger
// than what is left) ends the search with an error, not the process that asked for it.
Result<ContentResults> search(const std::vector<std::string>& roots, const ContentQuery& query,
                              const ContentLimits& limits) try {
  ContentResults results;
  if (query.pattern.empty()) return results;
  Regex regex = WEXO_TRY(compile(query));
  const std::vector<std::string> kept = reduce_roots(roots);
  for (const auto& root : kept) {
    const char* c = WEXO_TRY(paths::c_path(root));
    struct stat st {};
    if (::stat(c, &st) != 0) return fail_os(errno);
  }
  using Clock = std::chrono::steady_clock;
  // A budget the clock cannot hold means no deadline.
  const Deadline deadline = deadline_after(std::chrono::duration<std::uint64_t, std::milli>(limits.max_millis));
  const std::uint64_t per_file_cap = limits.max_hits_per_file == 0 ? 1 : limits.max_hits_per_file;
  // Address space for up to 2^22 hits (235 MB) from the start, so that the list is not copied
  // while it grows up to there: a copy takes as much fresh memory again as the list it leaves,
  // and memory the kernel hands over costs more than the search that fills it. Address space
  // not written to costs no memory.
  constexpr std::uint64_t kReserved = 1u << 22;
  // Only a hint: a process that may not set so much aside (a limit on its address space) grows
  // the list as hits come instead.
  try {
    if (limits.max_hits > 0) reserve_hits(results.hits, static_cast<std::size_t>(std::min(limits.max_hits, kReserved)));
  } catch (const std::bad_alloc&) {
  }
  const Engine& engine = *regex.engine_;
  ReadBuffers buffers;
  // The hits' paths, texts and ranges.
  TextArena arena;
  Scratch scratch;
  bool stop = false;
  const auto out_of_time = [&] {
    if (!deadline || Clock::now() < *deadline) return false;
    results.truncated = true;
    stop = true;
    return true;
  };
  for (const auto& root : kept) {
    walk(root, query.show_hidden, [&](const WalkItem& item) {
      if (item.type != WalkItem::Type::File) return true;
      if (results.files_searched >= limits.max_files) {
        results.truncated = true;
        stop = true;
        return false;
      }
      if (out_of_time()) return false;
      // A query whose lines give hits by their own text searches a file a piece of lines at a
      // time, as it is read; others search it whole.
      FileHits file;
      const std::size_t before = results.hits.size();
      SearchEnd end = SearchEnd::TextDone;
      const Read read = read_file(item.path, limits.max_file_bytes, !engine.plan().line_local, buffers,
                                  [&](std::string_view piece, bool last) {
                                    if (engine.lacks_needle(piece)) {
                                      if (!last) file.next_piece(piece);
                                      return true;
                                    }
                                    const std::string_view text = as_utf8(piece, buffers.fixed);
                                    end = search_piece(engine, text, item.path, per_file_cap, limits.max_hits,
                                                       results, arena, scratch, file);
                                    if (!last) file.next_piece(text);
                                    return end == SearchEnd::TextDone;
                                  });
      if (read != Read::Text) {
        // A file that grew past the limit while it was read gives nothing, not even the hits its
        // first pieces gave.
        results.hits.erase(results.hits.begin() + static_cast<std::ptrdiff_t>(before), results.hits.end());
        return true;
      }
      ++results.files_searched;
      if (end != SearchEnd::TextDone) results.truncated = true;
      if (end == SearchEnd::TotalCap) stop = true;
      return !stop;
    }, [&] { return !out_of_time(); });
    if (stop) break;
  }
  return results;
} catch (const std::bad_alloc&) {
  return fail_os(ENOMEM);
}

}  // namespace wexo::host::content_search
