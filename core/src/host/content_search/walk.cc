// The walk of one root for the content search: depth-first, in byte order of names, pruning what
// the query leaves out.
#include "host/content_search/search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "host/gitignore/chain.h"

namespace wexo::host::content_search {

namespace {

std::string join_path(const std::string& dir, std::string_view name) {
  // A directory that ends in a slash, as the root / does, gets no second one: / and etc give /etc.
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

WalkItem::Type type_of(mode_t mode) {
  if (S_ISREG(mode)) return WalkItem::Type::File;
  if (S_ISDIR(mode)) return WalkItem::Type::Dir;
  if (S_ISLNK(mode)) return WalkItem::Type::Link;
  return WalkItem::Type::Other;
}

// Holds references to walk's arguments, so it must not outlive that call. One chain serves all
// directories of the walk.
struct Walker {
  const std::string& root;
  bool show_hidden;
  const std::function<bool(const WalkItem&)>& visit;
  const std::function<bool()>& in_time;
  GitignoreChain chain;

  // False when the caller's time is up.
  bool tick() const { return !in_time || in_time(); }

  // False when the walk was stopped.
  bool dir(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    // The directory was already visited as Dir; it comes a second time as Error, and the visitor
    // decides whether the walk goes on.
    if (d == nullptr) return visit({path, WalkItem::Type::Error});
    // The entries are gathered and the handle closed before any child is entered, so a deep tree
    // does not hold one open descriptor per level.
    std::vector<std::pair<std::string, WalkItem::Type>> entries;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == ".." || name == ".git") continue;
      if (!show_hidden && name.front() == '.') continue;
      WalkItem::Type type;
      switch (e->d_type) {
        case DT_REG: type = WalkItem::Type::File; break;
        case DT_DIR: type = WalkItem::Type::Dir; break;
        case DT_LNK: type = WalkItem::Type::Link; break;
        case DT_UNKNOWN: {
          struct stat st {};
          // Some file systems leave the type out of the entry. lstat rather than stat keeps a link
          // a link.
          type = ::lstat(join_path(path, name).c_str(), &st) == 0 ? type_of(st.st_mode) : WalkItem::Type::Error;
          break;
        }
        default: type = WalkItem::Type::Other;
      }
      entries.emplace_back(std::string(name), type);
    }
    ::closedir(d);
    // Names within a directory differ, so the type never decides the order; B (66) comes before a
    // (97).
    std::sort(entries.begin(), entries.end());
    for (auto& [name, type] : entries) {
      if (!tick()) return false;
      std::string child = join_path(path, name);
      // Skipping an ignored directory here also leaves out everything below it, as dir() is not
      // reached.
      if (!show_hidden && chain.is_ignored(child, type == WalkItem::Type::Dir, root)) continue;
      if (!visit({child, type})) return false;
      // A stop further down is passed up through each level.
      if (type == WalkItem::Type::Dir && !dir(child)) return false;
    }
    return true;
  }
};

}  // namespace

void walk(const std::string& root, bool show_hidden, const std::function<bool(const WalkItem&)>& visit,
          const std::function<bool()>& in_time) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    visit({root, WalkItem::Type::Error});
    return;
  }
  WalkItem::Type type = type_of(st.st_mode);
  struct stat target {};
  // A root that links to a directory is entered; a root that links to a file stays a link.
  if (type == WalkItem::Type::Link && ::stat(root.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
    type = WalkItem::Type::Dir;
  // The root is visited without a test against the hidden or ignore rules.
  if (!visit({root, type}) || type != WalkItem::Type::Dir) return;
  Walker walker{root, show_hidden, visit, in_time, {}};
  walker.dir(root);
}

}  // namespace wexo::host::content_search
