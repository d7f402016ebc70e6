#include "host/content_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include <re2/re2.h>

#include "base/unicode.h"
#include "host/gitignore_chain.h"

namespace wexo::host::content_search {

namespace {

// RE2 gives the forward program two thirds of max_mem and lets the instructions take a quarter
// of that (the rest is the lazy DFA's cache), so this budget caps the program at the limit.
constexpr std::int64_t kMaxMem = static_cast<std::int64_t>(kProgramLimit) * 6;

// A word character as Unicode-aware word boundaries see it.
bool is_word(char32_t c) { return c == U'_' || unicode::is_alphanumeric(c); }

// The scalar that ends just before `pos` in valid UTF-8, none at the start.
std::optional<char32_t> scalar_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return std::nullopt;
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return unicode::decode_one(text.substr(start, pos - start)).scalar.value_or(unicode::kReplacement);
}

std::optional<char32_t> scalar_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  return unicode::decode_one(text.substr(pos)).scalar.value_or(unicode::kReplacement);
}

bool word_boundary(std::string_view text, std::size_t pos) {
  auto before = scalar_before(text, pos);
  auto after = scalar_at(text, pos);
  return (before && is_word(*before)) != (after && is_word(*after));
}

std::size_t next_scalar(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos + 1;
  return pos + unicode::decode_one(text.substr(pos)).length;
}

}  // namespace

