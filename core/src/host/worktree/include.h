// Copying into a new worktree the ignored files that the main checkout's ".worktreeinclude"
// selects: only what git reports as untracked and ignored, and never over anything that exists.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/gitignore/gitignore.h"
#include "host/host.h"

namespace wexo::host::worktree {

// The paths are the names as the file system holds them, byte for byte: one that is not UTF-8, or
// holds a line feed, is still the file it names. Whoever shows them makes them text.
struct Carried {
  std::vector<std::string> copied;                            // relative paths, in copying order
  std::vector<std::pair<std::string, std::string>> skipped;  // (relative path, why)
  bool operator==(const Carried&) const = default;
};

// The compiled rules file, with the directory prefixes that its patterns name literally.
struct Rules {
  Gitignore matcher;
  std::vector<std::string> prefixes;  // each ends in "/"; sorted, each once

  static Rules parse(std::string_view content);
  // Whether the rules select the path: the path itself, else its nearest ancestor that some
  // rule matches, decides.
  bool wants(std::string_view path, bool is_dir) const;
  // Whether some literal prefix begins with `dir_slash` (a relative directory and "/") or it with
  // one: a search of the directory may find what the rules select. A binary search or a few.
  bool overlaps(std::string_view dir_slash) const;
};

// Copies what the rules select from `main` into `target`; never fails as a whole. What keeps a
// selected file from being copied is reported in `skipped`: a failed copy on its path (inside a
// copied folder, each entry that could not be copied on its own path, the rest of the folder
// copied), the searches' bound on each directory they left entries of unsearched, and what keeps
// every rule from applying (a rules file too large or unreadable, git that cannot list or check
// the files) on ".worktreeinclude". No rules file, and a path that already exists in `target`,
// are not reported.
Carried carry(Host& host, const Path& main, const Path& target);

// The lines of a text split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string> split_lines(std::string_view text);

// The relative path's components joined onto `base` with the host's separator.
Path join_rel(Host& host, const Path& base, std::string_view rel);

}  // namespace wexo::host::worktree
