#include "host/gitignore.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/posix.h"
#include "base/unicode.h"

namespace wexo::host {
namespace {

bool is_glob_special(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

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

struct Bracket {
  std::array<std::uint64_t, 4> members{};  // before negation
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
    for (unsigned c = lo; c <= hi; ++c) b.members[c >> 6] |= std::uint64_t{1} << (c & 63);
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

}  // namespace

Glob::Glob(std::string_view pattern, bool pathname) {
  // A NUL would end git's C string there.
  pattern = pattern.substr(0, pattern.find('\0'));
  const auto never = [&] {
    tokens_.assign(1, Token{Kind::Never});
    sets_.clear();
  };
  for (std::size_t p = 0; p < pattern.size();) {
    const auto c = static_cast<unsigned char>(pattern[p]);
    if (c == '\\') {
      // An escape at the end matches nothing.
      if (p + 1 == pattern.size()) {
        never();
        return;
      }
      tokens_.push_back({Kind::Byte, static_cast<std::uint8_t>(pattern[p + 1])});
      p += 2;
    } else if (c == '?') {
      tokens_.push_back({Kind::Any, 0, !pathname});
      ++p;
    } else if (c == '[') {
      const auto b = read_bracket(pattern, p);
      if (!b) {
        never();
        return;
      }
      ByteSet set{};
      for (unsigned ch = 1; ch < 256; ++ch) {
        const bool member = (b->members[ch >> 6] >> (ch & 63)) & 1;
        if (member != b->negated && !(pathname && ch == '/')) set[ch >> 6] |= std::uint64_t{1} << (ch & 63);
      }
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
          if (n < 2 || !tokens_[n - 2].dirs) {
            tokens_.push_back({Kind::Star, 0, true, true});
            tokens_.push_back({Kind::Byte, '/'});
          }
          ++q;
        }
      }
      p = q;
    } else {
      tokens_.push_back({Kind::Byte, c});
      ++p;
    }
  }
}

void Glob::reach(Positions& set, std::size_t i, bool arriving) const {
  for (;;) {
    // A "**/" may match nothing, "/" included, but only from its start: once its star has taken
    // a byte, the "/" must follow.
    if (arriving && i < tokens_.size() && tokens_[i].dirs) reach(set, i + 2, true);
    const std::uint64_t bit = std::uint64_t{1} << (i & 63);
    if (set.bits[i >> 6] & bit) return;
    set.bits[i >> 6] |= bit;
    set.lo = std::min(set.lo, i >> 6);
    set.hi = std::max(set.hi, (i >> 6) + 1);
    // A star may also stop here, having matched what it has.
    if (i == tokens_.size() || tokens_[i].kind != Kind::Star) return;
    ++i;
    arriving = true;
  }
}

bool Glob::matches(std::string_view text) const {
  text = text.substr(0, text.find('\0'));
  const std::size_t end = tokens_.size();  // positions 0 to end: before each token, and past the last
  const std::size_t words = end / 64 + 1;
  // Two sets of positions, on the stack while they fit.
  std::uint64_t small[2][8];
  std::vector<std::uint64_t> large;
  Positions cur{small[0], words, 0}, next{small[1], words, 0};
  if (words > 8) {
    large.resize(2 * words);
    cur.bits = large.data();
    next.bits = large.data() + words;
  }
  std::fill_n(cur.bits, words, 0);
  std::fill_n(next.bits, words, 0);
  reach(cur, 0, true);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    for (std::size_t w = cur.lo; w < cur.hi; ++w) {
      for (std::uint64_t bits = cur.bits[w]; bits != 0; bits &= bits - 1) {
        const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        if (i == end) continue;  // past the last token no byte is taken
        const Token& t = tokens_[i];
        switch (t.kind) {
          case Kind::Byte:
            if (c == t.byte) reach(next, i + 1, true);
            break;
          case Kind::Any:
            if (c != '/' || t.slash) reach(next, i + 1, true);
            break;
          case Kind::Set:
            if ((sets_[t.set][c >> 6] >> (c & 63)) & 1) reach(next, i + 1, true);
            break;
          case Kind::Star:
            if (c != '/' || t.slash) reach(next, i, false);
            break;
          case Kind::Never:
            break;
        }
      }
      cur.bits[w] = 0;
    }
    if (next.hi == 0) return false;  // no position left, so nothing further matches
    std::swap(cur, next);
    next.lo = words;
    next.hi = 0;
  }
  return (cur.bits[end >> 6] >> (end & 63)) & 1;
}

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  return Glob(pattern, pathname).matches(text);
}

void Gitignore::add_line(std::string_view line) {
  if (line.empty() || line[0] == '#') return;
  line = trim_trailing_spaces(line);
  Rule r;
  if (!line.empty() && line[0] == '!') {
    r.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    r.dir_only = true;
    line.remove_suffix(1);
  }
  r.basename = line.find('/') == std::string_view::npos;
  if (!r.basename && line[0] == '/') line.remove_prefix(1);
  if (line.empty()) return;  // matches no name
  if (r.basename) {
    r.glob = Glob(line, false);
  } else {
    std::size_t literal = 0;
    while (literal < line.size() && !is_glob_special(static_cast<unsigned char>(line[literal]))) ++literal;
    r.literal = std::string(line.substr(0, literal));
    r.glob = Glob(line.substr(literal), true);
  }
  rules_.push_back(std::move(r));
}

Gitignore Gitignore::from_content(std::string_view content) {
  Gitignore g;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  while (!content.empty()) {
    std::size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (!unicode::is_valid_utf8(line)) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    g.add_line(line);
  }
  return g;
}

Gitignore Gitignore::from_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};
  auto fd = open_regular(path.c_str());
  if (!fd) return {};
  // Far more than any real rules file: a larger one is read no further and, like a file that
  // cannot be read, has no rules.
  constexpr std::size_t kLimit = std::size_t{16} << 20;
  std::string bytes;
  if (!read_up_to(fd->get(), kLimit + 1, bytes) || bytes.size() > kLimit) return {};
  return from_content(bytes);
}

Gitignore::Match Gitignore::matched(std::string_view path, bool is_dir) const {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    const bool hit = it->basename ? it->glob.matches(base)
                                  : path.starts_with(it->literal) && it->glob.matches(path.substr(it->literal.size()));
    if (hit) return it->negated ? Match::Reincluded : Match::Ignored;
  }
  return Match::None;
}

}  // namespace wexo::host
