#include "host/content_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <emmintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <span>

#include <re2/re2.h>

#include "base/unicode.h"
#include "host/gitignore_chain.h"
#include "host/path.h"
#include "host/regex_re2.h"
#include "host/regex_size.h"
#include "host/regex_syntax.h"
#include "host/regex_vm.h"

namespace wexo::host::content_search {

namespace {

// RE2 gives the forward program two thirds of max_mem and lets its instructions (8 bytes each)
// take a quarter of that, the reverse program half as much; the rest is the lazy DFAs' cache.
// The engine's own limit is checked before RE2 sees a pattern (regex_size.h): at most 262,144
// of its instructions, and RE2's programs for the same pattern are of the same order, which this
// budget holds twice over even in the reverse program.
constexpr std::int64_t kMaxMem = static_cast<std::int64_t>(kProgramLimit) * 6;

std::size_t next_scalar(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos + 1;
  return pos + unicode::decode_one(text.substr(pos)).length;
}

}  // namespace

// A pattern without Unicode word boundaries is RE2's to run alone. With them, RE2's ASCII \b and
// \B give the engine's answer wherever the text from just before the search's start on is
// ASCII; elsewhere the Pike machine (regex_vm.h) runs, and RE2 with the boundaries dropped tells
// it where the next match can start at the earliest. A pattern with a loop that RE2 would end
// otherwise than the engine (regex_re2::has_empty_loop) runs on the Pike machine throughout: RE2
// still finds where each match starts, which does not depend on which match is preferred.
//
// A case-sensitive literal query matches exactly where its text occurs, so the first occurrence
// at or after a position, found by a plain substring search, is where the search starts (and,
// without whole words, is the match itself).
namespace {

// How often a byte turns up in source code and prose, higher for more common; only the order
// matters. Used to pick the bytes of a needle that are least likely to match by chance.
int commonness(unsigned char c) {
  constexpr std::string_view kByFrequency =
      " etaoinsrlcdhupmf_()g.,;=\"ybwvk/x-:0>1<2*{}[]#'&jq\\z345!%+6789|$@^~?`";
  if (const std::size_t at = kByFrequency.find(static_cast<char>(c)); at != std::string_view::npos)
    return 300 - static_cast<int>(at);
  if (c >= 'A' && c <= 'Z') return 200;
  if (c == '\n' || c == '\t') return 250;
  if (c >= 0x80) return 150;
  return 100;
}

}  // namespace

// A byte string where each ASCII letter may be marked to match either case. Candidates are found
// sixteen positions at a time by testing the needle's two least common bytes; the whole needle
// is compared only where both agree.
class Finder {
 public:
  Finder(std::string_view needle, const std::vector<bool>& fold) : value_(needle), mask_(needle.size(), '\xff') {
    for (std::size_t i = 0; i < needle.size(); ++i) {
      if (!fold[i]) continue;
      value_[i] = static_cast<char>(value_[i] & 0xDF);
      mask_[i] = static_cast<char>(0xDF);
      folds_ = true;
    }
    auto rank = [&](std::size_t i) {
      const auto c = static_cast<unsigned char>(needle[i]);
      if (!fold[i]) return commonness(c);
      return std::max(commonness(c | 0x20), commonness(c & 0xDF)) + 1;
    };
    for (std::size_t i = 1; i < needle.size(); ++i)
      if (rank(i) < rank(first_)) first_ = i;
    second_ = first_ == 0 ? std::min<std::size_t>(1, needle.size() - 1) : 0;
    for (std::size_t i = 0; i < needle.size(); ++i)
      if (i != first_ && rank(i) < rank(second_)) second_ = i;
  }

  std::size_t size() const { return value_.size(); }