// RE2's \b knows only ASCII word characters. A whole-word query therefore keeps two programs:
// the query inside ASCII \b, which keeps the alternatives' priorities, and the bare query; a
// candidate of either counts only when Unicode word boundaries hold at both of its ends, and the
// leftmost such candidate wins (the bounded program's on a tie).
//
// A case-sensitive literal query matches exactly where its text occurs, so the first occurrence
// at or after a position, found by a plain substring search, is where the programs start (and,
// without whole words, is the match itself).
struct Regex::Impl {
  std::unique_ptr<re2::RE2> re;
  std::unique_ptr<re2::RE2> bounded;  // whole-word queries only
  std::optional<std::string> literal;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

namespace {

using Span = std::pair<std::size_t, std::size_t>;

// The first match of `re` at or after `pos` that `accept` takes, trying later starts one
// character at a time.
template <class Accept>
std::optional<Span> first_match(const re2::RE2& re, std::string_view text, std::size_t pos, Accept accept) {
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  while (pos <= text.size()) {
    if (!re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(m.data() - text.data());
    const Span span{start, start + m.size()};
    if (accept(span)) return span;
    pos = next_scalar(text, start);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> Regex::find(std::string_view text, std::size_t pos) const {
  if (impl_->literal) {
    const std::string& literal = *impl_->literal;
    if (pos > text.size()) return std::nullopt;
    const void* at = ::memmem(text.data() + pos, text.size() - pos, literal.data(), literal.size());
    if (at == nullptr) return std::nullopt;
    pos = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
    if (!impl_->bounded) return Span{pos, pos + literal.size()};
  }
  if (!impl_->bounded) return first_match(*impl_->re, text, pos, [](const Span&) { return true; });
  auto whole_word = [&](const Span& s) { return word_boundary(text, s.first) && word_boundary(text, s.second); };
  auto bounded = first_match(*impl_->bounded, text, pos, whole_word);
  auto bare = first_match(*impl_->re, text, pos, whole_word);
  if (!bounded) return bare;
  if (!bare || bounded->first <= bare->first) return bounded;
  return bare;
}

namespace {

// RE2's \w, \d and \s are ASCII classes; the query's are Unicode classes. Rewrites them (and
// \W, \D, \S outside brackets) into Unicode property classes, leaving escapes, \Q...\E spans
// and everything else as written.
std::string unicode_classes(std::string_view p) {
  constexpr std::string_view kWord = "\\pL\\pM\\pN\\p{Pc}";
  constexpr std::string_view kDigit = "\\p{Nd}";
  constexpr std::string_view kSpace = "\\t-\\r\\x{85}\\p{Z}";
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {  // literal up to \E
        const std::size_t end = p.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append(p.substr(i, stop - i));
        i = stop - 1;
        continue;
      }
      std::string_view body = e == 'w' || e == 'W' ? kWord : e == 'd' || e == 'D' ? kDigit : e == 's' || e == 'S' ? kSpace : "";
      const bool negated = e == 'W' || e == 'D' || e == 'S';
      if (!body.empty() && (!negated || !in_class)) {
        if (in_class) {
          out += body;
        } else {
          out += negated ? "[^" : "[";
          out += body;
          out += "]";
        }
      } else {
        out += c;
        out += e;
      }
      ++i;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A "]" right after "[" or "[^" is a literal member.
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:alpha:]
      const std::size_t end = p.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(p.substr(i, end + 2 - i));
        i = end + 1;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

}  // namespace

Result<Regex> compile(const ContentQuery& query) {
  std::string pattern = query.regex ? unicode_classes(query.pattern) : re2::RE2::QuoteMeta(query.pattern);
  re2::RE2::Options options;
  options.set_case_sensitive(query.case_sensitive);
  options.set_log_errors(false);
  options.set_max_mem(kMaxMem);
  // Multi-line: ^ and $ also match at line ends.
  auto impl = std::make_unique<Regex::Impl>();
  impl->re = std::make_unique<re2::RE2>("(?m)(?:" + pattern + ")", options);
  if (query.whole_word && impl->re->ok())
    impl->bounded = std::make_unique<re2::RE2>("(?m)\\b(?:" + pattern + ")\\b", options);
  for (const re2::RE2* re : {impl->re.get(), impl->bounded.get()}) {
    if (re == nullptr || re->ok()) continue;
    if (re->error_code() == re2::RE2::ErrorPatternTooLarge)
      return fail(ErrorKind::InvalidInput,
                  "Compiled regex exceeds size limit of " + std::to_string(kProgramLimit) + " bytes.");
    return fail(ErrorKind::InvalidInput, re->error());
  }
  if (!query.regex && query.case_sensitive) impl->literal = query.pattern;
  return Regex(std::move(impl));
}

namespace {

std::string join_path(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

WalkItem::Type type_of(mode_t mode) {
  if (S_ISREG(mode)) return WalkItem::Type::File;
  if (S_ISDIR(mode)) return WalkItem::Type::Dir;
  if (S_ISLNK(mode)) return WalkItem::Type::Link;
  return WalkItem::Type::Other;
}

struct Walker {
  const std::string& root;
  bool show_hidden;
  const std::function<bool(const WalkItem&)>& visit;
  GitignoreChain chain;

  // False when the walk was stopped.
  bool dir(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return visit({path, WalkItem::Type::Error});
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
          type = ::lstat(join_path(path, name).c_str(), &st) == 0 ? type_of(st.st_mode) : WalkItem::Type::Error;
          break;
        }
        default: type = WalkItem::Type::Other;
      }
      entries.emplace_back(std::string(name), type);
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end());
    for (auto& [name, type] : entries) {
      std::string child = join_path(path, name);
      if (!show_hidden && chain.is_ignored(child, type == WalkItem::Type::Dir, root)) continue;
      if (!visit({child, type})) return false;
      if (type == WalkItem::Type::Dir && !dir(child)) return false;
    }
    return true;
  }
};

}  // namespace

void walk(const std::string& root, bool show_hidden, const std::function<bool(const WalkItem&)>& visit) {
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
  if (!visit({root, type}) || type != WalkItem::Type::Dir) return;
  Walker walker{root, show_hidden, visit, {}};
  walker.dir(root);
}

std::pair<std::string, std::vector<ContentRange>> excerpt(std::string_view line,
                                                          const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  constexpr std::size_t kWindow = 200;
  constexpr std::size_t kBefore = 40;
  const std::string_view kEllipsis = "\u2026";
  const std::size_t first = pairs.front().first;
  std::size_t lead = 0;
  while (lead < line.size()) {
    auto d = unicode::decode_one(line.substr(lead));
    if (!d.scalar || !unicode::is_white_space(*d.scalar)) break;
    lead += d.length;
  }
  const std::size_t cut = std::min(first, lead);
  std::string_view body = line.substr(cut);
  std::size_t win_start = 0;
  std::size_t win_end = body.size();
  if (unicode::char_count(body) > kWindow) {
    // Byte offsets of each scalar's start in body.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < body.size(); i += unicode::decode_one(body.substr(i)).length) starts.push_back(i);
    const std::size_t first_rel = first - cut;
    const std::size_t first_index =
        static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), first_rel) - starts.begin());
    const std::size_t start_index = first_index >= kBefore ? first_index - kBefore : 0;
    win_start = starts[start_index];
    win_end = start_index + kWindow < starts.size() ? starts[start_index + kWindow] : body.size();
  }
  const bool prefix = win_start > 0;
  const bool suffix = win_end < body.size();
  std::string text;
  if (prefix) text += kEllipsis;
  text += body.substr(win_start, win_end - win_start);
  if (suffix) text += kEllipsis;
  const std::size_t p = prefix ? kEllipsis.size() : 0;
  std::vector<ContentRange> ranges;
  for (auto [s, e] : pairs) {
    s -= cut;
    e -= cut;
    if (e <= win_start || s >= win_end) continue;
    ranges.push_back({static_cast<std::uint32_t>(p + (s > win_start ? s - win_start : 0)),
                      static_cast<std::uint32_t>(p + std::min(e, win_end) - win_start)});
  }
  return {std::move(text), std::move(ranges)};
}

namespace {

// The number of LF bytes in the text, eight at a time: a byte of `x` is zero exactly where the
// text holds an LF, and the high bit of each byte of `zero` is set exactly where `x` is zero.
std::uint64_t count_lf(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow7 = 0x7f * kOnes;
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const std::uint64_t x = w ^ ('\n' * kOnes);
    const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x) & (0x80 * kOnes);
    n += ((zero >> 7) * kOnes) >> 56;  // the sum of the eight 0-or-1 bytes
  }
  for (; i < text.size(); ++i) n += text[i] == '\n';
  return n;
}

}  // namespace

