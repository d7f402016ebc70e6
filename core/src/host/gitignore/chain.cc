#include "host/gitignore/chain.h"

#include <sys/stat.h>

#include <optional>
#include <set>

#include "base/log.h"
#include "base/posix.h"
#include "host/path.h"

namespace wexo::host {
namespace {

// What a map's entry costs beside its key and value, roughly: a tree node and a shared handle.
constexpr std::size_t kEntryCost = 96;

std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

void GitignoreChain::clear() {
  dirs_.clear();
  files_.clear();
  held_ = 0;
  folder_.clear();
  levels_.clear();
  folder_words_ = 0;
}

void GitignoreChain::keep_only_above(std::string_view dir) {
  std::erase_if(dirs_, [&](const auto& entry) { return !paths::starts_with(dir, entry.first); });
  std::set<const Gitignore*> kept;
  held_ = 0;
  for (const auto& [name, rules] : dirs_) {
    held_ += kEntryCost + name.size();
    if (rules) kept.insert(rules.get());
  }
  std::erase_if(files_, [&](const auto& entry) { return !kept.contains(entry.second.get()); });
  for (const auto& [id, rules] : files_) held_ += kEntryCost + rules->footprint();
}

const std::shared_ptr<const Gitignore>& GitignoreChain::rules_of(std::string_view dir) {
  if (auto it = dirs_.find(dir); it != dirs_.end()) return it->second;
  std::string file(dir);
  if (!file.empty() && file.back() != '/') file.push_back('/');
  file += ".gitignore";
  std::shared_ptr<const Gitignore> rules;
  std::optional<FileId> id;
  // What is read is what was opened: a regular file (links followed), never waited on.
  struct stat st {};
  if (file.find('\0') == std::string::npos)
    if (auto fd = open_regular(file.c_str(), st)) {
      id = FileId{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
      if (auto known = files_.find(*id); known != files_.end())
        rules = known->second;
      else {
        rules = std::make_shared<const Gitignore>(Gitignore::from_fd(fd->get()));
        ++compiled_;
        if (!rules->refusal().empty())
          log::warn("wexo_core::core::gitignore", "{}: {}; none of its rules apply", file, rules->refusal());
      }
    }
  // The directory's entry, and the file's rules unless another directory holds them already.
  const auto cost = [&] {
    const bool fresh = id && !files_.contains(*id);
    return kEntryCost + dir.size() + (fresh ? kEntryCost + rules->footprint() : 0);
  };
  // Never the directories above this one: a lookup goes from the root down, and with nested
  // files near their bound, forgetting all of them made each lookup compile them all again.
  if (held_ + cost() > budget_) keep_only_above(dir);
  held_ += cost();
  if (id) files_.emplace(*id, rules);
  return dirs_.emplace(std::string(dir), std::move(rules)).first->second;
}

bool GitignoreChain::is_ignored(std::string_view path, bool is_dir, std::string_view root) {
  const std::string entry = paths::normalize(path);
  const std::string base = paths::normalize(root);
  // The entry's parent: the entry without its last component.
  if (entry.empty() || entry == "/") return false;
  const std::size_t last = entry.rfind('/');
  const std::size_t parent_len = last == std::string::npos ? 0 : (last == 0 ? 1 : last);
  const std::string_view parent = std::string_view(entry).substr(0, parent_len);
  if (!paths::starts_with(parent, base)) return false;

  if (parent != folder_) {
    folder_.assign(parent);
    levels_.clear();
    folder_words_ = 0;
  }
  bool ignored = false;
  std::size_t level = 0;  // of the files with rules on the way down
  // Every directory from the root down to the parent, outermost first.
  std::size_t end = base.size();
  for (;;) {
    const std::string_view dir = std::string_view(entry).substr(0, end);
    const std::shared_ptr<const Gitignore>& rules = rules_of(dir);
    if (rules != nullptr && !rules->empty()) {
      if (level == levels_.size() || levels_[level].rules != rules) {
        for (std::size_t i = level; i < levels_.size(); ++i) folder_words_ -= levels_[i].words;
        levels_.resize(level);
        // A file's progress through the folder is kept while what the levels may hold stays
        // within bound; past it, a file looks each entry up whole.
        Level next{rules, {}, 0};
        const std::string_view below = paths::strip_prefix(parent, dir);
        if (!below.empty() && folder_words_ + rules->folder_words() <= kFolderWords) {
          next.words = rules->folder_words();
          next.folder = rules->folder(below);
          folder_words_ += next.words;
        }
        levels_.push_back(std::move(next));
      }
      switch (rules->matched(paths::strip_prefix(entry, dir), is_dir, levels_[level++].folder)) {
        case Gitignore::Match::Ignored: ignored = true; break;
        case Gitignore::Match::Reincluded: ignored = false; break;
        case Gitignore::Match::None: break;
      }
    }
    if (end >= parent_len) break;
    const std::size_t from = end == 0 || entry[end - 1] == '/' ? end : end + 1;
    const std::size_t next = entry.find('/', from);
    end = next == std::string::npos || next >= parent_len ? parent_len : next;
  }
  return ignored;
}

}  // namespace wexo::host