  // The first occurrence at or after `pos`, or npos.
  std::size_t find(std::string_view text, std::size_t pos) const {
    const std::size_t n = value_.size();
    if (pos > text.size() || text.size() - pos < n) return std::string_view::npos;
    const char* s = text.data();
    const std::size_t last = text.size() - n;  // the last place the needle can start
    std::size_t p = pos;
    const __m128i v1 = _mm_set1_epi8(value_[first_]), m1 = _mm_set1_epi8(mask_[first_]);
    const __m128i v2 = _mm_set1_epi8(value_[second_]), m2 = _mm_set1_epi8(mask_[second_]);
    // Both sixteen-byte loads stay inside the text while p + 15 <= last.
    for (; last >= 15 && p <= last - 15; p += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + first_));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + second_));
      auto bits = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(a, m1), v1), _mm_cmpeq_epi8(_mm_and_si128(b, m2), v2))));
      while (bits != 0) {
        const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(bits));
        if (at_match(s + at)) return at;
        bits &= bits - 1;
      }
    }
    for (; p <= last; ++p)
      if (at_match(s + p)) return p;
    return std::string_view::npos;
  }

 private:
  bool at_match(const char* s) const {
    if (!folds_) return std::memcmp(s, value_.data(), value_.size()) == 0;
    for (std::size_t i = 0; i < value_.size(); ++i)
      if ((s[i] & mask_[i]) != value_[i]) return false;
    return true;
  }

  std::string value_;  // folded letters upper-case
  std::string mask_;   // 0xDF where a letter matches either case, else 0xFF
  bool folds_ = false;
  std::size_t first_ = 0;   // the least common byte's offset
  std::size_t second_ = 0;  // the next least common's (the same when the needle is one byte)
};

namespace {

using Span = std::pair<std::size_t, std::size_t>;
using regex_syntax::Hir;
constexpr std::size_t npos = std::string_view::npos;

std::optional<Span> re2_find(const re2::RE2& re, std::string_view text, std::size_t pos) {
  if (pos > text.size()) return std::nullopt;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  if (!re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) return std::nullopt;
  const auto start = static_cast<std::size_t>(m.data() - text.data());
  return Span{start, start + m.size()};
}

// Where the first byte that is not ASCII lies at or after a position, kept for the next call on
// the same text: the search's calls only move forwards, so each text is scanned once.
class AsciiScan {
 public:
  std::size_t first_from(std::string_view text, std::size_t from) {
    if (text.data() != data_ || text.size() != size_ || from < from_ || from > at_) {
      data_ = text.data();
      size_ = text.size();
      from_ = from;
      at_ = npos;
      for (std::size_t i = from; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
          at_ = i;
          break;
        }
      }
    }
    return at_;
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t from_ = 0;
  std::size_t at_ = npos;
};

}  // namespace

struct Regex::Impl {
  std::unique_ptr<re2::RE2> re;
  // With Unicode word boundaries only: the pattern with them dropped.
  std::unique_ptr<re2::RE2> loose;
  // With those or with a loop RE2 prefers otherwise in: the Pike machine, and whether RE2 alone
  // gives its answers over ASCII text.
  std::unique_ptr<regex_vm::Program> vm;
  bool re2_on_ascii = true;
  std::optional<std::string> literal;
  std::optional<Finder> literal_finder;
  // A text that every match holds inside one line, when the query has one.
  std::optional<Finder> needle;
  // A line whose own text holds a match also holds the start of a match in the whole text.
  bool lines_suffice = true;

  std::optional<Span> find(std::string_view text, std::size_t pos, AsciiScan& ascii) const {
    if (literal) {
      pos = literal_finder->find(text, pos);
      if (pos == npos) return std::nullopt;
      if (!vm) return Span{pos, pos + literal->size()};
    }
    if (!vm || (re2_on_ascii && ascii.first_from(text, pos == 0 ? 0 : pos - 1) == npos)) return re2_find(*re, text, pos);
    // RE2 finds where the next match of the loose pattern (or of the pattern itself, when it has
    // no Unicode boundaries) starts; no match of the pattern starts before. Each call may read ahead of the place it returns, so RE2 stops being asked once
    // the bytes it read outgrow four times the ground covered (the machine alone is linear).
    std::size_t read = 0;
    bool skip = true;
    const auto next_start = [&](std::size_t at) -> std::size_t {
      if (!skip) return at;
      const auto m = re2_find(loose ? *loose : *re, text, at);
      if (!m) return npos;
      read += m->second - at;
      if (read > 4 * (m->first - pos) + 4096) skip = false;
      return m->first;
    };
    return vm->find(text, pos, next_start);
  }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<std::pair<std::size_t, std::size_t>> Regex::find(std::string_view text, std::size_t pos) const {
  AsciiScan ascii;
  return impl_->find(text, pos, ascii);
}

namespace {

// The required text of a query: a run of characters that every match holds in this order
// inside one line, each ASCII letter marked when it matches either case.
struct Needle {
  std::string bytes;
  std::vector<bool> fold;
};

class NeedleScan {
 public:
  // None when the query has no such text (an alternation at the top has none).
  std::optional<Needle> of(const Hir& h) {
    if (h.kind == Hir::Kind::Alternation) return std::nullopt;
    item(h);
    end_run();
    if (best_.bytes.empty()) return std::nullopt;
    return best_;
  }

