#include "host/gitignore/glob_set.h"

#include <algorithm>
#include <optional>

namespace wexo::host {
namespace {

// The character classes of git's ctype: ASCII only, and "space" is space, tab, CR and LF.
bool in_class(std::string_view name, unsigned char c) {
  if (c >= 0x80) return false;
  const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
  const bool graph = c > 0x20 && c < 0x7F;
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7F;
  if (name == "digit") return digit;
  if (name == "graph") return graph;
  if (name == "lower") return lower;
  if (name == "print") return c >= 0x20 && c < 0x7F;
  if (name == "punct") return graph && !upper && !lower && !digit;
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return false;
}

bool known_class(std::string_view name) {
  for (std::string_view k : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct", "space",
                             "upper", "xdigit"})
    if (name == k) return true;
  return false;
}

using ByteSet = std::array<std::uint64_t, 4>;

bool has(const ByteSet& s, unsigned c) { return (s[c >> 6] >> (c & 63)) & 1; }
void put(ByteSet& s, unsigned c) { s[c >> 6] |= std::uint64_t{1} << (c & 63); }

struct Bracket {
  ByteSet members{};  // before negation
  bool negated = false;
  std::size_t end = 0;  // just past the closing "]"
};

// The bracket expression opening at `p` ("[" there), read as git's dowild reads it: "!" or "^"
// negates, "\" escapes, "a-z" ranges, "[:alpha:]" classes, a "]" first is a member, and a "[:"
// without its ":]" is a plain "[". None when git would abort the whole match: no closing "]", an
// escape at the end, or an unknown class.
std::optional<Bracket> read_bracket(std::string_view pat, std::size_t p) {
  const auto P = [&](std::size_t i) -> unsigned char { return i < pat.size() ? static_cast<unsigned char>(pat[i]) : 0; };
  Bracket b;
  const auto add = [&](unsigned lo, unsigned hi) {
    for (unsigned c = lo; c <= hi; ++c) put(b.members, c);
  };
  unsigned char p_ch = P(++p);
  if (p_ch == '^') p_ch = '!';
  b.negated = p_ch == '!';
  if (b.negated) p_ch = P(++p);
  unsigned char prev_ch = 0;
  // Where the last look for a class's "]" stopped: the first "]" (or the end) from where it
  // began. A "[:" after that beginning and before this point finds the same one, unread again.
  std::size_t close = 0;
  do {
    if (p_ch == 0) return std::nullopt;
    if (p_ch == '\\') {
      p_ch = P(++p);
      if (p_ch == 0) return std::nullopt;
      add(p_ch, p_ch);
    } else if (p_ch == '-' && prev_ch != 0 && P(p + 1) != 0 && P(p + 1) != ']') {
      p_ch = P(++p);
      if (p_ch == '\\') {
        p_ch = P(++p);
        if (p_ch == 0) return std::nullopt;
      }
      if (prev_ch <= p_ch) add(prev_ch, p_ch);
      p_ch = 0;  // so that no range starts at this one's end
    } else if (p_ch == '[' && P(p + 1) == ':') {
      const std::size_t s = p += 2;
      if (close < s)
        for (close = s; P(close) != 0 && P(close) != ']';) ++close;
      p = close;
      p_ch = P(p);
      if (p_ch == 0) return std::nullopt;
      if (p < s + 1 || P(p - 1) != ':') {
        // No ":]": an ordinary "[" in the set, and the rest read from the ":" on.
        p = s - 2;
        p_ch = '[';
        add(p_ch, p_ch);
        continue;
      }
      const std::string_view name = pat.substr(s, p - 1 - s);
      if (!known_class(name)) return std::nullopt;
      for (unsigned c = 1; c < 0x80; ++c)
        if (in_class(name, static_cast<unsigned char>(c))) add(c, c);
      p_ch = 0;
    } else {
      add(p_ch, p_ch);
    }
  } while (prev_ch = p_ch, (p_ch = P(++p)) != ']');
  b.end = p + 1;
  return b;
}

// Bit strings of many words: position i is bit i % 64 of word i / 64.
void set_bit(std::uint64_t* bits, std::size_t i) { bits[i >> 6] |= std::uint64_t{1} << (i & 63); }

// to |= (from << by), a shift of the whole string by 1 or 2 positions.
void or_shifted(std::uint64_t* to, const std::uint64_t* from, std::size_t words, unsigned by) {
  std::uint64_t carry = 0;
  for (std::size_t w = 0; w < words; ++w) {
    to[w] |= (from[w] << by) | carry;
    carry = from[w] >> (64 - by);
  }
}

}  // namespace

