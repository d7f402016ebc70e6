#include "host/worktree/include.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "base/posix.h"
#include "base/unicode.h"
#include "host/local_host.h"
#include "records/host_records.h"

namespace wexo::host::worktree {
namespace {

constexpr std::string_view kRulesFile = ".worktreeinclude";
constexpr std::uint64_t kRulesLimit = 1'048'576;
constexpr std::size_t kWalkEntries = 10'000;
// The ignored entries that git lists and that are looked at, each against the rules: far more
// than a checkout holds outside its wholly ignored directories (each listed once). Past it, what
// was selected until then is still copied, as when a search inside directories stops, and the
// first entry not looked at is reported.
constexpr std::size_t kListedEntries = 100'000;
constexpr std::uint64_t kRemoteFileLimit = 16 * 1'048'576ull;
constexpr std::uint64_t kRemoteBudget = 64 * 1'048'576ull;
// The bytes of paths given to one `git check-ignore`: an eighth of the least the system allows a
// command line with its environment (2 MiB on Linux).
constexpr std::size_t kCheckArgBytes = 256 * 1024;

// What a git command that failed said: its error output, else how it ended.
std::string said(const Result<Output>& run) {
  if (!run) return run.error().to_string();
  if (std::string err = stderr_trimmed(*run); !err.empty()) return err;
  return run->status ? fmt::format("it exited with status {}", *run->status) : std::string("it was killed by a signal");
}

// A path as git printed it, as bytes: in double quotes with C-style escapes (octal for other
// bytes) where it holds a quote, a backslash or a control character, else as it is.
std::string unquote_c_style(std::string_view line) {
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::string(line);
  line = line.substr(1, line.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    const char c = line[++i];
    switch (c) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      default:
        if (c >= '0' && c <= '3' && i + 2 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '7' &&
            line[i + 2] >= '0' && line[i + 2] <= '7') {
          out += static_cast<char>((c - '0') * 64 + (line[i + 1] - '0') * 8 + (line[i + 2] - '0'));
          i += 2;
        } else {
          out += c;  // '"' and '\\' stand for themselves
        }
    }
  }
  return out;
}

// The directories a pattern names before its first wildcard ("config/local/.env" ->
// "config/local/"); none for a pattern that may match at any depth.
std::optional<std::string> literal_prefix(std::string_view line) {
  while (line.starts_with('/')) line.remove_prefix(1);
  while (line.ends_with('/')) line.remove_suffix(1);
  if (line.find('/') == std::string_view::npos || line.starts_with("**")) return std::nullopt;
  const std::size_t last_slash = line.rfind('/');
  const std::size_t wild = line.substr(0, last_slash + 1).find_first_of("*?[");
  if (wild == std::string_view::npos) return std::string(line.substr(0, last_slash + 1));
  const std::size_t before = line.substr(0, wild).rfind('/');
  if (before == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(0, before + 1));
}

// One entry of a directory that a search looks at: its name as the file system holds it, and
// whether it is a directory (a link to one is not).
struct Found {
  std::string name;
  bool is_dir = false;
};

// The entries of `dir`, a relative path, in the main checkout open at `main`: read beneath it by
// descriptor, following no link, each name kept byte for byte (one that is not UTF-8 names its
// file only so), in the order the host lists a directory (folders first, then by lower-cased
// name), which decides what a search reaches within its bound.
Result<std::vector<Found>> list_beneath(int main, const std::string& dir) {
  const UniqueFd fd = WEXO_TRY(open_beneath(main, dir, O_RDONLY | O_DIRECTORY));
  const std::vector<std::string> names = WEXO_TRY(list_names(fd.get()));
  std::vector<LocalHost::Row> rows;
  rows.reserve(names.size());
  for (const std::string& n : names) {
    LocalHost::Row row;
    row.entry.name = unicode::lossy(n);
    row.path = n;
    struct stat st;
    if (::fstatat(fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      row.entry.is_symlink = S_ISLNK(st.st_mode);
      row.entry.is_dir = S_ISDIR(st.st_mode) ||
                         (row.entry.is_symlink && ::fstatat(fd.get(), n.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode));
    }
    rows.push_back(std::move(row));
  }
  sort_entries(rows);
  std::vector<Found> out;
  out.reserve(rows.size());
  for (LocalHost::Row& r : rows) out.push_back({std::move(r.path), r.entry.is_dir && !r.entry.is_symlink});
  return out;
}

// The search of the ignored directories that git lists collapsed, with the entries it has examined
// and what it could not do, each of which is reported: a bound or a failure here would otherwise
// leave files uncopied without a word. Past the bound, each directory with entries not looked at
// is reported, those that the search reaches no more too.
struct Search {
  Host& host;
  const Path& main;
  // On this machine, the main checkout open (or why it is not), which the search reads beneath;
  // none elsewhere, where it reads through the host.
  const Result<UniqueFd>* local_main;
  const Rules& rules;
  std::vector<std::string>& selected;
  Carried& carried;
  std::size_t examined = 0;

  void stopped(const std::string& dir) {
    carried.skipped.emplace_back(dir, fmt::format("the search for files to copy stopped here after {} entries; "
                                                  "what lies beyond was not looked at",
                                                  kWalkEntries));
  }

  Result<std::vector<Found>> entries(const std::string& dir) {
    if (local_main) {
      if (!*local_main) return fail(local_main->error());
      return list_beneath((*local_main)->get(), dir);
    }
    const std::vector<Entry> listed = WEXO_TRY(host.read_dir(join_rel(host, main, dir), std::nullopt));
    std::vector<Found> out;
    out.reserve(listed.size());
    for (const Entry& e : listed) out.push_back({e.name, e.is_dir && !e.is_symlink});
    return out;
  }

  void walk(const std::string& dir) {
    if (examined > kWalkEntries) return stopped(dir);
    auto found = entries(dir);
    if (!found) {
      carried.skipped.emplace_back(dir, fmt::format("it could not be searched for files to copy: {}",
                                                    found.error().to_string()));
      return;
    }
    for (const Found& e : *found) {
      if (++examined > kWalkEntries) return stopped(dir);
      const std::string child = dir + "/" + e.name;
      if (rules.wants(child, e.is_dir))
        selected.push_back(child);
      else if (e.is_dir && rules.overlaps(child + "/"))
        walk(child);
    }
  }
};

// The reason a path is not copied when the new worktree holds a symbolic link where the copy
// would go: the link may lead anywhere, and git itself never writes through one in a work tree.
constexpr std::string_view kLinkOnTheWay = "a symbolic link in the new worktree is on its way";

// How deep a copy goes inside one copied folder. Each level holds two descriptors while the levels
// below it are copied (the folder read and the folder made), so this also keeps a deep tree within
// the descriptors a process may have; deeper folders are reported, each by its path.
constexpr std::size_t kCopyDepth = 256;

using Skipped = std::vector<std::pair<std::string, std::string>>;

Error too_deep() {
  return Error(ErrorKind::Other,
               fmt::format("folders are copied at most {} levels deep inside a copied folder; this one lies deeper",
                           kCopyDepth));
}

// Whether a failure would meet every later entry of a folder as well: the new worktree's file
// system takes no more (full, over quota, read-only), or this process has no descriptors or memory
// left. Reported once on the folder, not once for every file it holds.
bool ends_the_copy(const Error& e) {
  switch (e.os_code().value_or(0)) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EMFILE:
    case ENFILE:
    case ENOMEM: return true;
    default: return false;
  }
}

// The outcome of copying one entry of a folder, `rel` its relative path: an entry that cannot be
// copied (a FIFO or socket a tool left, a file this user may not read, a name the new worktree's
// file system refuses) costs itself alone and is reported by its own path, and the entries beside
// it are still copied — unless every later entry would fail the same way.
Result<void> costs_itself(Skipped& skipped, const std::string& rel, Result<void> copied) {
  if (copied || ends_the_copy(copied.error())) return copied;
  skipped.emplace_back(rel, copied.error().to_string());
  return {};
}

// A recursive copy on this machine of `name` in the directory open at `from` (in the main
// checkout) to `name` in the directory open at `to`, where nothing of that name exists yet:
// directories made anew, links copied as links, regular files by a copy of content and permission
// bits, their holes kept. `rel` is the entry's relative path as the report names it (its names'
// bytes as they are) and `depth` its folders below the copied path. The checkout is read by
// descriptor without following a link, and nothing but a regular file is opened there: a FIFO
// would wait for a writer. Nothing is written through a link. What cannot be copied inside a
// folder is reported in `skipped` (`costs_itself`); a copy that fails removes what it wrote, and
// what was reported inside it, so that no half-written file stays behind looking like the whole
// one.
Result<void> copy_tree(int from, int to, const std::string& name, const std::string& rel, std::size_t depth,
                       Skipped& skipped) {
  struct stat st;
  if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_os(errno);
  if (S_ISDIR(st.st_mode)) {
    if (depth > kCopyDepth) return std::unexpected(too_deep());
    const UniqueFd source = WEXO_TRY(open_fd_at(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    const std::vector<std::string> names = WEXO_TRY(list_names(source.get()));
    if (::mkdirat(to, name.c_str(), 0777) != 0) return fail_os(errno);
    const std::size_t reported = skipped.size();
    auto filled = [&]() -> Result<void> {
      const UniqueFd made = WEXO_TRY(open_beneath(to, name, O_RDONLY | O_DIRECTORY));
      for (const std::string& n : names) {
        const std::string inner = rel + "/" + n;
        WEXO_TRY_VOID(costs_itself(skipped, inner, copy_tree(source.get(), made.get(), n, inner, depth + 1, skipped)));
      }
      return {};
    }();
    if (!filled) {
      skipped.resize(reported);
      (void)remove_tree_at(to, name);
    }
    return filled;
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
    if (n < 0) return fail_os(errno);
    if (static_cast<std::size_t>(n) == target.size()) return fail_os(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    if (::symlinkat(target.c_str(), to, name.c_str()) != 0) return fail_os(errno);
    return {};
  }
  if (!S_ISREG(st.st_mode))
    return fail(ErrorKind::InvalidInput, "the source path is neither a regular file nor a symlink to a regular file");
  struct stat in_st;
  const UniqueFd in = WEXO_TRY(open_regular_at(from, name.c_str(), in_st, O_RDONLY | O_NOFOLLOW));
  const UniqueFd out = WEXO_TRY(open_beneath(to, name, O_WRONLY | O_CREAT | O_EXCL, 0600));
  auto copied = [&]() -> Result<void> {
    WEXO_TRY_VOID(copy_sparse(in.get(), out.get()));
    if (::fchmod(out.get(), in_st.st_mode & 07777) != 0) return fail_os(errno);
    return {};
  }();
  if (!copied) (void)::unlinkat(to, name.c_str(), 0);
  return copied;
}

// Copies `rel` from the main checkout open at `main` into the new worktree open at `target`: its
// parents made beneath the worktree without following a link, then the copy itself, what it could
// not copy inside a folder added to `skipped`. None when the path already holds something.
std::optional<Result<void>> copy_local(int main, int target, const std::string& rel, Skipped& skipped) {
  const std::size_t slash = rel.rfind('/');
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  const auto link_on_the_way = [](const Error& e) {
    return e.os_code() == ELOOP ? Error(ErrorKind::InvalidInput, std::string(kLinkOnTheWay)) : e;
  };
  UniqueFd held_to, held_from;
  int to = target, from = main;
  if (slash != std::string::npos) {
    const std::string_view parent = std::string_view(rel).substr(0, slash);
    auto made = make_dirs_beneath(target, parent);
    if (!made) return std::unexpected(link_on_the_way(made.error()));
    held_to = std::move(*made);
    to = held_to.get();
  }
  struct stat st;
  if (::fstatat(to, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return S_ISLNK(st.st_mode) ? std::optional<Result<void>>(std::unexpected(link_on_the_way(Error::os(ELOOP))))
                               : std::nullopt;
  if (slash != std::string::npos) {
    auto opened = open_beneath(main, std::string_view(rel).substr(0, slash), O_RDONLY | O_DIRECTORY);
    if (!opened) return fail(std::move(opened.error()));
    held_from = std::move(*opened);
    from = held_from.get();
  }
  return copy_tree(from, to, name, rel, 0, skipped);
}

// A copy through the host's own file operations, with size limits; inside a folder, what cannot
// be copied is reported by its own path as on this machine (`costs_itself`).
Result<void> copy_remote(Host& host, const Path& from, const Path& to, const std::string& rel, std::size_t depth,
                         std::uint64_t& budget, Skipped& skipped) {
  const Meta meta = WEXO_TRY(host.stat(from));
  if (meta.is_symlink) return fail(ErrorKind::Unsupported, "symlinks are not copied to a remote worktree");
  if (meta.is_dir) {
    if (depth > kCopyDepth) return std::unexpected(too_deep());
    WEXO_TRY_VOID(host.create_dir(to, true));
    const std::vector<Entry> entries = WEXO_TRY(host.read_dir(from, std::nullopt));
    const std::size_t reported = skipped.size();
    for (const Entry& e : entries) {
      const std::string inner = rel + "/" + e.name;
      auto copied =
          copy_remote(host, host.join(from, e.name), host.join(to, e.name), inner, depth + 1, budget, skipped);
      if (auto kept = costs_itself(skipped, inner, std::move(copied)); !kept) {
        skipped.resize(reported);
        return kept;
      }
    }
    return {};
  }
  if (meta.len > std::min(budget, kRemoteFileLimit))
    return fail(ErrorKind::FileTooLarge, "too large to copy to a remote worktree");
  const auto bytes = WEXO_TRY(host.read_file(from, kRemoteFileLimit));
  budget -= std::min<std::uint64_t>(budget, bytes.size());
  const std::size_t sep = to.rfind(host.separator());
  if (sep != Path::npos && sep > 0) WEXO_TRY_VOID(host.create_dir(to.substr(0, sep), true));
  WEXO_TRY_VOID(host.write_file(to, bytes));
  return {};
}

// Whether git reads ignore rules from its index: a ".gitignore" that is marked to be skipped in
// the work tree (as in a sparse checkout) is read from the index where the work tree lacks it,
// and only by git with its index. True when git cannot tell.
bool rules_in_index(Host& host, const Path& main) {
  // "--glob-pathspecs": "**" spans folders whatever the environment asks of pathspecs; where it
  // asks otherwise, git refuses, and cannot tell.
  auto listed = host.git(main, {"--glob-pathspecs", "ls-files", "-z", "-t", "--", "**/.gitignore"});
  if (!listed || listed->status != 0) return true;
  const std::string_view out(reinterpret_cast<const char*>(listed->stdout.bytes.data()), listed->stdout.bytes.size());
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t nul = std::min(out.find('\0', start), out.size());
    if (out.substr(start, nul - start).starts_with("S ")) return true;
    start = nul + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

Path join_rel(Host& host, const Path& base, std::string_view rel) {
  Path out = base;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    out = host.join(out, rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

Rules Rules::parse(std::string_view content) {
  Rules r;
  Gitignore::Builder matcher;
  for (const std::string& raw : split_lines(unicode::lossy(content))) {
    const std::string line(unicode::trim_end(raw));
    if (line.empty() || line[0] == '#') continue;
    matcher.add_line(line);
    if (line[0] != '!')
      if (auto p = literal_prefix(line)) r.prefixes.push_back(std::move(*p));
  }
  r.matcher = std::move(matcher).build();
  std::sort(r.prefixes.begin(), r.prefixes.end());
  r.prefixes.erase(std::unique(r.prefixes.begin(), r.prefixes.end()), r.prefixes.end());
  return r;
}

bool Rules::overlaps(std::string_view dir_slash) const {
  // A prefix that begins with the directory sorts first among those at or after it; one that
  // the directory begins with ends at one of its "/".
  const auto after = std::lower_bound(prefixes.begin(), prefixes.end(), dir_slash);
  if (after != prefixes.end() && std::string_view(*after).starts_with(dir_slash)) return true;
  for (std::size_t slash = dir_slash.find('/'); slash != std::string_view::npos; slash = dir_slash.find('/', slash + 1))
    if (std::binary_search(prefixes.begin(), prefixes.end(), dir_slash.substr(0, slash + 1), std::less<>()))
      return true;
  return false;
}

bool Rules::wants(std::string_view path, bool is_dir) const {
  if (matcher.empty()) return false;
  for (;;) {
    switch (matcher.matched(path, is_dir)) {
      case Gitignore::Match::Ignored: return true;
      case Gitignore::Match::Reincluded: return false;
      case Gitignore::Match::None: break;
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return false;
    path = path.substr(0, slash);
    is_dir = true;
  }
}

Carried carry(Host& host, const Path& main, const Path& target) {
  Carried carried;
  // Whatever keeps every rule from applying is reported on the rules file, once: the copies it
  // selects would otherwise be missing without a word. No rules file at all is the ordinary case,
  // and so is something else in its place (a directory, a FIFO, a device), which holds no rules.
  const auto none_applied = [&](std::string why) {
    carried.skipped.emplace_back(std::string(kRulesFile), std::move(why));
    return std::move(carried);
  };
  auto content = host.read_file(host.join(main, std::string(kRulesFile)), kRulesLimit);
  if (!content) {
    switch (content.error().kind()) {
      case ErrorKind::NotFound:
      case ErrorKind::NotADirectory:
      case ErrorKind::IsADirectory:
      case ErrorKind::InvalidInput: return carried;
      case ErrorKind::FileTooLarge:
        return none_applied(
            fmt::format("it is larger than {} MiB, so none of its rules were applied", kRulesLimit >> 20));
      default:
        return none_applied(
            fmt::format("it could not be read, so none of its rules were applied: {}", content.error().to_string()));
    }
  }
  const Rules rules = Rules::parse(*content);
  if (!rules.matcher.refusal().empty())
    return none_applied(fmt::format("{}, so none of its rules were applied", rules.matcher.refusal()));
  if (rules.matcher.empty()) return carried;

  auto listed = host.git(main, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory"});
  if (!listed || listed->status != 0)
    return none_applied(fmt::format("git could not list the ignored files, so nothing was copied: {}", said(listed)));
  // On this machine, every read goes beneath the main checkout's directory and every write
  // beneath the new worktree's own.
  const bool local = host.id() == 0;
  auto main_dir = local ? open_fd(main.c_str(), O_RDONLY | O_DIRECTORY) : Result<UniqueFd>();
  std::vector<std::string> selected;
  Search search{host, main, local ? &main_dir : nullptr, rules, selected, carried};
  // Git's names are taken as the bytes it printed, each up to its NUL: a name that is not UTF-8
  // names its file only so, and read as text it would name another, or none.
  const std::string_view out(reinterpret_cast<const char*>(listed->stdout.bytes.data()), listed->stdout.bytes.size());
  std::size_t start = 0;
  for (std::size_t examined = 0; start < out.size();) {
    std::size_t nul = out.find('\0', start);
    if (nul == std::string_view::npos) nul = out.size();
    std::string piece(out.substr(start, nul - start));
    start = nul + 1;
    if (piece.empty()) continue;
    const bool is_dir = piece.back() == '/';
    if (is_dir) piece.pop_back();
    if (++examined > kListedEntries) {
      carried.skipped.emplace_back(
          std::move(piece), fmt::format("git listed more than {} ignored files and folders; this one and those after "
                                        "it were not looked at",
                                        kListedEntries));
      break;
    }
    if (rules.wants(piece, is_dir))
      selected.push_back(piece);
    else if (is_dir && rules.overlaps(piece + "/"))
      search.walk(piece);
  }
  if (selected.empty()) return carried;

  // Git is asked whether it ignores each selected path without its index: every one is untracked
  // (git listed it as such, or it lies in a directory that git listed whole, which holds no
  // tracked file), and for an untracked path the index changes no answer, only the cost: with it,
  // git matches each path against every entry (a second per thousand paths in a repository of
  // 100,000 files). Unless the index holds rules of its own (`rules_in_index`): then git is asked
  // with it, as its listing was.
  const bool index = rules_in_index(host, main);

  // Each path after "./", so that a file named like ":(exclude)x" is a path to git and not a
  // pathspec's magic; git prints each ignored path back as it was given, in C-style quotes where
  // it holds a quote, a backslash or a control character, and its other bytes as they are, which
  // are read so: as text, a name that is not UTF-8 would be another. ("-z" is for paths given on
  // standard input, which git gets none of here.) The paths go in groups that keep each
  // command line far below the system's limit on arguments: one line of them all would fail
  // whole, and nothing would be copied. Git answers 0 when it printed some path and 1 when none
  // is ignored; anything else leaves the answer unknown, and nothing is copied on a guess.
  std::set<std::string> confirmed;
  for (std::size_t next = 0; next < selected.size();) {
    std::vector<std::string> args{"-c", "core.quotePath=false", "check-ignore"};
    if (!index) args.push_back("--no-index");
    args.push_back("--");
    for (std::size_t bytes = 0; next < selected.size() && bytes < kCheckArgBytes; ++next) {
      args.push_back("./" + selected[next]);
      bytes += args.back().size() + 1;
    }
    auto checked = host.git(main, args);
    if (!checked || (checked->status != 0 && checked->status != 1))
      return none_applied(
          fmt::format("git could not check the files selected to copy, so nothing was copied: {}", said(checked)));
    const std::string_view lines(reinterpret_cast<const char*>(checked->stdout.bytes.data()),
                                 checked->stdout.bytes.size());
    for (const std::string& line : split_lines(lines)) {
      const std::string path = unquote_c_style(line);
      if (path.starts_with("./")) confirmed.insert(path.substr(2));
    }
  }
  std::vector<std::string> kept;
  for (const std::string& p : selected)
    if (confirmed.count(p)) kept.push_back(p);
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  // A path inside a directory that is copied whole is not copied again.
  std::vector<std::string> paths;
  std::set<std::string_view> whole;
  for (const std::string& p : kept) {
    bool inside = false;
    for (std::size_t slash = p.find('/'); slash != std::string::npos && !inside; slash = p.find('/', slash + 1))
      inside = whole.count(std::string_view(p).substr(0, slash)) > 0;
    if (inside) continue;
    paths.push_back(p);
    whole.insert(p);
  }

  std::uint64_t budget = kRemoteBudget;
  auto target_dir = local ? open_fd(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW) : Result<UniqueFd>();
  for (const std::string& rel : paths) {
    // What a path's own copy could not copy inside it follows the path in the report; a path that
    // fails as a whole is reported alone.
    Skipped inside;
    std::optional<Result<void>> copied;
    if (local && !main_dir) {
      copied = fail(main_dir.error());
    } else if (local && !target_dir) {
      copied = fail(target_dir.error());
    } else if (local) {
      copied = copy_local(main_dir->get(), target_dir->get(), rel, inside);
    } else if (const Path to = join_rel(host, target, rel); !host.stat(to)) {
      copied = copy_remote(host, join_rel(host, main, rel), to, rel, 0, budget, inside);
    }
    if (!copied) continue;
    if (!*copied) {
      carried.skipped.emplace_back(rel, copied->error().to_string());
      continue;
    }
    carried.copied.push_back(rel);
    std::move(inside.begin(), inside.end(), std::back_inserter(carried.skipped));
  }
  return carried;
}

}  // namespace wexo::host::worktree