int search_text(const Regex& regex, std::string_view text, const std::string& path, std::uint64_t per_file_cap,
                std::uint64_t max_hits, ContentResults& results) {
  std::size_t pos = 0;
  std::uint64_t line_number = 1;
  std::size_t counted = 0;
  std::uint64_t from_file = 0;
  while (true) {
    auto m = regex.find(text, pos);
    if (!m) return 0;
    const std::size_t nl_before = m->first == 0 ? std::string_view::npos : text.rfind('\n', m->first - 1);
    const std::size_t line_start = nl_before == std::string_view::npos ? 0 : nl_before + 1;
    const std::size_t nl_after = text.find('\n', m->first);
    const std::size_t line_end = nl_after == std::string_view::npos ? text.size() : nl_after;
    line_number += count_lf(text.substr(counted, line_start - counted));
    counted = line_start;
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t at = 0; at <= line.size();) {
      auto lm = regex.find(line, at);
      if (!lm) break;
      if (lm->second > lm->first) {
        pairs.push_back(*lm);
        at = lm->second;
      } else {
        at = next_scalar(line, lm->second);
      }
    }
    if (!pairs.empty()) {
      if (from_file >= per_file_cap) return 1;
      if (results.hits.size() >= max_hits) return 2;
      ++from_file;
      auto [excerpt_text, ranges] = excerpt(line, pairs);
      results.hits.push_back({path, static_cast<std::uint32_t>(line_number),
                              static_cast<std::uint32_t>(1 + unicode::char_count(line.substr(0, pairs.front().first))),
                              std::move(excerpt_text), std::move(ranges)});
    }
    pos = line_end + 1;
    if (pos > text.size()) return 0;
  }
}

namespace {

// A path's components: separators collapsed, "." dropped except at the start.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    if (!c.empty() && !(c == "." && !out.empty())) out.push_back(c);
    i = j + 1;
  }
  return out;
}

bool is_prefix(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::vector<std::string> reduce_roots(const std::vector<std::string>& roots) {
  std::vector<std::vector<std::string_view>> comps;
  for (const auto& r : roots) comps.push_back(components(r));
  std::vector<std::string> kept;
  std::vector<std::size_t> kept_index;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    bool inside = false;
    for (std::size_t j = 0; j < roots.size() && !inside; ++j)
      inside = comps[j] != comps[i] && is_prefix(comps[j], comps[i]);
    if (inside) continue;
    bool repeated = std::any_of(kept_index.begin(), kept_index.end(), [&](std::size_t k) { return comps[k] == comps[i]; });
    if (repeated) continue;
    kept.push_back(roots[i]);
    kept_index.push_back(i);
  }
  return kept;
}

enum class Read { Text, Skip };

// The file's bytes when it is a text file of at most `max_bytes` bytes.
Read read_text(const std::string& path, std::uint64_t max_bytes, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Read::Skip;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Read::Skip;
  }
  const std::uint64_t want = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  // Read straight into the text, which grows only when the file grows while it is read.
  out.clear();
  std::size_t got = 0;
  bool failed = false;
  while (got < want) {
    if (out.size() == got) {
      const std::uint64_t room = std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, 2 * got);
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(room, 4096), want)));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  if (failed || out.size() > max_bytes) return Read::Skip;
  const std::size_t probe = std::min<std::size_t>(out.size(), 8000);
  if (std::string_view(out).substr(0, probe).find('\0') != std::string_view::npos) return Read::Skip;
  if (!unicode::is_valid_utf8(out)) out = unicode::lossy(out);
  return Read::Text;
}

}  // namespace

Result<ContentResults> search(const std::vector<std::string>& roots, const ContentQuery& query,
                              const ContentLimits& limits) {
  ContentResults results;
  if (query.pattern.empty()) return results;
  Regex regex = WEXO_TRY(compile(query));
  const std::vector<std::string> kept = reduce_roots(roots);
  for (const auto& root : kept) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return fail_os(errno);
  }
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  {
    // A budget the clock cannot hold means no deadline.
    const auto now = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    if (limits.max_millis < static_cast<std::uint64_t>(room))
      deadline = now + std::chrono::milliseconds(static_cast<std::int64_t>(limits.max_millis));
  }
  const std::uint64_t per_file_cap = limits.max_hits_per_file == 0 ? 1 : limits.max_hits_per_file;
  std::string bytes;
  bool stop = false;
  for (const auto& root : kept) {
    walk(root, query.show_hidden, [&](const WalkItem& item) {
      if (item.type != WalkItem::Type::File) return true;
      if (results.files_searched >= limits.max_files || (deadline && Clock::now() >= *deadline)) {
        results.truncated = true;
        stop = true;
        return false;
      }
      if (read_text(item.path, limits.max_file_bytes, bytes) != Read::Text) return true;
      ++results.files_searched;
      int outcome = search_text(regex, bytes, item.path, per_file_cap, limits.max_hits, results);
      if (outcome != 0) results.truncated = true;
      if (outcome == 2) stop = true;
      return !stop;
    });
    if (stop) break;
  }
  return results;
}

}  // namespace wexo::host::content_search