bool GlobSet::accepts(const Token& t, unsigned char c) const {
  switch (t.kind) {
    case Kind::Byte: return c == t.byte;
    case Kind::Any: return c != '/' || t.slash;
    case Kind::Set: return has(sets_[t.set], c);
    case Kind::Star: return false;
  }
  return false;
}

bool GlobSet::add(std::string_view literal, std::string_view pattern, bool pathname, std::uint32_t value,
                  bool dir_only) {
  const std::size_t base = tokens_.size(), base_sets = sets_.size();
  const auto never = [&] {
    tokens_.resize(base);
    sets_.resize(base_sets);
    return false;
  };
  for (const char c : literal) tokens_.push_back({Kind::Byte, static_cast<std::uint8_t>(c)});
  // A NUL would end git's C string there.
  pattern = pattern.substr(0, pattern.find('\0'));
  for (std::size_t p = 0; p < pattern.size();) {
    const auto c = static_cast<unsigned char>(pattern[p]);
    if (c == '\\') {
      // An escape at the end matches nothing.
      if (p + 1 == pattern.size()) return never();
      tokens_.push_back({Kind::Byte, static_cast<std::uint8_t>(pattern[p + 1])});
      p += 2;
    } else if (c == '?') {
      tokens_.push_back({Kind::Any, 0, !pathname});
      ++p;
    } else if (c == '[') {
      const auto b = read_bracket(pattern, p);
      if (!b) return never();
      ByteSet set{};
      for (unsigned ch = 1; ch < 256; ++ch)
        if (has(b->members, ch) != b->negated && !(pathname && ch == '/')) put(set, ch);
      tokens_.push_back({Kind::Set, 0, false, false, static_cast<std::uint32_t>(sets_.size())});
      sets_.push_back(set);
      p = b->end;
    } else if (c == '*') {
      std::size_t q = p;
      while (q < pattern.size() && pattern[q] == '*') ++q;
      if (q - p == 1 || !pathname) {
        // Without `pathname` every star is one that matches "/" too, as in git.
        tokens_.push_back({Kind::Star, 0, !pathname});
      } else {
        // "**" means any path only as a whole component: after the start or a "/", before the end,
        // a "/" or an escaped one; elsewhere it is one "*" that stops at "/".
        const bool opens = p == 0 || pattern[p - 1] == '/';
        const std::string_view after = pattern.substr(q);
        if (!opens || !(after.empty() || after[0] == '/' || after.starts_with("\\/"))) {
          tokens_.push_back({Kind::Star, 0, false});
        } else if (!after.starts_with('/')) {
          tokens_.push_back({Kind::Star, 0, true});
        } else {
          // "**/": any directories, none included. One right after another adds nothing.
          const std::size_t n = tokens_.size();
          if (n - base < 2 || !tokens_[n - 2].dirs) {
            tokens_.push_back({Kind::Star, 0, true, true});
            tokens_.push_back({Kind::Byte, '/'});
          }
          ++q;
        }
      }
      // Every run of stars is one token, so no star ever follows another: the one position a
      // star reaches without taking a byte is the next (see `match`).
      p = q;
    } else {
      tokens_.push_back({Kind::Byte, c});
      ++p;
    }
  }
  token_ends_.push_back(static_cast<std::uint32_t>(tokens_.size()));
  values_.push_back(value);
  dir_only_.push_back(dir_only);
  positions_ = tokens_.size() + values_.size();
  return true;
}

