#include "regex/unicode_internal.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "regex/ast_internal.h"

namespace wexo::regex {

namespace {

using icu::UnicodeSet;
using ast::kMaxScalar;

UnicodeSet set_of(UProperty property, int32_t value) {
  UErrorCode status = U_ZERO_ERROR;
  UnicodeSet s;
  s.applyIntPropertyValue(property, value, status);
  drop_surrogates(s);
  return s;
}

// The classes of simple case folding: every scalar with another scalar that folds as it does,
// and the scalars of its class.
struct Orbits {
  UnicodeSet members;
  std::unordered_map<char32_t, std::vector<char32_t>> of;  // keyed by the folded form
  std::unordered_map<char32_t, char32_t> folded;
};

const Orbits& orbits() {
  static const Orbits o = [] {
    Orbits o;
    for (UChar32 c = 0; c <= static_cast<UChar32>(kMaxScalar); ++c) {
      if (c == 0xD800) c = 0xE000;
      const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      if (f == c) continue;
      auto& members = o.of[static_cast<char32_t>(f)];
      if (members.empty()) members.push_back(static_cast<char32_t>(f));
      members.push_back(static_cast<char32_t>(c));
    }
    for (auto& [f, members] : o.of) {
      for (char32_t m : members) {
        o.members.add(static_cast<UChar32>(m));
        o.folded[m] = f;
      }
    }
    o.members.freeze();
    return o;
  }();
  return o;
}

// A property name or value as the engine compares them: without an "is" in front, without spaces,
// '_', '-' and anything outside ASCII, in lower case. "isc" stays: it names ISO_Comment, not the
// category C.
std::string normalized(std::string_view name) {
  const bool is = name.size() >= 2 && (name[0] | 0x20) == 'i' && (name[1] | 0x20) == 's';
  std::string out;
  for (const char ch : is ? name.substr(2) : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '_' || c == '-' || c >= 0x80) continue;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return is && out == "c" ? "isc" : out;
}

// A property's set, or why there is none.
using Found = std::expected<UnicodeSet, PatternErrorKind>;

// ICU matches names as loosely as the engine but also passes over white space, which the
// engine keeps in a name (and then finds nothing).
bool lookable(const std::string& name) { return !name.empty() && name.find_first_of("\t\n\v\f\r") == std::string::npos; }

std::optional<UProperty> property_of(const std::string& name) {
  if (!lookable(name)) return std::nullopt;
  const UProperty p = u_getPropertyEnum(name.c_str());
  if (p == UCHAR_INVALID_CODE) return std::nullopt;
  return p;
}

std::optional<int32_t> value_of(UProperty property, const std::string& value) {
  if (!lookable(value)) return std::nullopt;
  const int32_t v = u_getPropertyValueEnum(property, value.c_str());
  if (v == UCHAR_INVALID_CODE) return std::nullopt;
  return v;
}

// The binary properties that ICU has and the engine does not: ICU's own (POSIX classes,
// normalization, emoji sequences) and those of Unicode's normalization data.
bool engine_binary(UProperty p) {
  if (p < UCHAR_BINARY_START || p >= UCHAR_BINARY_LIMIT) return false;
  switch (p) {
    case UCHAR_FULL_COMPOSITION_EXCLUSION: case UCHAR_CHANGES_WHEN_NFKC_CASEFOLDED: case UCHAR_NFD_INERT:
    case UCHAR_NFKD_INERT: case UCHAR_NFC_INERT: case UCHAR_NFKC_INERT: case UCHAR_SEGMENT_STARTER:
    case UCHAR_CASE_SENSITIVE: case UCHAR_POSIX_ALNUM: case UCHAR_POSIX_BLANK: case UCHAR_POSIX_GRAPH:
    case UCHAR_POSIX_PRINT: case UCHAR_POSIX_XDIGIT: case UCHAR_BASIC_EMOJI: case UCHAR_EMOJI_KEYCAP_SEQUENCE:
    case UCHAR_RGI_EMOJI_MODIFIER_SEQUENCE: case UCHAR_RGI_EMOJI_FLAG_SEQUENCE: case UCHAR_RGI_EMOJI_TAG_SEQUENCE:
    case UCHAR_RGI_EMOJI_ZWJ_SEQUENCE: case UCHAR_RGI_EMOJI: return false;
    default: return true;
  }
}

// A general category, with "any", "assigned" and "ascii" among them. Surrogates are no
// scalars, so their category is a value without characters.
std::optional<Found> category(const std::string& name) {
  if (name == "any") {
    UnicodeSet all(0, static_cast<UChar32>(kMaxScalar));
    drop_surrogates(all);
    return all;
  }
  if (name == "assigned") {
    UnicodeSet s = set_of(UCHAR_GENERAL_CATEGORY_MASK, U_GC_CN_MASK);
    s.complement();
    drop_surrogates(s);
    return s;
  }
  if (name == "ascii") return UnicodeSet(0, 0x7F);
  const auto v = value_of(UCHAR_GENERAL_CATEGORY_MASK, name);
  if (!v) return std::nullopt;
  if (*v == U_GC_CS_MASK) return std::unexpected(PatternErrorKind::PropertyValueNotFound);
  return set_of(UCHAR_GENERAL_CATEGORY_MASK, *v);
}

// A script, or the scripts a character is used with. Unknown and Katakana_Or_Hiragana are
// Unicode's values without characters of their own; ICU also knows codes Unicode does not list.
std::optional<Found> script(UProperty property, const std::string& name) {
  const auto v = value_of(UCHAR_SCRIPT, name);
  if (!v) return std::nullopt;
  if (*v == USCRIPT_UNKNOWN || *v == USCRIPT_KATAKANA_OR_HIRAGANA) return std::unexpected(PatternErrorKind::PropertyValueNotFound);
  UnicodeSet s = set_of(property, *v);
  if (s.isEmpty()) return std::nullopt;
  return s;
}

// The versions of Unicode that assigned characters.
const std::set<std::pair<int, int>>& versions() {
  static const std::set<std::pair<int, int>> all = [] {
    std::set<std::pair<int, int>> out;
    for (UChar32 c = 0; c <= static_cast<UChar32>(kMaxScalar); ++c) {
      UVersionInfo v;
      u_charAge(c, v);
      if (v[0] != 0 || v[1] != 0) out.emplace(v[0], v[1]);
    }
    return out;
  }();
  return all;
}

// An age: the characters assigned in that version of Unicode or before. Versions are written
// "1.1" or "V1_1" (so "v11" once normalized); a version no character was assigned in is none.
Found age(const std::string& value) {
  std::string major, minor;
  if (value.size() >= 3 && value[0] == 'v') {
    major = value.substr(1, value.size() - 2);
    minor = value.substr(value.size() - 1);
  } else if (const std::size_t dot = value.find('.'); dot != std::string::npos) {
    major = value.substr(0, dot);
    minor = value.substr(dot + 1);
  }
  const auto digits = [](const std::string& d) { return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  if (!digits(major) || minor.size() != 1 || !digits(minor) || (major.size() > 1 && major[0] == '0'))
    return std::unexpected(PatternErrorKind::PropertyValueNotFound);
  if (!versions().contains(std::pair(std::stoi(major), std::stoi(minor))))
    return std::unexpected(PatternErrorKind::PropertyValueNotFound);
  UErrorCode status = U_ZERO_ERROR;
  UnicodeSet s;
  s.applyPropertyAlias(icu::UnicodeString::fromUTF8("age"), icu::UnicodeString::fromUTF8(major + "." + minor), status);
  if (U_FAILURE(status)) return std::unexpected(PatternErrorKind::PropertyValueNotFound);
  drop_surrogates(s);
  return s;
}

// name=value. A property without values of its own (a binary one, say) has none of them.
Found property_value(const std::string& name, const std::string& value) {
  const auto property = property_of(name);
  if (!property) return std::unexpected(PatternErrorKind::PropertyNotFound);
  switch (*property) {
    case UCHAR_GENERAL_CATEGORY:
    case UCHAR_GENERAL_CATEGORY_MASK: return category(value).value_or(std::unexpected(PatternErrorKind::PropertyValueNotFound));
    case UCHAR_SCRIPT:
    case UCHAR_SCRIPT_EXTENSIONS: return script(*property, value).value_or(std::unexpected(PatternErrorKind::PropertyValueNotFound));
    case UCHAR_AGE: return age(value);
    case UCHAR_GRAPHEME_CLUSTER_BREAK:
    case UCHAR_WORD_BREAK:
    case UCHAR_SENTENCE_BREAK: {
      // "Other" is what the rest of the characters are; the engine has no set for it.
      const auto v = value_of(*property, value);
      if (!v || *v == 0) return std::unexpected(PatternErrorKind::PropertyValueNotFound);
      UnicodeSet s = set_of(*property, *v);
      if (s.isEmpty()) return std::unexpected(PatternErrorKind::PropertyValueNotFound);
      return s;
    }
    default: return std::unexpected(PatternErrorKind::PropertyValueNotFound);
  }
}

// A lone name: a binary property, a general category or a script, in that order. The name of
// any other property is no binary one; "cf" is the category Format, not Case_Folding.
Found property_name(const std::string& name) {
  if (name != "cf") {
    if (const auto p = property_of(name)) {
      if (!engine_binary(*p)) return std::unexpected(PatternErrorKind::PropertyNotFound);
      return set_of(*p, 1);
    }
  }
  if (auto gc = category(name)) return *gc;
  if (auto sc = script(UCHAR_SCRIPT, name)) return *sc;
  return std::unexpected(PatternErrorKind::PropertyNotFound);
}

}  // namespace

Ranges ranges_of(const UnicodeSet& set) {
  Ranges out;
  out.reserve(static_cast<std::size_t>(set.getRangeCount()));
  for (int32_t i = 0; i < set.getRangeCount(); ++i)
    out.emplace_back(static_cast<char32_t>(set.getRangeStart(i)), static_cast<char32_t>(set.getRangeEnd(i)));
  return out;
}

void drop_surrogates(UnicodeSet& set) { set.remove(0xD800, 0xDFFF); }

const UnicodeSet& word_set() {
  static const UnicodeSet set = [] {
    UnicodeSet s = set_of(UCHAR_ALPHABETIC, 1);
    s.addAll(set_of(UCHAR_GENERAL_CATEGORY_MASK, U_GC_M_MASK));
    s.addAll(set_of(UCHAR_GENERAL_CATEGORY_MASK, U_GC_ND_MASK));
    s.addAll(set_of(UCHAR_GENERAL_CATEGORY_MASK, U_GC_PC_MASK));
    s.addAll(set_of(UCHAR_JOIN_CONTROL, 1));
    s.freeze();
    return s;
  }();
  return set;
}

void fold(UnicodeSet& set) {
  const Orbits& o = orbits();
  UnicodeSet cased(set);
  cased.retainAll(o.members);
  for (int32_t i = 0; i < cased.getRangeCount(); ++i) {
    for (UChar32 c = cased.getRangeStart(i); c <= cased.getRangeEnd(i); ++c) {
      for (char32_t m : o.of.at(o.folded.at(static_cast<char32_t>(c)))) set.add(static_cast<UChar32>(m));
    }
  }
}

void fold_ascii(UnicodeSet& set) {
  UnicodeSet add;
  for (UChar32 c = 'a'; c <= 'z'; ++c) {
    if (set.contains(c)) add.add(c - 32);
    if (set.contains(c - 32)) add.add(c);
  }
  set.addAll(add);
}

void complement(UnicodeSet& set, bool unicode) {
  if (unicode) {
    set.complement();
    drop_surrogates(set);
  } else {
    UnicodeSet bytes(0, 0xFF);
    bytes.removeAll(set);
    set = bytes;
  }
}

UnicodeSet perl_class(char symbol, bool unicode) {
  UnicodeSet s;
  if (unicode) {
    if (symbol == 'd') s = set_of(UCHAR_GENERAL_CATEGORY_MASK, U_GC_ND_MASK);
    if (symbol == 's') s = set_of(UCHAR_WHITE_SPACE, 1);
    if (symbol == 'w') s.addAll(word_set());
  } else {
    if (symbol == 'd') s.add('0', '9');
    if (symbol == 's') s.add('\t', '\r').add(' ');
    if (symbol == 'w') s.add('0', '9').add('A', 'Z').add('a', 'z').add('_');
  }
  return s;
}

std::expected<UnicodeSet, PatternErrorKind> property(std::string_view name, std::optional<std::string_view> value) {
  if (value) return property_value(normalized(name), normalized(*value));
  return property_name(normalized(name));
}

}  // namespace wexo::regex
