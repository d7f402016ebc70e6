// The gitignore matcher on any rules file and path: the input is the first byte (bit 0: the path
// is a directory), the rules file up to the first NUL, and the path after it. Beside not
// crashing: the rules together decide as the last of them that matches alone (however they are
// merged into texts and sets, and however many sets), from any folder above the path as from
// its start, a last rule "*" ignores every path and "!*" re-includes it, a rule
// that escapes every character of a name matches exactly that name, and a pattern escaped
// character by character matches its own text.

#include <string>
#include <string_view>

#include "base/unicode.h"
#include "fuzz_target.h"
#include "host/gitignore/gitignore.h"

namespace {

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

WEXO_FUZZ_TARGET(gitignore)(const uint8_t* data, size_t size) {
  using wexo::host::Gitignore;
  using wexo::host::wildmatch;
  if (size < 1) return 0;
  const bool is_dir = data[0] & 1;
  std::string_view rest = wexo::fuzz::text_of(data + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view rules = rest.substr(0, nul);
  const std::string_view path = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);

  const Gitignore g = Gitignore::from_content(rules);
  const Gitignore::Match together = g.matched(path, is_dir);
  if (g.empty()) WEXO_FUZZ_CHECK(together == Gitignore::Match::None);

  // Each line alone, read as `from_content` reads them; the last that matches decides.
  Gitignore::Match alone = Gitignore::Match::None;
  std::string_view text = rules.starts_with("\xEF\xBB\xBF") ? rules.substr(3) : rules;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!wexo::unicode::is_valid_utf8(line)) break;
    if (line.ends_with('\r')) line.remove_suffix(1);
    Gitignore::Builder one;
    one.add_line(line);
    if (const auto m = std::move(one).build().matched(path, is_dir); m != Gitignore::Match::None) alone = m;
  }
  // (Unless its compiled rules would pass what one file's may hold, and it has none.)
  if (g.refusal().empty()) WEXO_FUZZ_CHECK(together == alone);
  // Going on from where the rules stand after any folder above the path decides the same.
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    Gitignore::Folder folder = g.folder(path.substr(0, slash));
    WEXO_FUZZ_CHECK(g.matched(path, is_dir, folder) == together);
    WEXO_FUZZ_CHECK(g.matched(path, is_dir, folder) == together);  // and again, from what it kept
  }

  // Reading stops at the first line that is not UTF-8; after valid rules a last line decides.
  if (wexo::unicode::is_valid_utf8(rules)) {
    const std::string text(rules);
    WEXO_FUZZ_CHECK(Gitignore::from_content(text + "\n*\n").matched(path, is_dir) == Gitignore::Match::Ignored);
    WEXO_FUZZ_CHECK(Gitignore::from_content(text + "\n!*").matched(path, is_dir) == Gitignore::Match::Reincluded);
  }

  // The path's last component as a rule of its own, every character escaped.
  const std::string_view base = path.substr(path.rfind('/') + 1);
  if (!base.empty() && base.find('\0') == std::string_view::npos) {
    Gitignore::Builder b;
    b.add_line(escaped(base));
    const Gitignore literal = std::move(b).build();
    WEXO_FUZZ_CHECK(literal.matched(path, false) == Gitignore::Match::Ignored);
    WEXO_FUZZ_CHECK(wildmatch(escaped(base), base, true));
  }
  if (path.find('\0') == std::string_view::npos) {
    WEXO_FUZZ_CHECK(wildmatch(escaped(path), path, true));
    WEXO_FUZZ_CHECK(wildmatch(escaped(path), path, false));
  }
  // The rules file's text as a pattern against the path, both ways of treating "/".
  (void)wildmatch(rules, path, true);
  (void)wildmatch(rules, path, false);
  return 0;
}
