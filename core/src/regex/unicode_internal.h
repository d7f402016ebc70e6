// The Unicode data that gives a pattern its meaning: the word characters, simple case folding,
// the Perl classes and the properties of \p, with names resolved as the engine whose pattern
// language the content search speaks resolves them (ICU holds the data).
#pragma once

#include <unicode/uniset.h>

#include <expected>
#include <optional>
#include <string_view>

#include "regex/error_internal.h"
#include "regex/hir.h"

namespace wexo::regex {

Ranges ranges_of(const icu::UnicodeSet& set);
void drop_surrogates(icu::UnicodeSet& set);

// \w: Alphabetic, marks, decimal numbers, connector punctuation and join controls.
const icu::UnicodeSet& word_set();

// The set with every scalar's class under simple case folding added.
void fold(icu::UnicodeSet& set);
// The set with the other case of its ASCII letters added, for the byte classes of (?-u).
void fold_ascii(icu::UnicodeSet& set);

// The complement among scalars, or among bytes under (?-u).
void complement(icu::UnicodeSet& set, bool unicode);

// \d, \s or \w ('d', 's', 'w'): of Unicode, or of ASCII under (?-u).
icu::UnicodeSet perl_class(char symbol, bool unicode);

// The set of \p{name}, or of \p{name=value}, or why there is none.
std::expected<icu::UnicodeSet, PatternErrorKind> property(std::string_view name, std::optional<std::string_view> value);

}  // namespace wexo::regex
