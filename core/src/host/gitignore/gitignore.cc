#include "host/gitignore/gitignore.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "base/posix.h"
#include "base/unicode.h"

namespace wexo::host {
namespace {

// Far more than any real rules file: a larger one is read no further and, like a file that
// cannot be read, has no rules.
constexpr std::size_t kFileLimit = std::size_t{16} << 20;
// Offsets into the texts are 32-bit; no rules file comes near.
constexpr std::size_t kBuilderBytes = std::size_t{1} << 30;

bool is_glob_special(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Drops trailing spaces that no backslash escapes.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t end = line.size();
  std::optional<std::size_t> last_space;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!last_space) last_space = i;
    } else if (line[i] == '\\') {
      if (++i == line.size()) return line;
      last_space.reset();
    } else {
      last_space.reset();
    }
  }
  if (last_space) end = *last_space;
  return line.substr(0, end);
}

enum class Plain { Text, Wild, Never };

// A pattern without wildcards as the text it matches, its escapes resolved; Never for one that
// ends in an escape (it matches nothing, as in git).
Plain unescape(std::string_view pattern, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*' || c == '?' || c == '[') return Plain::Wild;
    if (c == '\\' && ++i == pattern.size()) return Plain::Never;
    out.push_back(pattern[i]);
  }
  return Plain::Text;
}

// The part of an anchored rule before its first wildcard or escape: git compares it on its own.
std::size_t literal_length(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && !is_glob_special(static_cast<unsigned char>(line[n]))) ++n;
  return n;
}

// The first byte of a wildcard rule's key: its kind, never a NUL.
enum KeyFlags : char { kKey = 0x40, kName = 1, kDirOnly = 2 };

}  // namespace

void RuleTexts::add(std::string_view text, std::uint32_t value, bool dir_only) {
  const std::uint32_t file = dir_only ? 0 : value;
  // A line repeated right after itself, the commonest repeat, merges at once.
  if (!keys_.empty() && text_of(keys_.back()) == text) {
    keys_.back().any = std::max(keys_.back().any, value);
    keys_.back().file = std::max(keys_.back().file, file);
    return;
  }
  // Other repeats merge when the texts added since the last merge are as many as it left, so
  // that what is held stays within twice the distinct texts and merging costs a sort now and then.
  if (keys_.size() - merged_ >= std::max<std::size_t>(merged_, 4096)) merge();
  keys_.push_back({static_cast<std::uint32_t>(pool_.size()), value, file});
  pool_.append(text);
  pool_.push_back('\0');
}

void RuleTexts::merge() {
  // strcmp orders as string_view does (bytes unsigned) and stops at the shorter text's end.
  const auto cmp = [&](const Key& a, const Key& b) { return std::strcmp(pool_.data() + a.offset, pool_.data() + b.offset); };
  const auto less = [&](const Key& a, const Key& b) { return cmp(a, b) < 0; };
  const auto middle = keys_.begin() + static_cast<std::ptrdiff_t>(merged_);
  std::sort(middle, keys_.end(), less);
  std::inplace_merge(keys_.begin(), middle, keys_.end(), less);
  std::size_t n = 0, bytes = 0;
  for (const Key& k : keys_) {
    if (n > 0 && cmp(keys_[n - 1], k) == 0) {
      keys_[n - 1].any = std::max(keys_[n - 1].any, k.any);
      keys_[n - 1].file = std::max(keys_[n - 1].file, k.file);
    } else {
      keys_[n++] = k;
      bytes += text_of(k).size() + 1;
    }
  }
  keys_.resize(n);
  std::string packed;
  packed.reserve(bytes);
  for (Key& k : keys_) {
    const std::string_view text = text_of(k);
    k.offset = static_cast<std::uint32_t>(packed.size());
    packed.append(text);
    packed.push_back('\0');
  }
  pool_ = std::move(packed);
  merged_ = n;
}

void RuleTexts::finish() {
  merge();
  keys_.shrink_to_fit();
  pool_.shrink_to_fit();
}

std::uint32_t RuleTexts::find(std::string_view text, bool is_dir) const {
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), text,
                                   [&](const Key& k, std::string_view t) { return text_of(k) < t; });
  if (it == keys_.end() || text_of(*it) != text) return 0;
  return is_dir ? it->any : it->file;
}