 private:
  // A class of one character, or of an ASCII letter in both cases (folded).
  static std::optional<std::pair<char32_t, bool>> single(const Hir& h) {
    if (h.kind == Hir::Kind::Literal) return std::pair(h.c, false);
    if (h.kind != Hir::Kind::Class) return std::nullopt;
    const auto& r = h.ranges;
    if (r.size() == 1 && r[0].first == r[0].second) return std::pair(r[0].first, false);
    if (r.size() == 2 && r[0].first == r[0].second && r[1].first == r[1].second && r[0].first >= 'A' &&
        r[0].first <= 'Z' && r[1].first == r[0].first + 32)
      return std::pair(r[0].first, true);
    return std::nullopt;
  }

  void item(const Hir& h) {
    switch (h.kind) {
      case Hir::Kind::Empty:
      case Hir::Kind::Look: return;  // nothing read: the run goes on
      case Hir::Kind::Literal:
      case Hir::Kind::Class: {
        const auto one = single(h);
        if (!one || one->first == '\n') {
          end_run();
          return;
        }
        std::string bytes;
        unicode::append_utf8(bytes, one->first);
        run_.bytes += bytes;
        run_.fold.insert(run_.fold.end(), bytes.size(), one->second);
        return;
      }
      case Hir::Kind::Group: item(h.subs[0]); return;
      case Hir::Kind::Concat:
        for (const Hir& s : h.subs) item(s);
        return;
      case Hir::Kind::Repeat:
        // At least one copy: its text joins the run, and the run ends after it.
        if (h.min > 0) item(h.subs[0]);
        end_run();
        return;
      case Hir::Kind::Alternation: end_run(); return;
    }
  }

  void end_run() {
    if (run_.bytes.size() > best_.bytes.size()) best_ = run_;
    run_ = {};
  }

  Needle run_;
  Needle best_;
};

// Whether a match inside a line's own text is a match in the whole text too. The two differ
// only through what lies beyond the line: \A and \z (and ^ and $ without the m flag), and $
// before a CR that the line drops.
bool lines_suffice(const Hir& h) {
  using regex_syntax::Look;
  return !h.looks.has(Look::EndLine) && !h.looks.has(Look::StartText) && !h.looks.has(Look::EndText);
}

Error too_large() {
  return Error(ErrorKind::InvalidInput, "Compiled regex exceeds size limit of " + std::to_string(kProgramLimit) + " bytes.");
}

}  // namespace

std::string escape(std::string_view text) { return regex_syntax::escape(text); }

Result<Regex> compile(const ContentQuery& query) {
  const std::string pattern = query.regex ? query.pattern : regex_syntax::escape(query.pattern);
  auto parsed = regex_syntax::parse(pattern, {.case_insensitive = !query.case_sensitive, .multi_line = true});
  if (!parsed) return fail(ErrorKind::InvalidInput, parsed.error());
  Hir hir = std::move(*parsed);
  if (query.whole_word) hir = regex_syntax::whole_word(std::move(hir));  // around the pattern as the user wrote it
  if (regex_size::exceeds(hir, kProgramLimit)) return std::unexpected(too_large());
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMaxMem);
  auto impl = std::make_unique<Regex::Impl>();
  impl->re = std::make_unique<re2::RE2>(regex_re2::write(hir, regex_re2::Boundaries::Ascii), options);
  if (regex_re2::has_unicode_boundary(hir))
    impl->loose = std::make_unique<re2::RE2>(regex_re2::write(hir, regex_re2::Boundaries::Dropped), options);
  impl->re2_on_ascii = !regex_re2::has_empty_loop(hir);
  if (impl->loose || !impl->re2_on_ascii) impl->vm = std::make_unique<regex_vm::Program>(hir);
  for (const re2::RE2* re : {impl->re.get(), impl->loose.get()}) {
    // The reverse program, which finds where a match starts, is compiled here rather than at the
    // first search, where failing would only look like finding nothing.
    if (re == nullptr || (re->ok() && re->ReverseProgramSize() >= 0)) continue;
    // What RE2 is given is always well formed; only its own size limit can refuse it.
    if (!re->ok() && re->error_code() != re2::RE2::ErrorPatternTooLarge)
      return fail(ErrorKind::InvalidInput, "regex parse error:\n    " + pattern + "\nerror: the search cannot run this pattern");
    return std::unexpected(too_large());
  }
  if (!query.regex && query.case_sensitive) {
    impl->literal = query.pattern;
    impl->literal_finder.emplace(query.pattern, std::vector<bool>(query.pattern.size(), false));
  }
  if (auto needle = NeedleScan().of(hir)) impl->needle.emplace(needle->bytes, needle->fold);
  impl->lines_suffice = lines_suffice(hir);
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

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// What a line's excerpt shows: the body is the line from `cut` on, and the window is the body's
// bytes [from, to), with an ellipsis before it when it starts after the body's start and after it
// when it ends before the body's end.
struct Window {
  std::size_t cut = 0;
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t body = 0;  // the body's length

