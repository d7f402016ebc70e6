// The ".gitignore" files between a root and an entry, each read and compiled once and kept until
// the chain is cleared. Not safe for concurrent use by itself: its owner serialises the calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/gitignore.h"

namespace wexo::host {

class GitignoreChain {
 public:
  // Whether the .gitignore files of `root` and of the directories below it down to the entry's
  // parent ignore the entry; the deepest file with a matching rule decides. Only the entry itself
  // is tested, not its ancestors; `root` itself and paths outside it are never ignored.
  bool is_ignored(std::string_view path, bool is_dir, std::string_view root);
  // Forgets every directory, so that each .gitignore is read again when next needed.
  void clear() { cache_.clear(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Directory (normalized) -> its rules; null when it had no .gitignore regular file.
  std::unordered_map<std::string, std::shared_ptr<const Gitignore>, Hash, std::equal_to<>> cache_;

  const Gitignore* rules_of(std::string_view dir);
};

}  // namespace wexo::host
