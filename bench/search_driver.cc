// Our side of bench/search_vs_rg.sh: one content search over the roots with no limits in the way,
// each hit printed as "path:line:text" (as `rg -n` prints a matching line).
//   search_driver [--regex] [-i] [-w] PATTERN ROOT...
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/content_search/search.h"

// Exits with 2 on wrong usage and 1 when the search fails; finding no hits still exits with 0.
int main(int argc, char** argv) {
  using namespace wexo;
  using namespace wexo::host;
  ContentQuery query;
  query.case_sensitive = true;
  int i = 1;
  // Options count only before the pattern. An unknown one ends the loop and becomes the pattern
  // itself, while "--" is skipped, so `-- -i src` searches src for "-i".
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(argv[i], "--regex") == 0) query.regex = true;
    else if (std::strcmp(argv[i], "-i") == 0) query.case_sensitive = false;
    else if (std::strcmp(argv[i], "-w") == 0) query.whole_word = true;
    else break;
  }
  // The pattern and at least one root must remain.
  if (argc - i < 2) {
    std::fprintf(stderr, "usage: search_driver [--regex] [-i] [-w] PATTERN ROOT...\n");
    return 2;
  }
  query.pattern = argv[i++];
  const std::vector<std::string> roots(argv + i, argv + argc);
  constexpr auto kNoLimit = std::numeric_limits<std::uint64_t>::max();
  const ContentLimits limits{kNoLimit, kNoLimit, kNoLimit, kNoLimit, kNoLimit};
  auto results = host::content_search::search(roots, query, limits);
  if (!results) {
    std::fprintf(stderr, "search_driver: %s\n", results.error().to_string().c_str());
    return 1;
  }
  std::string out;
  for (const ContentHit& hit : results->hits) {
    out += hit.path;
    out += ':';
    out += std::to_string(hit.line);
    out += ':';
    out += hit.text;
    out += '\n';
    // Output goes out in chunks of just over 64 KiB, which avoids a write per hit and a second
    // full copy of the results in memory.
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  // Writes what is left since the last full chunk.
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The totals go to stderr so that stdout holds nothing but hit lines.
  std::fprintf(stderr, "%zu hits in %llu files\n", results->hits.size(),
               static_cast<unsigned long long>(results->files_searched));
  return 0;
}
