// Why the content search's pattern language refuses a pattern, and the description it gives: the
// pattern with the place marked, and the reason, in the words of the engine whose language it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::regex {

// Byte offsets into the pattern, end exclusive.
struct Span {
  std::size_t start = 0, end = 0;
};

enum class PatternErrorKind : std::uint8_t {
  // The pattern is no UTF-8 text.
  PatternNotUtf8,
  // Faults of form, found while the pattern is read.
  BackreferenceUnsupported,
  CaptureNameDuplicate,  // with the first use as the other place
  CaptureNameEmpty,
  CaptureNameInvalid,
  CaptureNameUnclosed,
  ClassEscapeInvalid,
  ClassRangeInvalid,
  ClassRangeLiteral,
  ClassUnclosed,
  DecimalInvalid,
  EscapeIncomplete,
  EscapeUnrecognized,
  FlagDanglingNegation,
  FlagDuplicate,         // with the first use as the other place
  FlagExpected,
  FlagRepeatedNegation,  // with the first negation as the other place
  FlagUnrecognized,
  GroupUnclosed,
  GroupUnopened,
  HexDigitInvalid,
  HexEmpty,
  HexNotScalar,
  LookAroundUnsupported,
  RepetitionCountDecimalMissing,
  RepetitionCountInvalid,
  RepetitionCountUnclosed,
  RepetitionMissing,
  UnicodeClassInvalid,
  // Nesting past the limit, found once the whole pattern is read.
  NestLimitExceeded,
  // Faults of meaning, found while the tree is given its meaning.
  ClassEmpty,
  InvalidUtf8,  // under (?-u), something that matches bytes that are no UTF-8
  PropertyNotFound,
  PropertyValueNotFound,
  UnicodeNotAllowed,
};

// How deep groups, repetitions, concatenations, alternations, classes and their unions and set
// operations may nest inside one another.
inline constexpr std::size_t kNestLimit = 250;

struct PatternError {
  PatternErrorKind kind;
  Span span;
  std::optional<Span> aux;  // a second place the reason names
};

// "regex parse error:", the pattern (numbered by line when it has several) with carets under the
// places, and "error: " with the reason.
std::string describe(std::string_view pattern, const PatternError& e);

}  // namespace wexo::regex
