#include "host/worktree/worktree.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/log.h"
#include "base/unicode.h"
#include "host/git/ref_name.h"
#include "host/path.h"
#include "host/worktree/setup.h"
#include "records/host_records.h"

namespace wexo::host::worktree {
namespace {

constexpr std::string_view kLogTarget = "wexo_core::core::worktree";
constexpr std::string_view kExcludeLine = "/.wexo/worktrees/";
constexpr std::string_view kTrash = "refs/wexo/trash";
constexpr std::uint64_t kExcludeLimit = 1'048'576;

constexpr std::string_view kAdjectives[24] = {"quiet", "amber", "bold",  "calm",  "cedar", "coral", "dusky", "early",
                                              "fable", "gold",  "hazel", "ivory", "jade",  "keen",  "lunar", "mossy",
                                              "noble", "ochre", "pale",  "rapid", "sunny", "tidal", "vivid", "wild"};
constexpr std::string_view kAnimals[24] = {"otter",  "heron",  "lynx",  "wren",   "fox",  "elk",  "crane", "finch",
                                           "gecko",  "ibis",   "koala", "llama",  "marten", "newt", "osprey", "puffin",
                                           "quail",  "raven",  "seal",  "tern",   "urchin", "vole", "walrus", "yak"};

// A path as a message names it: on the message's one line, its bad bytes replaced and its control
// characters (a line feed too) escaped.
std::string shown(const Path& p) { return escape_controls(p); }

Path worktrees_of(Host& host, const Path& main) { return host.join(host.join(main, ".wexo"), "worktrees"); }

// git's output as the bytes it printed, without the line feed that ends it: a path that is not
// UTF-8 must stay the path it is, where text would put another in its place.
Result<std::string> git_bytes(Host& host, const Path& cwd, const std::vector<std::string>& args) {
  auto out = host.git(cwd, args);
  if (!out) return fail(std::move(out.error()).context("failed to run git"));
  if (out->status != 0) return fail(ErrorKind::Other, stderr_trimmed(*out));
  std::string bytes(out->stdout.bytes.begin(), out->stdout.bytes.end());
  if (bytes.ends_with('\n')) bytes.pop_back();
  return bytes;
}

// (main checkout, common git directory) of the checkout at `dir`.
Result<std::pair<Path, Path>> main_of(Host& host, const Path& dir) {
  Path common = WEXO_TRY(git_bytes(host, dir, {"rev-parse", "--path-format=absolute", "--git-common-dir"}));
  auto up = paths::parent(common);
  if (!up) return fail(ErrorKind::NotFound, "the repository's git directory has no parent");
  return std::pair{std::move(*up), std::move(common)};
}

// Makes `dir` as one directory when it is missing. It must be a directory of its own, not a
// link: a repository can track a link in its place, and a link would take the new worktree and
// everything written for it wherever it points.
Result<void> real_dir(Host& host, const Path& dir, const Path& wanted) {
  auto meta = host.stat(dir);
  if (!meta && meta.error().kind() == ErrorKind::NotFound) {
    if (auto made = host.create_dir(dir, false); !made && made.error().kind() != ErrorKind::AlreadyExists)
      return fail(std::move(made.error()).context(fmt::format("cannot create {}", shown(wanted))));
    meta = host.stat(dir);
  }
  if (!meta) return fail(std::move(meta.error()).context(fmt::format("cannot create {}", shown(wanted))));
  // The refusal says what to do instead: a user who linked the folder to a bigger disk can have
  // that with a bind mount, which the checkout sees as a folder of its own.
  if (meta->is_symlink)
    return fail(ErrorKind::InvalidInput,
                fmt::format("cannot create {}: {} is a symbolic link, not a directory; worktrees live in a real "
                            "folder there: replace the link with a folder (a bind mount can put that folder on "
                            "another disk)",
                            shown(wanted), shown(dir)));
  if (!meta->is_dir)
    return fail(ErrorKind::InvalidInput,
                fmt::format("cannot create {}: {} is not a directory; worktrees live in a real folder there: "
                            "move it out of the way",
                            shown(wanted), shown(dir)));
  return {};
}

// Keeps the worktrees out of the repository's status with a line in its exclude file. Only a
// missing file counts as empty: a file that cannot be read, or is too large to read whole, is
// left alone rather than replaced by the one line. Its lines are kept byte for byte: a rule that
// names a file whose name is not UTF-8 must still name it.
void exclude_worktrees(Host& host, const Path& main) {
  auto common = git_bytes(host, main, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common) return;
  const Path info = host.join(*common, "info");
  const Path file = host.join(info, "exclude");
  std::string old;
  if (auto read = host.read_file(file, kExcludeLimit)) {
    old = std::move(*read);
  } else if (read.error().kind() != ErrorKind::NotFound) {
    return;
  }
  for (const std::string& line : split_lines(old))
    if (unicode::trim(line) == kExcludeLine) return;
  std::string content = old;
  if (!content.empty() && !content.ends_with('\n')) content += '\n';
  content += std::string(kExcludeLine) + "\n";
  (void)host.create_dir(info, true);
  (void)host.write_file(file, content);
}

// One draw of the 64-bit xorshift generator.
std::uint64_t draw(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

std::uint64_t clock_seed() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const std::uint64_t t = ts.tv_sec < 0 ? 0x9E3779B97F4A7C14ull
                                        : static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
                                              static_cast<std::uint64_t>(ts.tv_nsec);
  return (t ^ (static_cast<std::uint64_t>(::getpid()) << 32)) | 1;
}

// The remote and the branch to fetch when `base` names a remote-tracking branch, such as
// ("origin", "feature/x") for origin/feature/x; none for any other base (a local branch, a tag, a
// commit, an expression such as origin/main~1). The remote's branch must be one that git's rules
// allow: "origin/--upload-pack=…" would otherwise put an option on fetch's command line.
Result<std::optional<std::pair<std::string, std::string>>> remote_branch(Host& host, const Path& top,
                                                                        const std::string& base) {
  const std::size_t slash = base.find('/');
  const std::string ref = "refs/remotes/" + base;
  if (slash == std::string::npos || git::ref_fault(ref)) return std::nullopt;
  if (!git(host, top, {"rev-parse", "--verify", "--quiet", "--end-of-options", ref})) return std::nullopt;
  std::string remote = base.substr(0, slash), branch = base.substr(slash + 1);
  // The remote's HEAD is no branch, but git fetches it by that name.
  if (branch != "HEAD")
    if (auto why = git::branch_fault(branch))
      return fail(ErrorKind::InvalidInput,
                  fmt::format("invalid base \"{}\": the remote's branch \"{}\" {}, which git does not allow",
                              quote_line(base), quote_line(branch), *why));
  return std::pair{std::move(remote), std::move(branch)};
}

}  // namespace

Result<void> check_branch(std::string_view branch) {
  if (auto why = git::branch_fault(branch))
    return fail(ErrorKind::InvalidInput,
                fmt::format("invalid branch name \"{}\": it {}, which git does not allow", quote_line(branch), *why));
  return {};
}

Result<void> check_base(std::string_view base) {
  if (base.starts_with('-'))
    return fail(ErrorKind::InvalidInput,
                fmt::format("invalid base \"{}\": it begins with \"-\", which git would take for an option",
                            quote_line(base)));
  return {};
}

Result<std::string> git(Host& host, const Path& cwd, const std::vector<std::string>& args) {
  auto out = host.git(cwd, args);
  if (!out) return fail(std::move(out.error()).context("failed to run git"));
  if (out->status == 0) return stdout_trimmed(*out);
  return fail(ErrorKind::Other, stderr_trimmed(*out));
}

Result<std::pair<Path, Path>> repo_dir(Host& host, const Path& dir) {
  auto top = git_bytes(host, dir, {"rev-parse", "--show-toplevel"});
  if (!top) return fail(ErrorKind::NotFound, "not inside a git repository");
  Path main = *top;
  if (auto found = main_of(host, dir)) main = found->first;
  return std::pair{*top, worktrees_of(host, main)};
}

Result<std::vector<Listed>> list(Host& host, const Path& dir) {
  auto [top, worktrees] = WEXO_TRY(repo_dir(host, dir));
  (void)top;
  // Each field ends in a NUL: a path may hold a line feed, and lines would read the rest of it
  // as fields of their own.
  const std::string out = WEXO_TRY(git_bytes(host, dir, {"worktree", "list", "--porcelain", "-z"}));
  std::vector<Listed> rows;
  for (std::string_view rest = out; !rest.empty();) {
    const std::size_t nul = rest.find('\0');
    const std::string_view field = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    if (field.starts_with("worktree ")) {
      Listed row;
      row.path = field.substr(9);
      row.main = rows.empty();
      row.managed = paths::starts_with(row.path, worktrees);
      rows.push_back(std::move(row));
    } else if (field.starts_with("branch ") && !rows.empty()) {
      std::string_view b = field.substr(7);
      while (b.starts_with("refs/heads/")) b.remove_prefix(11);
      rows.back().branch = unicode::lossy(b);
    }
  }
  return rows;
}

std::optional<ManagedWorktree> managed(Host& host, const Path& path) {
  auto canonical = host.canonicalize(path);
  if (!canonical) return std::nullopt;
  const std::string marker = paths::normalize(host.join(".wexo", "worktrees"));
  bool found = false;
  for (std::optional<Path> d = *canonical; d && !found; d = paths::parent(*d)) {
    const std::string n = paths::normalize(*d);
    found = n.ends_with(marker) && (n.size() == marker.size() || n[n.size() - marker.size() - 1] == '/');
  }
  if (!found) return std::nullopt;
  auto top = git_bytes(host, *canonical, {"rev-parse", "--show-toplevel"});
  if (!top) return std::nullopt;
  auto repo = main_of(host, *top);
  if (!repo) return std::nullopt;
  const Path& main = repo->first;
  if (!paths::starts_with(*top, worktrees_of(host, main))) return std::nullopt;
  // The branch as git names it, byte for byte: the removal deletes it by that name.
  auto branch = git_bytes(host, *top, {"rev-parse", "--abbrev-ref", "HEAD"});
  auto status = git(host, *top, {"status", "--porcelain"});
  if (!branch || !status) return std::nullopt;
  return ManagedWorktree{*top, *branch, main, !status->empty()};
}

Result<ManagedWorktree> find(Host& host, const Path& dir, std::string_view name_or_path) {
  Path path;
  if (host.is_absolute(name_or_path) || name_or_path.find_first_of("/\\") != std::string_view::npos) {
    path = Path(name_or_path);
  } else {
    auto [top, worktrees] = WEXO_TRY(repo_dir(host, dir));
    (void)top;
    path = host.join(worktrees, name_or_path);
  }
  if (!host.exists(path)) return fail(ErrorKind::NotFound, fmt::format("no worktree at {}", shown(path)));
  auto found = managed(host, path);
  if (!found) return fail(ErrorKind::InvalidInput, fmt::format("{} is not a worktree wexo made", shown(path)));
  return *found;
}

Result<void> check_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    return fail(ErrorKind::InvalidInput, fmt::format("invalid worktree name \"{}\"", name));
  return {};
}

