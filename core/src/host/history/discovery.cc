// Discovery of the agents' session files: directory listings and entry metadata only, no file is
// opened. Whatever cannot be listed or examined is skipped without a message.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "base/unicode.h"
#include "host/history/sources_internal.h"

namespace wexo::host::history {

namespace {

struct Listed {
  std::string_view name;
  unsigned char type;  // the listing's d_type
};

// Calls `each` with every entry of a directory as it is listed, "." and ".." left out; nothing
// when it cannot be listed. No list of the entries is kept: a directory's size costs time only.
void list(const std::string& dir, const std::function<void(const Listed&)>& each) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    each(Listed{n, e->d_type});
  }
  ::closedir(d);
}

// The candidates found so far: only the kMaxSessions newest are kept (the scan reads no more),
// the first found winning among equally new ones as the scan's stable ordering has it. A folder
// of a million session files costs the time to list it, not a million records.
class Newest {
 public:
  void add(Found f) {
    Kept k{std::move(f), next_++};
    if (kept_.size() < kMaxSessions) {
      kept_.push_back(std::move(k));
      std::push_heap(kept_.begin(), kept_.end(), better);
    } else if (better(k, kept_.front())) {
      std::pop_heap(kept_.begin(), kept_.end(), better);
      kept_.back() = std::move(k);
      std::push_heap(kept_.begin(), kept_.end(), better);
    }
  }
  // What was kept, in the order it was found.
  std::vector<Found> take() && {
    std::sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.seq < b.seq; });
    std::vector<Found> out;
    out.reserve(kept_.size());
    for (Kept& k : kept_) out.push_back(std::move(k.found));
    return out;
  }

 private:
  struct Kept {
    Found found;
    std::size_t seq;
  };
  // Ordered so that the heap's top is the one to give up first: the oldest, the last found among
  // equals.
  static bool better(const Kept& a, const Kept& b) {
    if (newer(a.found.mtime, b.found.mtime)) return true;
    if (newer(b.found.mtime, a.found.mtime)) return false;
    return a.seq < b.seq;
  }
  std::vector<Kept> kept_;
  std::size_t next_ = 0;
};

std::optional<struct stat> own_meta(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

Found found(std::string path, const struct stat& st, CLIAgent agent) {
  return Found{std::move(path), MTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)},
               static_cast<std::uint64_t>(st.st_size), agent};
}

// The name's extension is exactly "jsonl" (a leading dot alone does not start an extension).
bool has_jsonl_extension(std::string_view name) {
  if (name == "..") return false;
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

using NameTest = std::function<bool(std::string_view)>;

// Regular files (not symbolic links) directly in the directory whose UTF-8 names pass the test.
void files_in(const std::string& dir, const NameTest& test, CLIAgent agent, const std::function<void(Found)>& out) {
  list(dir, [&](const Listed& e) {
    if (!unicode::is_valid_utf8(e.name) || !test(e.name)) return;
    std::string path = join_path(dir, e.name);
    auto st = own_meta(path);
    if (st && S_ISREG(st->st_mode)) out(found(std::move(path), *st, agent));
  });
}

// Calls `each` with every sub-directory directly in the directory; a symbolic link never counts.
void dirs_in(const std::string& dir, const std::function<void(const std::string&)>& each) {
  list(dir, [&](const Listed& e) {
    std::string path = join_path(dir, e.name);
    bool is_dir = e.type == DT_DIR;
    if (e.type == DT_UNKNOWN) {
      auto st = own_meta(path);
      is_dir = st && S_ISDIR(st->st_mode);
    }
    if (is_dir) each(path);
  });
}

// root/<any entry, links followed>/<*.jsonl regular file>.
void project_files(const std::string& root, CLIAgent agent, Newest& out) {
  list(root, [&](const Listed& e) {
    const std::string project = join_path(root, e.name);
    list(project, [&](const Listed& f) {
      if (!has_jsonl_extension(f.name)) return;
      std::string path = join_path(project, f.name);
      auto st = own_meta(path);
      if (st && S_ISREG(st->st_mode)) out.add(found(std::move(path), *st, agent));
    });
  });
}

// Every depth below the start, never through a symbolic link; a non-directory entry with the
// extension is a candidate whatever its type.
void tree_files(const std::string& start, CLIAgent agent, Newest& out) {
  std::vector<std::string> stack{start};
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    list(dir, [&](const Listed& e) {
      std::string path = join_path(dir, e.name);
      auto st = own_meta(path);
      if (!st) return;
      if (S_ISDIR(st->st_mode))
        stack.push_back(std::move(path));
      else if (has_jsonl_extension(e.name))
        out.add(found(std::move(path), *st, agent));
    });
  }
}

// Below `dir`, the directories that `pattern`'s components lead to, in order: a name is joined,
// "*" stands for each sub-directory.
void each_dir(const std::string& dir, std::string_view pattern, const std::function<void(const std::string&)>& each) {
  if (pattern.empty()) return each(dir);
  const std::size_t slash = pattern.find('/');
  const std::string_view step = pattern.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
  if (step == "*")
    dirs_in(dir, [&](const std::string& d) { each_dir(d, rest, each); });
  else
    each_dir(join_path(dir, step), rest, each);
}

}  // namespace

std::vector<Found> discover(const Roots& r) {
  Newest newest;
  for (const Source& s : sources()) {
    for (std::string_view pattern : s.layout.dirs) {
      each_dir(r.*s.root, pattern, [&](const std::string& dir) {
        switch (s.layout.walk) {
          case Layout::Walk::None:
            break;
          case Layout::Walk::Projects:
            project_files(dir, s.agent, newest);
            break;
          case Layout::Walk::Tree:
            tree_files(dir, s.agent, newest);
            break;
          case Layout::Walk::Files:
            files_in(dir, s.layout.name, s.agent, [&](Found f) { newest.add(std::move(f)); });
            break;
        }
      });
    }
  }
  return std::move(newest).take();
}

// Exposed for the OpenCode pass, which looks for its databases the same way.
void files_in_dir(const std::string& dir, const std::function<bool(std::string_view)>& test, std::vector<Found>& out) {
  files_in(dir, test, CLIAgent::OpenCode, [&](Found f) { out.push_back(std::move(f)); });
}

}  // namespace wexo::host::history