  std::size_t prefix() const { return from > 0 ? kEllipsis.size() : 0; }
  std::size_t suffix() const { return to < body ? kEllipsis.size() : 0; }
  std::size_t text_size() const { return prefix() + (to - from) + suffix(); }

  // Writes the excerpt of `line` to `out`, which has room for text_size() bytes.
  std::size_t write(std::string_view line, char* out) const {
    char* at = out;
    if (prefix() > 0) at = std::copy(kEllipsis.begin(), kEllipsis.end(), at);
    at = std::copy_n(line.data() + cut + from, to - from, at);
    if (suffix() > 0) at = std::copy(kEllipsis.begin(), kEllipsis.end(), at);
    return static_cast<std::size_t>(at - out);
  }

  // The pairs (byte offsets into the line) that the window shows, as ranges in the excerpt.
  void ranges(const std::vector<std::pair<std::size_t, std::size_t>>& pairs, std::vector<ContentRange>& out) const {
    out.clear();
    const std::size_t p = prefix();
    for (auto [s, e] : pairs) {
      s -= cut;
      e -= cut;
      if (e <= from || s >= to) continue;
      out.push_back({static_cast<std::uint32_t>(p + (s > from ? s - from : 0)),
                     static_cast<std::uint32_t>(p + std::min(e, to) - from)});
    }
  }
};

// The window of a line whose first match starts at byte `first`.
Window window(std::string_view line, std::size_t first) {
  constexpr std::size_t kWindow = 200;
  constexpr std::size_t kBefore = 40;
  std::size_t lead = 0;
  while (lead < line.size()) {
    const char c = line[lead];
    if (c == ' ' || (c >= '\t' && c <= '\r')) {  // the ASCII white space
      ++lead;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) break;
    auto d = unicode::decode_one(line.substr(lead));
    if (!d.scalar || !unicode::is_white_space(*d.scalar)) break;
    lead += d.length;
  }
  Window w;
  w.cut = std::min(first, lead);
  const std::string_view body = line.substr(w.cut);
  w.body = body.size();
  w.to = body.size();
  // No more bytes than the window holds characters means no more characters either.
  if (body.size() > kWindow && unicode::char_count(body) > kWindow) {
    // Byte offsets of each scalar's start in body.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < body.size(); i += unicode::decode_one(body.substr(i)).length) starts.push_back(i);
    const std::size_t first_rel = first - w.cut;
    const std::size_t first_index =
        static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), first_rel) - starts.begin());
    const std::size_t start_index = first_index >= kBefore ? first_index - kBefore : 0;
    w.from = starts[start_index];
    w.to = start_index + kWindow < starts.size() ? starts[start_index + kWindow] : body.size();
  }
  return w;
}

}  // namespace

std::pair<std::string, std::vector<ContentRange>> excerpt(std::string_view line,
                                                          const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  const Window w = window(line, pairs.front().first);
  std::string text;
  text.resize_and_overwrite(w.text_size(), [&](char* out, std::size_t) { return w.write(line, out); });
  std::vector<ContentRange> ranges;
  w.ranges(pairs, ranges);
  return {std::move(text), std::move(ranges)};
}

