// The ".gitignore" files between a root and an entry, each read and compiled once and kept until
// the chain is cleared, or until what it holds passes its bound and they are off the path being
// looked up. Not safe for concurrent use by itself: its owner serialises the calls.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/gitignore/gitignore.h"

namespace wexo::host {

class GitignoreChain {
 public:
  // What the cache may hold, by its own count (the compiled rules and the directories' names):
  // when a new directory would take it past this, every directory that is not on the way down to
  // it is forgotten first and read again when next needed. Four times what one file's rules may
  // hold. The directories on the way down are kept even past it (each lookup would otherwise
  // compile them all again), so they bound what it holds: their files, at most one file's
  // rules each.
  static constexpr std::size_t kBudget = 4 * Gitignore::kFootprint;

  GitignoreChain() = default;
  // A chain held within another bound.
  explicit GitignoreChain(std::size_t budget) : budget_(budget) {}

  // What the files on the way down to the folder looked up last may hold of their wildcard rules'
  // progress through its path (`Gitignore::Folder`), in words: past it a file's rules run over
  // each entry's whole path, which costs time, not answers.
  static constexpr std::size_t kFolderWords = std::size_t{1} << 20;

  // Whether the .gitignore files of `root` and of the directories below it down to the entry's
  // parent ignore the entry; the deepest file with a matching rule decides. Only the entry itself
  // is tested, not its ancestors; `root` itself and paths outside it are never ignored. Every
  // file on the way applies all its rules, however many: a lookup costs their wildcard rules
  // times the path's bytes at the most, as git's own does, and the entries of one folder, looked
  // up one after another as a listing or a walk does, share what the folder's path costs.
  bool is_ignored(std::string_view path, bool is_dir, std::string_view root);
  // Forgets every directory, so that each .gitignore is read again when next needed.
  void clear();
  // What the cache holds now, by the count that its bound bounds.
  std::size_t held() const { return held_; }
  // How many rules files it has read and compiled, all told: what its forgetting costs.
  std::size_t compiled() const { return compiled_; }

 private:
  // One file, however many directories name it (links to it, or hard links).
  struct FileId {
    dev_t dev;
    ino_t ino;
    off_t size;
    std::int64_t mtime_ns, ctime_ns;
    auto operator<=>(const FileId&) const = default;
  };
  // Directory (normalized) -> its rules; null when it had no .gitignore regular file. Ordered
  // maps: names come from the tree walked, and none makes a lookup slower than its length.
  std::map<std::string, std::shared_ptr<const Gitignore>, std::less<>> dirs_;
  std::map<FileId, std::shared_ptr<const Gitignore>> files_;
  std::size_t held_ = 0;
  std::size_t budget_ = kBudget;
  std::size_t compiled_ = 0;

  // The folder whose entries were looked up last, and for each file with rules on the way down
  // to it (outermost first), where its rules stand after the folder's path.
  struct Level {
    std::shared_ptr<const Gitignore> rules;
    Gitignore::Folder folder;
    std::size_t words;  // what the folder may come to hold
  };
  std::string folder_;
  std::vector<Level> levels_;
  std::size_t folder_words_ = 0;  // what `levels_` may come to hold

  // The rules of `dir`, read and compiled when it is new: its entry in `dirs_`, valid until the
  // next call (which may forget it to stay within the budget) or `clear`.
  const std::shared_ptr<const Gitignore>& rules_of(std::string_view dir);
  // Forgets every directory but those above `dir`, and the files only the forgotten ones held.
  void keep_only_above(std::string_view dir);
};

}  // namespace wexo::host