std::uint32_t RuleTexts::find_endings(std::string_view text, bool is_dir) const {
  // The texts in [lo, hi) are those that begin with the last j bytes of `text`, reversed; the
  // one that is exactly those bytes sorts first among them.
  std::uint32_t best = 0;
  auto lo = keys_.begin(), hi = keys_.end();
  for (std::size_t j = 0;; ++j) {
    if (lo != hi && pool_[lo->offset + j] == '\0') {
      best = std::max(best, is_dir ? lo->any : lo->file);
      ++lo;
    }
    if (j == text.size() || lo == hi) return best;
    const auto c = static_cast<unsigned char>(text[text.size() - 1 - j]);
    const auto byte = [&](const Key& k) { return static_cast<unsigned char>(pool_[k.offset + j]); };
    lo = std::partition_point(lo, hi, [&](const Key& k) { return byte(k) < c; });
    hi = std::partition_point(lo, hi, [&](const Key& k) { return byte(k) == c; });
  }
}

void Gitignore::Builder::add_line(std::string_view line) {
  // git reads each line as a C string.
  line = line.substr(0, line.find('\0'));
  if (line.empty() || line[0] == '#') return;
  line = trim_trailing_spaces(line);
  bool negated = false, dir_only = false;
  if (!line.empty() && line[0] == '!') {
    negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    dir_only = true;
    line.remove_suffix(1);
  }
  // A rule holding a "/" is matched against the whole path, one without against the last
  // component at any depth.
  const bool name = line.find('/') == std::string_view::npos;
  if (!name && line[0] == '/') line.remove_prefix(1);
  if (line.empty()) return;  // matches no name
  bytes_ += line.size();
  if (bytes_ > kBuilderBytes) return;
  const std::uint32_t value = (++rules_ << 1) | (negated ? 1 : 0);
  std::string& text = scratch_;
  if (name) {
    switch (unescape(line, text)) {
      case Plain::Text: names_.add(text, value, dir_only); return;
      case Plain::Never: return;
      case Plain::Wild: break;
    }
    // Stars, then a plain ending: any name that ends so.
    const std::size_t stars = line.find_first_not_of('*');
    if (stars != 0 && (stars == std::string_view::npos || unescape(line.substr(stars), text) == Plain::Text)) {
      if (stars == std::string_view::npos) text.clear();
      std::reverse(text.begin(), text.end());
      name_endings_.add(text, value, dir_only);
      return;
    }
  } else {
    const std::size_t literal = literal_length(line);
    switch (unescape(line.substr(literal), text)) {
      case Plain::Text: paths_.add(std::string(line.substr(0, literal)) + text, value, dir_only); return;
      case Plain::Never: return;
      case Plain::Wild: break;
    }
  }
  text.assign(1, static_cast<char>(kKey | (name ? kName : 0) | (dir_only ? kDirOnly : 0)));
  text.append(line);
  wildcards_.add(text, value, false);
}

Gitignore Gitignore::refused(std::string why) {
  Gitignore g;
  g.refusal_ = std::move(why);
  return g;
}

Gitignore Gitignore::Builder::build() && {
  if (bytes_ > kBuilderBytes) return refused(fmt::format("its rules pass {} MiB", kBuilderBytes >> 20));
  const auto too_large = [] {
    return refused(fmt::format("its compiled rules would hold more than {} MiB", kFootprint >> 20));
  };
  Gitignore g;
  wildcards_.finish();
  std::vector<std::pair<std::uint32_t, std::string_view>> patterns;
  wildcards_.each([&](std::string_view key, std::uint32_t value, std::uint32_t) { patterns.emplace_back(value, key); });
  std::sort(patterns.begin(), patterns.end());
  // The sets of each kind in the rules' order, a set full when the next rule could take it past
  // the bound (a rule has no more positions than bytes and one).
  std::size_t held = 0;
  const auto full = [&](GlobSet& set) {
    if (held > kFootprint || !set.finish(kFootprint - held)) return true;
    held += set.footprint();
    return held > kFootprint;
  };
  for (const auto& [value, key] : patterns) {
    const std::string_view line = key.substr(1);
    const bool dir_only = key[0] & kDirOnly, name = key[0] & kName;
    std::vector<GlobSet>& sets = name ? g.name_globs_ : g.path_globs_;
    if (sets.empty() || (sets.back().positions() > 0 && sets.back().positions() + line.size() + 1 > kGlobPositions)) {
      if (!sets.empty() && full(sets.back())) return too_large();
      sets.emplace_back();
    }
    if (name) {
      sets.back().add({}, line, false, value, dir_only);
    } else {
      const std::size_t literal = literal_length(line);
      sets.back().add(line.substr(0, literal), line.substr(literal), true, value, dir_only);
    }
    // A set's tables hold about a byte for each of its positions at the least.
    if (held + sets.back().positions() > kFootprint) return too_large();
  }
  for (std::vector<GlobSet>* sets : {&g.name_globs_, &g.path_globs_})
    if (!sets->empty() && full(sets->back())) return too_large();
  names_.finish();
  paths_.finish();
  name_endings_.finish();
  g.names_ = std::move(names_);
  g.paths_ = std::move(paths_);
  g.name_endings_ = std::move(name_endings_);
  if (g.footprint() > kFootprint) return too_large();
  static std::atomic<std::uint64_t> made{0};
  g.id_ = ++made;
  return g;
}