namespace {

// The number of LF bytes in the text: sixteen bytes at a time, each byte of the accumulator
// counting up to 255 lines before the bytes are summed.
std::uint64_t count_lf(std::string_view text) {
  const char* s = text.data();
  const std::size_t n = text.size();
  const __m128i lf = _mm_set1_epi8('\n');
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (n - i >= 16) {
    __m128i counts = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    for (std::size_t b = 0; b < blocks; ++b, i += 16)
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), lf));
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) + static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  }
  for (; i < n; ++i) total += s[i] == '\n';
  return total;
}

}  // namespace

namespace {

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

// Every non-empty match in the line's own text, in order, where none starts before `from`. Every
// match holds the required text (when there is one), so the expression is not run again on a
// rest of the line without it.
void line_matches(const Regex::Impl& regex, const Finder* needle, std::string_view line, std::size_t from, Pairs& pairs) {
  pairs.clear();
  AsciiScan ascii;
  for (std::size_t at = from; at <= line.size();) {
    if (needle != nullptr && at > from && needle->find(line, at) == std::string_view::npos) break;
    auto lm = regex.find(line, at, ascii);
    if (!lm) break;
    if (lm->second > lm->first) {
      pairs.push_back(*lm);
      at = lm->second;
    } else {
      at = next_scalar(line, lm->second);
    }
  }
}

// The number of characters in the text, decoded only when some byte is not ASCII.
std::size_t chars(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::char_count(text);
  return text.size();
}

// Room for `want` hits, in memory that the kernel is asked to back with huge pages when it is
// large. Hundreds of thousands of hits spend more time getting fresh memory from the kernel than
// searching, and capacity not yet written costs no memory, only address space.
void reserve_hits(std::vector<ContentHit>& hits, std::size_t want) {
  std::vector<ContentHit> grown;
  grown.reserve(want);
  const std::size_t bytes = want * sizeof(ContentHit);
  constexpr std::size_t kHugePage = 2u << 20;
  if (bytes >= kHugePage) {
    const auto page = static_cast<std::uintptr_t>(::getpagesize());
    const auto begin = reinterpret_cast<std::uintptr_t>(grown.data());
    const std::uintptr_t from = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t to = (begin + bytes) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // only a hint
  }
  grown.insert(grown.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
  hits.swap(grown);
}

// Room for one more hit. A long hit list grows fourfold rather than twofold: the lists it leaves
// behind, written once and dropped, add up to a third of the final one rather than all of it.
void make_room(std::vector<ContentHit>& hits) {
  if (hits.size() < hits.capacity()) return;
  constexpr std::size_t kLong = 1u << 12;
  reserve_hits(hits, std::max<std::size_t>(64, hits.capacity() * (hits.capacity() >= kLong ? 4 : 2)));
}

}  // namespace

// Lines are taken in order and a line gives a hit when a match in the whole text starts in it and
// its own text holds a non-empty match. With a required text, only the lines holding it are
// looked at: their own matches are found first, and the whole text is consulted only when the
// query can tell a line's own text from the whole (see lines_suffice). Where the required text
// keeps turning up in lines without a match, the rest of the text is searched whole instead.
int search_text(const Regex& regex, std::string_view text, const std::string& path, std::uint64_t per_file_cap,
                std::uint64_t max_hits, ContentResults& results) {
  TextArena arena;
  return search_text(regex, text, path, per_file_cap, max_hits, results, arena);
}

int search_text(const Regex& regex, std::string_view text, std::string_view path, std::uint64_t per_file_cap,
                std::uint64_t max_hits, ContentResults& results, TextArena& arena) {
  const Regex::Impl& impl = *regex.impl_;
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t pos = 0;
  std::uint64_t line_number = 1;
  std::size_t counted = 0;
  std::uint64_t from_file = 0;
  Pairs pairs;
  std::vector<ContentRange> ranges;
  const Finder* needle = impl.needle ? &*impl.needle : nullptr;
  AsciiScan ascii;
  SharedText shared_path;  // from the first hit on
  // 0 when the hit was added, else the cap that stopped it.
  auto hit = [&](std::size_t line_start, std::string_view line) {
    if (from_file >= per_file_cap) return 1;
    if (results.hits.size() >= max_hits) return 2;
    if (from_file++ == 0) shared_path = arena.text(path);
    line_number += count_lf(text.substr(counted, line_start - counted));
    counted = line_start;
    make_room(results.hits);
    const Window w = window(line, pairs.front().first);
    w.ranges(pairs, ranges);
    results.hits.push_back({shared_path, static_cast<std::uint32_t>(line_number),
                            static_cast<std::uint32_t>(1 + chars(line.substr(0, pairs.front().first))),
                            arena.write(w.text_size(), [&](char* out) { return w.write(line, out); }),
                            arena.list(std::span<const ContentRange>(ranges))});
    return 0;
  };
  auto own_text = [&](std::size_t line_start, std::size_t line_end) {
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };

  if (impl.needle) {
    // No match in the whole text starts in [known_from, known_next); one starts at known_next.
    std::size_t known_from = npos;
    std::size_t known_next = npos;
    auto match_starts_in = [&](std::size_t line_start, std::size_t line_end) {
      if (known_from == npos || line_start < known_from || line_start > known_next) {
        const auto m = impl.find(text, line_start, ascii);
        known_from = line_start;
        known_next = m ? m->first : npos;
      }
      return known_next <= line_end;
    };
    constexpr std::size_t kMissesBeforeJudging = 64;
    constexpr std::size_t kBytesPerMiss = 256;
    std::size_t misses = 0;
    while (true) {
      const std::size_t at = impl.needle->find(text, pos);
      if (at == npos) return 0;
      const void* before = ::memrchr(text.data() + pos, '\n', at - pos);
      const std::size_t line_start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1 : pos;
      const void* after = std::memchr(text.data() + at, '\n', text.size() - at);
      const std::size_t line_end = after ? static_cast<std::size_t>(static_cast<const char*>(after) - text.data()) : text.size();
      const std::string_view line = own_text(line_start, line_end);
      // Where the required text is a whole literal, its first occurrence in the line is where the
      // line's matches begin.
      const bool whole_literal = impl.literal && impl.literal->size() == impl.needle->size();
      line_matches(impl, needle, line, whole_literal ? at - line_start : 0, pairs);
      const bool found = !pairs.empty() && (impl.lines_suffice || match_starts_in(line_start, line_end));
      if (found) {
        if (const int stopped = hit(line_start, line)) return stopped;
      }
      pos = line_end + 1;
      if (pos > text.size()) return 0;
      if (!found && ++misses >= kMissesBeforeJudging && pos < misses * kBytesPerMiss) break;
    }
  }

  while (true) {
    auto m = impl.find(text, pos, ascii);
    if (!m) return 0;
    const std::size_t nl_before = m->first == 0 ? npos : text.rfind('\n', m->first - 1);
    const std::size_t line_start = nl_before == npos ? 0 : nl_before + 1;
    const std::size_t nl_after = text.find('\n', m->first);
    const std::size_t line_end = nl_after == npos ? text.size() : nl_after;
    const std::string_view line = own_text(line_start, line_end);
    line_matches(impl, needle, line, 0, pairs);
    if (!pairs.empty()) {
      if (const int stopped = hit(line_start, line)) return stopped;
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
      // Not zero-filled first: the read overwrites it, and what it does not reach is cut off.
      out.resize_and_overwrite(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(room, 4096), want)),
                               [](char*, std::size_t size) { return size; });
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
    const char* c = WEXO_TRY(paths::c_path(root));
    struct stat st {};
    if (::stat(c, &st) != 0) return fail_os(errno);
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
  // Address space for up to 2^20 hits from the start, so that the list is not copied
  // while it grows up to there.
  constexpr std::uint64_t kReserved = 1u << 20;
  if (limits.max_hits > 0) reserve_hits(results.hits, static_cast<std::size_t>(std::min(limits.max_hits, kReserved)));
  std::string bytes;
  // The hits' paths, texts and ranges.
  TextArena arena;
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
      int outcome = search_text(regex, bytes, item.path, per_file_cap, limits.max_hits, results, arena);
      if (outcome != 0) results.truncated = true;
      if (outcome == 2) stop = true;
      return !stop;
    });
    if (stop) break;
  }
  return results;
}

}  // namespace wexo::host::content_search