bool GlobSet::finish(std::size_t room) {
  const std::size_t count = values_.size();
  if (count == 0) return true;
  words_ = (tokens_.size() + count + 63) / 64;

  // Bytes that no token tells apart share a class, and a class one row of the tables: refine one
  // class of all bytes by each distinct set that a token takes.
  std::vector<ByteSet> distinct;
  const ByteSet any{~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
  ByteSet any_but_slash = any;
  any_but_slash['/' >> 6] &= ~(std::uint64_t{1} << ('/' & 63));
  for (const Token& t : tokens_) {
    switch (t.kind) {
      case Kind::Byte: {
        ByteSet one{};
        put(one, t.byte);
        distinct.push_back(one);
        break;
      }
      case Kind::Any: distinct.push_back(t.slash ? any : any_but_slash); break;
      case Kind::Set: distinct.push_back(sets_[t.set]); break;
      case Kind::Star: break;
    }
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::array<std::uint16_t, 256> cls{};
  std::array<std::uint16_t, 256> members{};  // of each class
  members[0] = 256;
  std::size_t classes = 1;
  for (const ByteSet& s : distinct) {
    if (classes == 256) break;
    const int count = __builtin_popcountll(s[0]) + __builtin_popcountll(s[1]) + __builtin_popcountll(s[2]) +
                      __builtin_popcountll(s[3]);
    if (count == 1) {
      // One byte, the commonest set by far: it leaves its class unless alone there already.
      unsigned c = 0;
      while (s[c >> 6] == 0) c += 64;
      c += static_cast<unsigned>(__builtin_ctzll(s[c >> 6]));
      if (members[cls[c]] > 1) {
        --members[cls[c]];
        cls[c] = static_cast<std::uint16_t>(classes);
        members[classes++] = 1;
      }
      continue;
    }
    std::array<std::int16_t, 512> renumber;
    renumber.fill(-1);
    std::size_t next = 0;
    members.fill(0);
    for (unsigned c = 0; c < 256; ++c) {
      std::int16_t& to = renumber[cls[c] * 2 + has(s, c)];
      if (to < 0) to = static_cast<std::int16_t>(next++);
      cls[c] = static_cast<std::uint16_t>(to);
      ++members[cls[c]];
    }
    classes = next;
  }
  std::array<unsigned char, 256> member{};  // one byte of each class
  for (unsigned c = 0; c < 256; ++c) {
    class_of_[c] = static_cast<std::uint8_t>(cls[c]);
    member[cls[c]] = static_cast<unsigned char>(c);
  }
  distinct = {};

  if ((kClasses + classes) * words_ > room / sizeof(std::uint64_t)) return false;
  masks_.assign((kClasses + classes) * words_, 0);
  const auto row = [&](std::size_t m) { return masks_.data() + m * words_; };
  end_positions_.reserve(count);
  std::vector<std::uint64_t> starts(words_);
  std::size_t first = 0;
  for (std::size_t r = 0; r < count; ++r) {
    // Pattern r's positions: one before each of its tokens, and one past the last.
    set_bit(starts.data(), first + r);
    for (std::size_t i = first; i < token_ends_[r]; ++i) {
      const Token& t = tokens_[i];
      const std::size_t pos = i + r;
      if (t.kind == Kind::Star) {
        set_bit(row(kStar), pos);
        if (t.slash) set_bit(row(kStarSlash), pos);
        if (t.dirs) set_bit(row(kDirs), pos);
      } else if (t.kind == Kind::Byte) {
        set_bit(row(kClasses + class_of_[t.byte]), pos);
      } else {
        for (std::size_t k = 0; k < classes; ++k)
          if (accepts(t, member[k])) set_bit(row(kClasses + k), pos);
      }
    }
    const std::size_t end = token_ends_[r] + r;
    set_bit(row(kEnd), end);
    if (!dir_only_[r]) set_bit(row(kEndFile), end);
    end_positions_.push_back(static_cast<std::uint32_t>(end));
    first = token_ends_[r];
  }
  // Before any byte: each pattern's start and what it reaches without taking one (a "**/" at the
  // start skipped whole, then a star that stops at once).
  std::uint64_t* init = row(kInit);
  std::copy(starts.begin(), starts.end(), init);
  std::vector<std::uint64_t> part(words_);
  for (std::size_t w = 0; w < words_; ++w) part[w] = init[w] & row(kDirs)[w];
  or_shifted(init, part.data(), words_, 2);
  for (std::size_t w = 0; w < words_; ++w) part[w] = init[w] & row(kStar)[w];
  or_shifted(init, part.data(), words_, 1);
  init_lo_ = words_;
  init_hi_ = 0;
  for (std::size_t w = 0; w < words_; ++w)
    if (init[w] != 0) {
      init_lo_ = std::min(init_lo_, w);
      init_hi_ = w + 1;
    }

  tokens_ = {};
  sets_ = {};
  token_ends_ = {};
  dir_only_ = {};
  return true;
}

template <class F>
std::uint32_t GlobSet::with_room(F&& f) const {
  std::uint64_t small[128];
  if (words_ <= std::size(small)) return f(small);
  std::vector<std::uint64_t> large(words_);
  return f(large.data());
}

bool GlobSet::advance(std::uint64_t* cur, std::size_t& lo, std::size_t& hi, std::string_view text) const {
  const std::uint64_t *star = mask(kStar), *dirs = mask(kDirs);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const std::uint64_t* takes = mask(kClasses + class_of_[c]);
    const std::uint64_t* stays = c == '/' ? mask(kStarSlash) : star;
    // What crosses into the next word: a token passed, a "**/" skipped, a star stopped.
    std::uint64_t carry_took = 0, carry_skipped = 0, carry_stopped = 0;
    std::size_t next_lo = words_, next_hi = 0;
    // Positions move only forward, and at most two past the word they were in.
    const std::size_t last = std::min(hi + 1, words_);
    for (std::size_t w = lo; w < last; ++w) {
      const std::uint64_t d = w < hi ? cur[w] : 0;
      // A byte a token takes moves its position to the next; a star takes it and stays.
      const std::uint64_t took = d & takes[w];
      const std::uint64_t arrived = (took << 1) | carry_took;
      carry_took = took >> 63;
      std::uint64_t t = arrived | (d & stays[w]);
      // A "**/" just arrived at may match nothing, its "/" included.
      const std::uint64_t skipped = arrived & dirs[w];
      t |= (skipped << 2) | carry_skipped;
      carry_skipped = skipped >> 62;
      // A star may stop where it is: the position after it is reached too.
      const std::uint64_t stopped = t & star[w];
      t |= (stopped << 1) | carry_stopped;
      carry_stopped = stopped >> 63;
      cur[w] = t;
      if (t != 0) {
        next_lo = std::min(next_lo, w);
        next_hi = w + 1;
      }
    }
    if (next_hi == 0) return false;  // no position left, so nothing further matches
    lo = next_lo;
    hi = next_hi;
  }
  return true;
}

std::uint32_t GlobSet::decide(const std::uint64_t* cur, std::size_t lo, std::size_t hi, bool is_dir) const {
  const std::uint64_t* ends = mask(is_dir ? kEnd : kEndFile);
  for (std::size_t w = hi; w-- > lo;) {
    if (const std::uint64_t hit = cur[w] & ends[w]; hit != 0) {
      const std::size_t pos = w * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(hit));
      const auto it = std::lower_bound(end_positions_.begin(), end_positions_.end(), pos);
      return values_[static_cast<std::size_t>(it - end_positions_.begin())];
    }
  }
  return 0;
}