Gitignore Gitignore::from_content(std::string_view content) {
  Builder b;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  while (!content.empty()) {
    std::size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (!unicode::is_valid_utf8(line)) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    b.add_line(line);
  }
  return std::move(b).build();
}

Gitignore Gitignore::from_fd(int fd) {
  std::string bytes;
  if (!read_up_to(fd, kFileLimit + 1, bytes)) return {};
  if (bytes.size() > kFileLimit) return refused(fmt::format("it is larger than {} MiB", kFileLimit >> 20));
  return from_content(bytes);
}

Gitignore Gitignore::from_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};
  auto fd = open_regular(path.c_str());
  if (!fd) return {};
  return from_fd(fd->get());
}

Gitignore::Folder Gitignore::folder(std::string_view dir) const {
  Folder f;
  if (dir.empty() || dir.find('\0') != std::string_view::npos) return f;
  f.rules_ = id_;
  f.prefix_.assign(dir);
  f.prefix_.push_back('/');
  f.progress_.resize(path_globs_.size());
  return f;
}

std::size_t Gitignore::folder_words() const {
  std::size_t words = 0;
  for (const GlobSet& set : path_globs_) words += set.words();
  return words;
}

Gitignore::Match Gitignore::matched(std::string_view path, bool is_dir) const {
  Folder none;
  return matched(path, is_dir, none);
}

Gitignore::Match Gitignore::matched(std::string_view path, bool is_dir, Folder& folder) const {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Where a C string would end.
  name = name.substr(0, name.find('\0'));
  path = path.substr(0, path.find('\0'));
  std::uint32_t best =
      std::max({names_.find(name, is_dir), name_endings_.find_endings(name, is_dir), paths_.find(path, is_dir)});
  // The sets from the last rules back: once the best so far outranks a set's rules, it outranks
  // every earlier set's too.
  for (std::size_t i = name_globs_.size(); i-- > 0 && name_globs_[i].top() > best;)
    best = std::max(best, name_globs_[i].match(name, is_dir));
  const bool below = folder.rules_ == id_ && !folder.prefix_.empty() && path.size() > folder.prefix_.size() &&
                     path.starts_with(folder.prefix_);
  for (std::size_t i = path_globs_.size(); i-- > 0 && path_globs_[i].top() > best;) {
    const GlobSet& set = path_globs_[i];
    if (!below) {
      best = std::max(best, set.match(path, is_dir));
      continue;
    }
    std::optional<GlobSet::Progress>& progress = folder.progress_[i];
    if (!progress) progress = set.start(folder.prefix_);
    best = std::max(best, set.match(*progress, path.substr(folder.prefix_.size()), is_dir));
  }
  if (best == 0) return Match::None;
  return (best & 1) != 0 ? Match::Reincluded : Match::Ignored;
}

bool Gitignore::empty() const {
  const auto none = [](const std::vector<GlobSet>& sets) {
    return std::all_of(sets.begin(), sets.end(), [](const GlobSet& set) { return set.top() == 0; });
  };
  return names_.empty() && paths_.empty() && name_endings_.empty() && none(name_globs_) && none(path_globs_);
}

std::size_t Gitignore::footprint() const {
  std::size_t bytes = names_.footprint() + paths_.footprint() + name_endings_.footprint();
  for (const auto* sets : {&name_globs_, &path_globs_})
    for (const GlobSet& set : *sets) bytes += set.footprint();
  return bytes + refusal_.capacity();
}

}  // namespace wexo::host
