#include "host/gitignore.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/posix.h"
#include "base/unicode.h"

namespace wexo::host {
namespace {

enum class Wild { Match, NoMatch, AbortAll, AbortToStarStar };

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

// A port of git's dowild(); `p` and `t` index NUL-terminated views (the end counts as NUL).
// The answer from a pattern position and a text position depends on nothing else. A star tries
// each text position once, but stars inside stars come back to the same pairs again and again
// (each "**/" multiplying the work), so below the first star every answer is kept the first time
// it is found: the work is bounded by the pairs, not by the ways of reaching them.
struct Matcher {
  std::string_view pat, text;
  bool pathname;
  int depth = 0;                      // stars entered
  std::vector<std::uint32_t> row_of;  // pattern position -> 1 + its row in `known`, 0 for none yet
  std::vector<std::uint8_t> known;    // rows of text.size() + 1 answers, 1 + Wild, 0 for unknown

  Matcher(std::string_view p, std::string_view t, bool path) : pat(p), text(t), pathname(path) {}

  unsigned char P(std::size_t i) const { return i < pat.size() ? static_cast<unsigned char>(pat[i]) : 0; }
  unsigned char T(std::size_t i) const { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; }

  // `run` from a position that a star tries.
  Wild at(std::size_t p, std::size_t t) {
    if (depth == 0) {
      ++depth;
      const Wild w = run(p, t);
      --depth;
      return w;
    }
    if (row_of.empty()) row_of.resize(pat.size() + 2, 0);
    if (row_of[p] == 0) {
      known.resize(known.size() + text.size() + 1, 0);
      row_of[p] = static_cast<std::uint32_t>(known.size() / (text.size() + 1));
    }
    const std::size_t slot = (row_of[p] - 1) * (text.size() + 1) + t;
    if (known[slot] == 0) {
      const Wild w = run(p, t);  // may add rows, so `known` is indexed again afterwards
      known[slot] = static_cast<std::uint8_t>(static_cast<int>(w) + 1);
    }
    return static_cast<Wild>(known[slot] - 1);
  }

