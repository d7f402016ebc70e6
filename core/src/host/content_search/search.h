// Content search: the lines of the regular files under some roots that match a literal text or a
// regular expression, each with an excerpt and the byte ranges of its matches, within limits of
// hits, files, file size and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/shared_text.h"
#include "host/host.h"
#include "records/host_records.h"

namespace wexo::host::content_search {

// The compiled program may not grow beyond this many bytes.
inline constexpr std::uint64_t kProgramLimit = 8u << 20;

// How the search of a text ended: at the text's end, or stopped by the cap on the hits of a file
// or on all hits.
enum class SearchEnd : std::uint8_t { TextDone, FileCap, TotalCap };

class Engine;

// A compiled query. Matching is leftmost-first, multi-line (^ and $ also match at every line),
// and the dot does not match LF.
class Regex {
 public:
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // The first match in `text` that starts at or after `pos`; ^, $ and word boundaries still see
  // the text before `pos`. Byte offsets into `text`.
  std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text, std::size_t pos) const;

 private:
  friend Result<Regex> compile(const ContentQuery& query);
  friend Result<ContentResults> search(const std::vector<std::string>& roots, const ContentQuery& query,
                                       const ContentLimits& limits);
  friend SearchEnd search_text(const Regex& regex, std::string_view text, const std::string& path,
                               std::uint64_t per_file_cap, std::uint64_t max_hits, ContentResults& results);
  explicit Regex(std::unique_ptr<const Engine> engine);
  std::unique_ptr<const Engine> engine_;
};

// Invalid input with the engine's description when the pattern does not compile. The pattern
// language is regex/hir.h's.
Result<Regex> compile(const ContentQuery& query);

// `text` as a pattern that matches only `text`.
std::string escape(std::string_view text);

// One item of a walk: an entry's path, its own type (links not followed), or a problem met.
struct WalkItem {
  std::string path;
  enum class Type { File, Dir, Link, Other, Error } type = Type::Other;
};

// Depth-first from `root`, entries in byte order of their names, a directory before its
// contents. Links are never followed except a root that is a link to a directory. ".git" is
// skipped below the root; without `show_hidden`, so are names beginning with "." and what the
// .gitignore files of the root and below ignore. `visit` returns false to stop the walk, and so
// does `in_time`, asked before each entry is looked at, those left out included: a walk through
// many ignored entries reaches no file at which to stop, and looking one up against many wildcard
// rules may take a while.
void walk(const std::string& root, bool show_hidden, const std::function<bool(const WalkItem&)>& visit,
          const std::function<bool()>& in_time = {});

// SearchEnd::TextDone when the text is searched to its end; else the cap that stopped it.
SearchEnd search_text(const Regex& regex, std::string_view text, const std::string& path, std::uint64_t per_file_cap,
                      std::uint64_t max_hits, ContentResults& results);

// The shown part of a line (leading white space dropped, at most 200 characters around the first
// match, "…" where cut) and the matches' ranges inside it.
std::pair<std::string, std::vector<ContentRange>> excerpt(std::string_view line,
                                                          const std::vector<std::pair<std::size_t, std::size_t>>& pairs);

Result<ContentResults> search(const std::vector<std::string>& roots, const ContentQuery& query,
                              const ContentLimits& limits);

}  // namespace wexo::host::content_search