std::uint32_t GlobSet::match(std::string_view text, bool is_dir) const {
  if (init_hi_ == 0) return 0;
  text = text.substr(0, text.find('\0'));
  return with_room([&](std::uint64_t* cur) -> std::uint32_t {
    std::size_t lo = init_lo_, hi = init_hi_;
    std::copy(mask(kInit) + lo, mask(kInit) + hi, cur + lo);
    return advance(cur, lo, hi, text) ? decide(cur, lo, hi, is_dir) : 0;
  });
}

GlobSet::Progress GlobSet::start(std::string_view text) const {
  Progress p;
  if (init_hi_ == 0) return p;
  const std::size_t nul = text.find('\0');
  p.ended = nul != std::string_view::npos;
  text = text.substr(0, nul);
  with_room([&](std::uint64_t* cur) -> std::uint32_t {
    std::size_t lo = init_lo_, hi = init_hi_;
    std::copy(mask(kInit) + lo, mask(kInit) + hi, cur + lo);
    if (advance(cur, lo, hi, text)) {
      p.words.assign(cur + lo, cur + hi);
      p.lo = lo;
    }
    return 0;
  });
  return p;
}

std::uint32_t GlobSet::match(const Progress& from, std::string_view rest, bool is_dir) const {
  if (from.words.empty() || from.lo + from.words.size() > words_) return 0;
  if (!from.ended) rest = rest.substr(0, rest.find('\0'));
  return with_room([&](std::uint64_t* cur) -> std::uint32_t {
    std::size_t lo = from.lo, hi = from.lo + from.words.size();
    std::copy(from.words.begin(), from.words.end(), cur + lo);
    if (!from.ended && !advance(cur, lo, hi, rest)) return 0;
    return decide(cur, lo, hi, is_dir);
  });
}

std::size_t GlobSet::footprint() const {
  return sizeof(*this) + tokens_.capacity() * sizeof(Token) + sets_.capacity() * sizeof(ByteSet) +
         (token_ends_.capacity() + values_.capacity() + end_positions_.capacity()) * sizeof(std::uint32_t) +
         dir_only_.capacity() / 8 + masks_.capacity() * sizeof(std::uint64_t);
}

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  GlobSet set;
  if (!set.add({}, pattern, pathname, 1, false)) return false;
  set.finish();
  return set.match(text, true) != 0;
}

}  // namespace wexo::host