  Wild run(std::size_t p, std::size_t t) {
    for (unsigned char p_ch; (p_ch = P(p)) != 0; ++t, ++p) {
      unsigned char t_ch = T(t);
      if (t_ch == 0 && p_ch != '*') return Wild::AbortAll;
      switch (p_ch) {
        case '\\':
          p_ch = P(++p);
          [[fallthrough]];
        default:
          if (t_ch != p_ch) return Wild::NoMatch;
          continue;
        case '?':
          if (pathname && t_ch == '/') return Wild::NoMatch;
          continue;
        case '*': {
          bool match_slash;
          if (P(++p) == '*') {
            const std::size_t prev = p - 2;  // may wrap below 0: then the star opens the pattern
            const bool at_start = p < 2;
            while (P(++p) == '*') {
            }
            if ((at_start || P(prev) == '/') && (P(p) == 0 || P(p) == '/' || (P(p) == '\\' && P(p + 1) == '/'))) {
              if (P(p) == '/' && at(p + 1, t) == Wild::Match) return Wild::Match;
              match_slash = true;
            } else {
              match_slash = false;
            }
          } else {
            match_slash = !pathname;
          }
          if (P(p) == 0) {
            if (!match_slash && text.find('/', t) != std::string_view::npos) return Wild::NoMatch;
            return Wild::Match;
          }
          if (!match_slash && P(p) == '/') {
            const std::size_t slash = text.find('/', t);
            if (slash == std::string_view::npos) return Wild::NoMatch;
            t = slash;
            break;  // the slash is consumed by the loop
          }
          for (;;) {
            if (t_ch == 0) break;
            if (!is_glob_special(P(p))) {
              const unsigned char want = P(p);
              while ((t_ch = T(t)) != 0 && (match_slash || t_ch != '/')) {
                if (t_ch == want) break;
                ++t;
              }
              if (t_ch != want) return match_slash ? Wild::AbortAll : Wild::AbortToStarStar;
            }
            const Wild m = at(p, t);
            if (m != Wild::NoMatch) {
              if (!match_slash || m != Wild::AbortToStarStar) return m;
            } else if (!match_slash && t_ch == '/') {
              return Wild::AbortToStarStar;
            }
            t_ch = T(++t);
          }
          return Wild::AbortAll;
        }
        case '[': {
          p_ch = P(++p);
          if (p_ch == '^') p_ch = '!';
          const bool negated = p_ch == '!';
          if (negated) p_ch = P(++p);
          unsigned char prev_ch = 0;
          bool matched = false;
          do {
            if (p_ch == 0) return Wild::AbortAll;
            if (p_ch == '\\') {
              p_ch = P(++p);
              if (p_ch == 0) return Wild::AbortAll;
              if (t_ch == p_ch) matched = true;
            } else if (p_ch == '-' && prev_ch != 0 && P(p + 1) != 0 && P(p + 1) != ']') {
              p_ch = P(++p);
              if (p_ch == '\\') {
                p_ch = P(++p);
                if (p_ch == 0) return Wild::AbortAll;
              }
              if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
              p_ch = 0;  // so that prev_ch becomes 0
            } else if (p_ch == '[' && P(p + 1) == ':') {
              const std::size_t s = p += 2;
              while ((p_ch = P(p)) != 0 && p_ch != ']') ++p;
              if (p_ch == 0) return Wild::AbortAll;
              if (p < s + 1 || P(p - 1) != ':') {
                // No ":]": an ordinary "[" in the set.
                p = s - 2;
                p_ch = '[';
                if (t_ch == p_ch) matched = true;
                continue;
              }
              const std::string_view name = pat.substr(s, p - 1 - s);
              if (!known_class(name)) return Wild::AbortAll;
              if (in_class(name, t_ch)) matched = true;
              p_ch = 0;
            } else if (t_ch == p_ch) {
              matched = true;
            }
          } while (prev_ch = p_ch, (p_ch = P(++p)) != ']');
          if (matched == negated || (pathname && t_ch == '/')) return Wild::NoMatch;
          continue;
        }
      }
    }
    return t < text.size() ? Wild::NoMatch : Wild::Match;
  }
};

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

// A pattern holding a "/" against the whole relative path. Like git, the literal part before the
// first wildcard is compared on its own and the rest matched as a pattern of its own, so a "**"
// right after that part counts as opening the pattern.
bool path_matches(std::string_view pattern, std::string_view path) {
  std::size_t prefix = 0;
  while (prefix < pattern.size() && !is_glob_special(static_cast<unsigned char>(pattern[prefix]))) ++prefix;
  if (prefix > 0) {
    if (prefix > path.size() || pattern.substr(0, prefix) != path.substr(0, prefix)) return false;
    pattern.remove_prefix(prefix);
    path.remove_prefix(prefix);
    if (pattern.empty() && path.empty()) return true;
  }
  return wildmatch(pattern, path, true);
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  // A NUL inside either side would end git's C strings there.
  if (auto n = pattern.find('\0'); n != std::string_view::npos) pattern = pattern.substr(0, n);
  if (auto n = text.find('\0'); n != std::string_view::npos) text = text.substr(0, n);
  return Matcher(pattern, text, pathname).run(0, 0) == Wild::Match;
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
  r.pattern = std::string(line);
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
  std::string bytes;
  if (!read_up_to(fd->get(), SIZE_MAX, bytes)) return {};
  return from_content(bytes);
}

Gitignore::Match Gitignore::matched(std::string_view path, bool is_dir) const {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (it->basename ? wildmatch(it->pattern, base, false) : path_matches(it->pattern, path)) return it->negated ? Match::Reincluded : Match::Ignored;
  }
  return Match::None;
}

}  // namespace wexo::host