Result<NewWorktree> create(Host& host, const Path& dir, const WorktreeRequest& request) {
  const std::string& name = request.name;
  WEXO_TRY_VOID(check_name(name));
  WEXO_TRY_VOID(check_branch(request.branch));
  WEXO_TRY_VOID(check_base(request.base));
  auto [top, worktrees] = WEXO_TRY(repo_dir(host, dir));
  const Path main = paths::parent(*paths::parent(worktrees)).value_or(top);
  const Path path = host.join(worktrees, name);
  // Refused before anything is made: git and the tab take the path as text.
  if (!unicode::is_valid_utf8(path)) return fail(ErrorKind::InvalidInput, "worktree path is not valid UTF-8");
  const Path dot_wexo = host.join(main, ".wexo");
  WEXO_TRY_VOID(real_dir(host, dot_wexo, worktrees));
  WEXO_TRY_VOID(real_dir(host, worktrees, worktrees));

  // An older layout marked ".wexo" with its own ".gitignore" of just "*\n"; only a file of
  // ".wexo"'s own is that marker, never what a link there leads to.
  const Path legacy = host.join(dot_wexo, ".gitignore");
  if (auto meta = host.stat(legacy); meta && !meta->is_symlink && !meta->is_dir)
    if (auto marker = host.read_file(legacy, 64); marker && *marker == "*\n") (void)host.remove(legacy, false);
  exclude_worktrees(host, main);

  if (host.exists(path)) return fail(ErrorKind::AlreadyExists, fmt::format("{} already exists", shown(path)));
  if (const auto remote = WEXO_TRY(remote_branch(host, top, request.base))) {
    const auto& [remote_name, branch] = *remote;
    (void)host.git_with_deadline(top, {"fetch", "--quiet", "--no-tags", "--end-of-options", remote_name, branch},
                                 std::chrono::seconds(15));
  }
  WEXO_TRY(git(host, top,
               {"worktree", "add", "--no-track", "-b", request.branch, "--end-of-options", path, request.base}));
  return NewWorktree{path, request.branch, main, carry(host, main, path)};
}

