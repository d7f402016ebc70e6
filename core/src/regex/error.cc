/*
 * Turns a refused pattern's error into the message the user sees. `describe` converts the byte
 * offsets of the fault, and of a second place if there is one, into lines and columns. It prints
 * the pattern with carets under the places that lie on one line, names in words those that run
 * over several, and ends with the text from `reason`.
 */
#include "regex/error_internal.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace wexo::regex {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a text.
std::string reason(PatternErrorKind kind) {
  switch (kind) {
    case PatternErrorKind::PatternNotUtf8: return "pattern is not valid UTF-8";
    case PatternErrorKind::BackreferenceUnsupported: return "backreferences are not supported";
    case PatternErrorKind::CaptureNameDuplicate: return "duplicate capture group name";
    case PatternErrorKind::CaptureNameEmpty: return "empty capture group name";
    case PatternErrorKind::CaptureNameInvalid: return "invalid capture group character";
    case PatternErrorKind::CaptureNameUnclosed: return "unclosed capture group name";
    case PatternErrorKind::ClassEscapeInvalid: return "invalid escape sequence found in character class";
    case PatternErrorKind::ClassRangeInvalid: return "invalid character class range, the start must be <= the end";
    case PatternErrorKind::ClassRangeLiteral: return "invalid range boundary, must be a literal";
    case PatternErrorKind::ClassUnclosed: return "unclosed character class";
    case PatternErrorKind::DecimalInvalid: return "decimal literal invalid";
    case PatternErrorKind::EscapeIncomplete: return "incomplete escape sequence, reached end of pattern prematurely";
    case PatternErrorKind::EscapeUnrecognized: return "unrecognized escape sequence";
    case PatternErrorKind::FlagDanglingNegation: return "dangling flag negation operator";
    case PatternErrorKind::FlagDuplicate: return "duplicate flag";
    case PatternErrorKind::FlagExpected: return "expected flag but got end of regex";
    case PatternErrorKind::FlagRepeatedNegation: return "flag negation operator repeated";
    case PatternErrorKind::FlagUnrecognized: return "unrecognized flag";
    case PatternErrorKind::GroupUnclosed: return "unclosed group";
    case PatternErrorKind::GroupUnopened: return "unopened group";
    case PatternErrorKind::HexDigitInvalid: return "invalid hexadecimal digit";
    case PatternErrorKind::HexEmpty: return "hexadecimal literal empty";
    case PatternErrorKind::HexNotScalar: return "hexadecimal literal is not a Unicode scalar value";
    case PatternErrorKind::LookAroundUnsupported: return "look-around, including look-ahead and look-behind, is not supported";
    case PatternErrorKind::RepetitionCountDecimalMissing: return "repetition quantifier expects a valid decimal";
    case PatternErrorKind::RepetitionCountInvalid: return "invalid repetition count range, the start must be <= the end";
    case PatternErrorKind::RepetitionCountUnclosed: return "unclosed counted repetition";
    case PatternErrorKind::RepetitionMissing: return "repetition operator missing expression";
    case PatternErrorKind::UnicodeClassInvalid: return "invalid Unicode character class";
    case PatternErrorKind::NestLimitExceeded:
      // Takes its number from the constant the check itself uses, so the text now ends in "(250)"
      // and follows any change.
      return "exceed the maximum number of nested parentheses/brackets (" + std::to_string(kNestLimit) + ")";
    case PatternErrorKind::ClassEmpty: return "empty character classes are not allowed";
    case PatternErrorKind::InvalidUtf8: return "pattern can match invalid UTF-8";
    case PatternErrorKind::PropertyNotFound: return "Unicode property not found";
    case PatternErrorKind::PropertyValueNotFound: return "Unicode property value not found";
    case PatternErrorKind::UnicodeNotAllowed: return "Unicode not allowed here";
  }
  return "";
}

// Counted from 1, with columns in characters rather than bytes: in "é(" the parenthesis has byte
// offset 2 and column 2.
struct Position {
  std::size_t line = 1, column = 1;
};

struct Mark {
  Position start, end;
};

}  // namespace

std::string describe(std::string_view pattern, const PatternError& e) {
  // A pattern that is no text cannot be shown.
  if (e.kind == PatternErrorKind::PatternNotUtf8) return "regex parse error:\nerror: " + reason(e.kind);
  auto position = [&](std::size_t offset) {
    Position p;
    // Steps by whole characters. An offset at the end of the pattern gives the column just after
    // the last character, where a fault such as an incomplete escape may point.
    for (std::size_t i = 0; i < offset && i < pattern.size(); i += unicode::decode_one(pattern.substr(i)).length) {
      if (pattern[i] == '\n') {
        ++p.line;
        p.column = 1;
      } else {
        ++p.column;
      }
    }
    return p;
  };
  std::vector<Mark> marks{{position(e.span.start), position(e.span.end)}};
  if (e.aux) marks.push_back({position(e.aux->start), position(e.aux->end)});
  // The second place often stands earlier in the pattern, as with a repeated flag, and the caret
  // line below can only be built from left to right.
  std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
    return std::pair(a.start.line, a.start.column) < std::pair(b.start.line, b.start.column);
  });
  std::vector<std::string_view> lines;
  // Gives at least one line, even for an empty pattern. A final newline adds an empty last line,
  // so a mark after it still has a line to stand under.
  for (std::size_t at = 0;;) {
    const std::size_t nl = pattern.find('\n', at);
    lines.push_back(pattern.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  const bool multi = lines.size() > 1;
  const std::size_t width = std::to_string(lines.size()).size();
  std::string notated;
  std::vector<const Mark*> spanning;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    std::string pad = "    ";
    if (multi) {
      const std::string number = std::to_string(n);
      notated += std::string(width - number.size(), ' ') + number + ": ";
      pad = std::string(width + 2, ' ');
    } else {
      notated += pad;
    }
    notated += lines[n - 1];
    notated += '\n';
    std::string note;
    std::size_t pos = 1;
    for (const Mark& m : marks) {
      if (m.start.line != n) continue;
      // Carets cannot show a mark that crosses lines, so it is kept for a sentence after the
      // pattern. The pointers hold because `marks` no longer changes.
      if (m.end.line != m.start.line) {
        spanning.push_back(&m);
        continue;
      }
      // `pos` is the next free column. For "(?ii)" the marks are at columns 3 and 4: two spaces
      // and a caret move `pos` to 4, and the second caret follows directly. The comparison keeps
      // the unsigned subtraction from wrapping when marks overlap.
      note += std::string(m.start.column > pos ? m.start.column - pos : 0, ' ');
      pos = std::max(pos, m.start.column);
      const std::size_t len = m.end.column > m.start.column ? m.end.column - m.start.column : 0;
      // An empty span still gets one caret.
      note += std::string(std::max<std::size_t>(1, len), '^');
      pos += std::max<std::size_t>(1, len);
    }
    if (!note.empty()) notated += pad + note + '\n';
  }
  std::string out = "regex parse error:\n";
  if (multi) {
    const std::string divider(79, '~');
    out += divider + '\n' + notated + divider + '\n';
    for (const Mark* m : spanning)
      out += "on line " + std::to_string(m->start.line) + " (column " + std::to_string(m->start.column) + ") through line " +
             std::to_string(m->end.line) + " (column " + std::to_string(m->end.column - 1) + ")\n";
  } else {
    out += notated;
  }
  out += "error: " + reason(e.kind);
  return out;
}

}  // namespace wexo::regex
