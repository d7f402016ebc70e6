/*
 * Runs git as a child process for a host, and separately works out the repository around a
 * directory by reading git's own files. Both ways of running git check the directory, build the
 * command with the same fixed environment and drain the child's pipes; one collects whole outputs,
 * the other cuts standard output into lines as blocks arrive. The file-reading side walks upward
 * from a canonical path, then follows the git directory it found to the shared one and to the
 * branch. Nothing is cached between calls, so each answer reflects the disk and the environment at
 * that moment.
 */
#include "host/git/git_internal.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "base/child.h"
#include "base/posix.h"
#include "base/unicode.h"
#include "host/local_host.h"
#include "host/path.h"
#include "settings/atomic_write.h"

namespace wexo::host::git {
namespace {

using proc::Command;
using proc::Stdio;

// Only existence is tested: a path to a plain file passes here and is left for git to refuse. A
// NUL is rejected first because stat would look up just the part before it.
Result<void> check_dir(const Path& dir) {
  struct stat st;
  if (dir.find('\0') != Path::npos || ::stat(dir.c_str(), &st) != 0)
    return fail(ErrorKind::NotFound, fmt::format("git cwd does not exist: {}", unicode::lossy(dir)));
  return {};
}

Command prepare(const Path& dir, const std::vector<std::string>& args) {
  Command c("git");
  c.arg("-C").arg(dir);
  for (const auto& a : args) c.arg(a);
  // An inherited GIT_DIR or GIT_WORK_TREE would override the repository that git finds from the -C
  // directory.
  c.set_env("GIT_OPTIONAL_LOCKS", "0").remove_env("GIT_DIR").remove_env("GIT_WORK_TREE");
  return c;
}

// None when the process ended without an exit code, as when a signal killed it.
std::optional<std::int32_t> exit_code(const proc::ExitStatus& s) {
  if (auto c = s.code()) return *c;
  return std::nullopt;
}

// A sink that keeps every byte.
proc::Sink keep_all(std::vector<std::uint8_t>& into) {
  return [&into](std::span<const std::uint8_t> bytes) -> std::optional<Error> {
    into.insert(into.end(), bytes.begin(), bytes.end());
    return std::nullopt;
  };
}

// Appends what fits under the line cap; the rest only counts as dropped.
void append_capped(std::string& pending, std::uint64_t& dropped, std::string_view bytes) {
  // Cannot wrap below zero: pending grows only here, by at most the room left. With 10 bytes of
  // room and a 25-byte piece, 10 are kept and dropped grows by 15.
  const std::size_t room = kLineCap - pending.size();
  const std::size_t take = std::min(room, bytes.size());
  pending.append(bytes.substr(0, take));
  dropped += bytes.size() - take;
}

// The files of git's own read here (".git" as a file, "commondir", "HEAD") each hold one path or
// ref name after a short prefix such as "gitdir: ", and a line ending.
constexpr std::size_t kGitFileLimit = PATH_MAX + 64;

// A whole file of git's own; none when it cannot be read, is no regular file (a FIFO put in its
// place would be waited on for ever) or is longer than any such file (the rest is not read).
std::optional<std::string> read_small(const std::string& path) {
  auto bytes = settings::read_file(path, kGitFileLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The canonical absolute path with symbolic links resolved; none when any part of it does not
// exist.
std::optional<std::string> real(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  ::free(r);
  return out;
}

bool is_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A git directory: a HEAD file and either its own object and ref stores or a "commondir" file
// leading to the shared ones (a linked work tree's directory).
bool is_git_dir(const std::string& d) {
  if (!is_file(d + "/HEAD")) return false;
  return (is_dir(d + "/objects") && is_dir(d + "/refs")) || is_file(d + "/commondir");
}

std::string trim_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// An absolute second path replaces the base: "/r" with "../x" gives "/r/../x", with "/x" just
// "/x". Dots are left in place for the file system to resolve.
std::string join_path(const std::string& base, const std::string& rel) {
  if (!rel.empty() && rel[0] == '/') return rel;
  return base.empty() || base.back() == '/' ? base + rel : base + "/" + rel;
}

// The ceiling directories: git does not look for a repository in them or above them.
std::vector<std::string> ceilings() {
  std::vector<std::string> out;
  const char* env = ::getenv("GIT_CEILING_DIRECTORIES");
  if (env == nullptr) return out;
  std::string_view rest = env;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string entry(rest.substr(0, colon));
    // Empty and relative entries are skipped. The rest are made canonical because they are
    // compared with a canonical start; one that cannot be resolved is compared in normalized form.
    if (!entry.empty() && entry[0] == '/') out.push_back(real(entry).value_or(paths::normalize(entry)));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

// The git directory may still hold ".." or symbolic links, since a "gitdir: " path is joined as
// written; callers make it canonical.
struct Found {
  std::string work_tree;
  std::string git_dir;
};

// The repository around a canonical directory: its work tree and git directory; none for no
// repository, a bare one, or a git directory reached without a work tree.
std::optional<Found> discover(const std::string& start) {
  // The deepest ceiling strictly above the start bounds the search.
  std::size_t floor = 0;
  // A length is enough to remember, as every ceiling kept here is a leading part of the start and
  // so of the same chain of parents.
  for (const std::string& c : ceilings())
    if (c != start && paths::starts_with(start, c)) floor = std::max(floor, c.size());
  std::string d = start;
  for (;;) {
    const std::string dotgit = join_path(d, ".git");
    struct stat st;
    if (::stat(dotgit.c_str(), &st) == 0) {
      // A ".git" directory that lacks the parts of a repository does not end the search; the walk
      // goes on to the parent.
      if (S_ISDIR(st.st_mode) && is_git_dir(dotgit)) return Found{d, dotgit};
      if (S_ISREG(st.st_mode)) {
        auto text = read_small(dotgit);
        // A ".git" file, unlike a directory, settles the matter: if it is malformed or leads
        // nowhere, no outer repository is tried.
        if (!text || !text->starts_with("gitdir: ")) return std::nullopt;
        std::string target = join_path(d, trim_line_ends(text->substr(8)));
        if (!is_git_dir(target)) return std::nullopt;
        return Found{d, target};
      }
    }
    if (is_git_dir(d)) return std::nullopt;  // bare, or inside a git directory
    auto up = paths::parent(d);
    // With the ceiling "/home" (5) and the start "/home/u/p", "/home/u" (7) is still searched, but
    // "/home" (5) is not.
    if (!up || (floor > 0 && up->size() <= floor)) return std::nullopt;
    d = *up;
  }
}

}  // namespace

EnvOverrides non_interactive() {
  EnvOverrides o{{"GIT_TERMINAL_PROMPT", "0"},
                 {"GIT_ASKPASS", std::nullopt},
                 {"SSH_ASKPASS", std::nullopt},
                 {"SSH_ASKPASS_REQUIRE", "never"}};
  // An ssh command chosen in the environment is kept, as GIT_SSH_COMMAND set here would take
  // precedence over GIT_SSH.
  if (::getenv("GIT_SSH_COMMAND") == nullptr && ::getenv("GIT_SSH") == nullptr)
    o.emplace_back("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
  return o;
}

// A non-zero exit of git is no error here: it comes back in the status, beside whatever was
// written.
Result<Output> output_with_env(const Path& dir, const std::vector<std::string>& args, const EnvOverrides& overrides) {
  WEXO_TRY_VOID(check_dir(dir));
  Command c = prepare(dir, args);
  for (const auto& [key, value] : overrides) c.env.emplace_back(key, value);
  c.in = Stdio::null();
  c.out = Stdio::piped();
  c.err = Stdio::piped();
  auto child = WEXO_TRY(proc::spawn(c));
  Output out;
  auto finished =
      WEXO_TRY(proc::finish(child, keep_all(out.stdout.bytes), keep_all(out.stderr.bytes), std::nullopt));
  if (finished.read_error) return fail(std::move(*finished.read_error));
  out.status = exit_code(finished.status);
  return out;
}

void emit(std::string_view kept, std::uint64_t dropped, const LineConsumer& consumer) {
  if (dropped == 0) {
    // Only a complete line loses its "\r"; once bytes were dropped, the last one kept is not the
    // line's end.
    if (kept.ends_with('\r')) kept.remove_suffix(1);
    consumer(unicode::lossy(kept));
    return;
  }
  consumer(fmt::format("{} \u2026[{} more bytes on this line dropped: past wexo's {}-byte line cap]",
                       unicode::lossy(kept), dropped, kLineCap));
}

// The consumer runs while git does, so it may already have received lines when an error is
// returned.
Result<std::optional<std::int32_t>> lines(const Path& dir, const std::vector<std::string>& args,
                                          const LineConsumer& consumer) {
  WEXO_TRY_VOID(check_dir(dir));
  Command c = prepare(dir, args);
  c.in = Stdio::null();
  c.err = Stdio::null();
  c.out = Stdio::piped();
  auto child = WEXO_TRY(proc::spawn(c));
  if (!child.out.valid()) {
    (void)child.wait();
    return fail(ErrorKind::Other, "git stdout was not piped");
  }
  std::string pending;
  std::uint64_t dropped = 0;
  // Blocks can end anywhere, so pending and dropped carry an unfinished line over: "ab" and then
  // "c\nd" hands on "abc" and keeps "d".
  const proc::Sink split = [&](std::span<const std::uint8_t> block) -> std::optional<Error> {
    std::string_view data(reinterpret_cast<const char*>(block.data()), block.size());
    std::size_t start = 0;
    for (std::size_t nl; (nl = data.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      std::string_view piece = data.substr(start, nl - start);
      // A line lying whole within one block goes straight to the consumer without being copied
      // into pending.
      if (piece.size() <= kLineCap && pending.empty() && dropped == 0) {
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        consumer(unicode::lossy(piece));
      } else {
        append_capped(pending, dropped, piece);
        emit(pending, dropped, consumer);
        pending.clear();
        dropped = 0;
      }
    }
    append_capped(pending, dropped, data.substr(start));
    return std::nullopt;
  };
  auto finished = WEXO_TRY(proc::finish(child, split, {}, std::nullopt));
  if (finished.read_error) return fail(std::move(*finished.read_error));
  // The last line may lack its newline; after output that ends in one, both are empty and no extra
  // line is sent.
  if (!pending.empty() || dropped != 0) emit(pending, dropped, consumer);
  return exit_code(finished.status);
}

// Purely a walk over the path's text: any entry named ".git" counts, its content is not examined,
// and ceilings are not consulted.
std::optional<Path> repo_root(const Path& dir) {
  std::optional<Path> d = dir;
  while (d) {
    const Path dotgit = d->empty() ? Path(".git") : join_path(*d, ".git");
    struct stat st;
    if (dotgit.find('\0') == Path::npos && ::stat(dotgit.c_str(), &st) == 0) return d;
    d = paths::parent(*d);
  }
  return std::nullopt;
}

std::optional<RepoHead> read_head(const Path& dir) {
  auto start = real(dir);
  if (!start) return std::nullopt;
  auto found = discover(*start);
  if (!found) return std::nullopt;
  auto root = real(found->work_tree);
  auto git_dir = real(found->git_dir);
  auto asked = real(dir);
  if (!root || !git_dir || !asked) return std::nullopt;
  // Both sides are canonical, so the prefix test also holds when the directory was reached through
  // a symbolic link.
  if (paths::starts_with(*asked, *git_dir)) return std::nullopt;

  RepoHead head{*root, *root, std::nullopt};
  if (auto common = read_small(*git_dir + "/commondir"); common && unicode::is_valid_utf8(*common)) {
    if (auto shared = real(join_path(*git_dir, trim_line_ends(*common)))) {
      if (paths::normalize(*shared) != paths::normalize(*git_dir)) {
        auto up = paths::parent(*shared);
        // From "/r/.git/worktrees/w", a commondir of "../.." leads to "/r/.git", so the main root
        // is "/r". A shared directory of another name, such as "/srv/p.git", is itself taken as
        // the main root.
        head.main_root = paths::file_name(*shared) == ".git" && up ? *up : *shared;
      }
    }
  }
  if (auto text = read_small(*git_dir + "/HEAD"); text && unicode::is_valid_utf8(*text)) {
    const std::string line = trim_line_ends(*text);
    constexpr std::string_view kHeads = "ref: refs/heads/";
    if (line.starts_with(kHeads)) {
      std::string branch = line.substr(kHeads.size());
      // A detached HEAD holds a commit id and never gets here. Repositories with the reftable
      // format keep ".invalid" in this file as a placeholder, so it names no branch.
      if (!branch.empty() && branch != ".invalid") head.branch = std::move(branch);
    }
  }
  return head;
}

}  // namespace wexo::host::git

namespace wexo::host {

Result<Output> LocalHost::git(const Path& dir, const std::vector<std::string>& args) {
  return git::output_with_env(dir, args, git::non_interactive());
}

Result<std::optional<std::int32_t>> LocalHost::git_lines(const Path& dir, const std::vector<std::string>& args,
                                                         const LineConsumer& consumer) {
  return git::lines(dir, args, consumer);
}

std::optional<Path> LocalHost::repo_root(const Path& dir) { return git::repo_root(dir); }

// These paths are canonical, whereas repo_root keeps the form of its input, so the two can differ
// as text for one repository.
std::optional<RepoHead> LocalHost::repo_head(const Path& dir) { return git::read_head(dir); }

}  // namespace wexo::host