Result<Removed> remove(Host& host, const ManagedWorktree& w, bool force) {
  if (!unicode::is_valid_utf8(w.path)) return fail(ErrorKind::InvalidInput, "worktree path is not valid UTF-8");
  if (w.dirty && !force) return fail(ErrorKind::Other, fmt::format("{} has uncommitted changes", w.path));
  auto name = paths::file_name(w.path);
  if (!name) return fail(ErrorKind::InvalidInput, "worktree has no name");
  const std::string ref = fmt::format("{}/{}", kTrash, unicode::lossy(*name));

  auto snapshot = [&]() -> Result<std::string> {
    // Checked before any git runs: "add -A" would otherwise stage the user's changes for a
    // snapshot that "update-ref" then refuses to store.
    if (auto why = git::ref_fault(ref))
      return fail(ErrorKind::InvalidInput,
                  fmt::format("invalid ref name \"{}\": it {}, which git does not allow", quote_line(ref), *why));
    std::string commit;
    if (w.dirty) {
      WEXO_TRY(git(host, w.path, {"add", "-A"}));
      commit = WEXO_TRY(git(host, w.path, {"stash", "create", "wexo: removed worktree"}));
    }
    if (commit.empty()) commit = WEXO_TRY(git(host, w.path, {"rev-parse", "HEAD"}));
    WEXO_TRY(git(host, w.main, {"update-ref", "--end-of-options", ref, commit}));
    return ref;
  }();
  if (!snapshot) {
    if (w.dirty)
      return fail(std::move(snapshot.error()).context("could not save the uncommitted changes, so nothing was removed"));
    log::warn(kLogTarget, "no snapshot of {}: {}", w.path, snapshot.error().to_string());
  }

  std::vector<std::string> args{"worktree", "remove"};
  if (force) args.push_back("--force");
  args.push_back("--end-of-options");
  args.push_back(w.path);
  WEXO_TRY(git(host, w.main, args));
  bool kept = false;
  if (w.branch != "HEAD") kept = !git(host, w.main, {"branch", "-d", "--end-of-options", w.branch});
  return Removed{snapshot ? std::optional(*snapshot) : std::nullopt, kept};
}

std::vector<std::string> candidates(std::uint64_t seed, std::size_t count) {
  std::uint64_t x = seed;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t adjective = draw(x) % 24, animal = draw(x) % 24;
    std::string name = fmt::format("{}-{}", kAdjectives[adjective], kAnimals[animal]);
    if (i >= 33) name += fmt::format("-{}", draw(x) % 1000);
    out.push_back(std::move(name));
  }
  return out;
}

Result<WorktreeDefaults> defaults(Host& host, const Path& dir) {
  auto [top, worktrees] = WEXO_TRY(repo_dir(host, dir));
  std::vector<std::string> trashed;
  if (auto refs = git(host, top, {"for-each-ref", "--format=%(refname:strip=3)", std::string(kTrash)}))
    trashed = split_lines(*refs);
  auto taken = [&](const std::string& c) {
    return std::find(trashed.begin(), trashed.end(), c) != trashed.end() ||
           git(host, top, {"rev-parse", "--verify", "--quiet", "refs/heads/" + c}).has_value() ||
           host.exists(host.join(worktrees, c));
  };
  const std::vector<std::string> names = candidates(clock_seed(), 65);
  std::string name = names[64];
  for (std::size_t i = 0; i < 64; ++i)
    if (!taken(names[i])) {
      name = names[i];
      break;
    }

  WorktreeDefaults d{name, "", worktrees, std::nullopt, false};
  const auto script = WEXO_TRY(find_setup(host, top));
  d.has_setup = script.has_value();
  if (!d.has_setup) d.hint = hint(host, top);
  // The start point as git names it, byte for byte: read as text, a branch whose name is not
  // UTF-8 would be another, or none.
  if (auto head = git_bytes(host, top, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"})) {
    d.base = *head;
    return d;
  }
  for (std::string_view b : {"main", "master"})
    if (git(host, top, {"rev-parse", "--verify", "--quiet", fmt::format("refs/remotes/origin/{}", b)})) {
      d.base = fmt::format("origin/{}", b);
      return d;
    }
  d.base = git_bytes(host, top, {"rev-parse", "--abbrev-ref", "HEAD"}).value_or("HEAD");
  return d;
}

Result<void> check_typed_text(std::string_view what, std::string_view text) {
  std::optional<char32_t> bad;
  unicode::for_each_scalar(text, [&](char32_t c) {
    if (!bad && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) bad = c;
  });
  if (bad)
    return fail(ErrorKind::InvalidInput,
                fmt::format("{} holds the control character U+{:04X}; it would act in the new tab's line editor, so "
                            "it is refused",
                            what, static_cast<std::uint32_t>(*bad)));
  return {};
}

}  // namespace wexo::host::worktree
