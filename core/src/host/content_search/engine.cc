#include "host/content_search/engine_internal.h"

#include <re2/re2.h>

#include <cerrno>
#include <new>

#include "base/unicode.h"
#include "host/content_search/tree_internal.h"
#include "regex/hir.h"
#include "regex/re2.h"
#include "regex/size.h"

namespace wexo::host::content_search {

// A pattern without Unicode word boundaries is RE2's to run alone. With them, RE2's ASCII \b and
// \B give the engine's answer wherever the text from just before the search's start on is
// ASCII; elsewhere the Pike machine (regex/vm.h) runs, and RE2 with the boundaries dropped tells
// it where the next match can start at the earliest. A pattern with a loop that RE2 would end
// otherwise than the engine (regex::has_empty_loop) runs on the Pike machine throughout: RE2
// still finds where each match starts, which does not depend on which match is preferred.
//
// A case-sensitive literal query matches exactly where its text occurs, so the first occurrence
// at or after a position, found by a plain substring search, is where the search starts (and,
// without whole words, is the match itself).
namespace {

using regex::Hir;
constexpr std::size_t npos = std::string_view::npos;

// RE2 gives the forward program two thirds of max_mem and lets its instructions (8 bytes each)
// take a quarter of that, the reverse program half as much; the rest is the lazy DFAs' cache.
// The engine's own limit is checked before RE2 sees a pattern (regex/size.h): at most 262,144
// of its instructions, and RE2's programs for the same pattern are of the same order, which this
// budget holds many times over even in the reverse program. A lazy DFA needs room for twenty
// states of the program's size, or RE2 falls back to its NFA, which allocates memory of the
// program's size on every call (seconds for a{200000} on a few megabytes): the room is there for
// the largest programs too. It is taken only as the DFAs fill, so a small program costs no more.
constexpr std::int64_t kMaxMem = static_cast<std::int64_t>(kProgramLimit) * 24;

// The leftmost-first match in [pos, end) of the text, which RE2 sees whole for its anchors and
// boundaries.
std::optional<Span> re2_find(const re2::RE2& re, std::string_view text, std::size_t pos, std::size_t end,
                             re2::RE2::Anchor anchor = re2::RE2::UNANCHORED) {
  if (pos > end) return std::nullopt;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  if (!re.Match(whole, pos, end, anchor, &m, 1)) return std::nullopt;
  const auto start = static_cast<std::size_t>(m.data() - text.data());
  return Span{start, start + m.size()};
}

// The first byte of the UTF-8 form of each character of the ranges.
std::array<bool, 256> first_bytes_of(const regex::Ranges& ranges) {
  const auto lead = [](char32_t c) -> unsigned { return static_cast<unsigned char>(unicode::encode_utf8(c).bytes[0]); };
  std::array<bool, 256> bytes{};
  for (auto [a, b] : ranges)
    for (unsigned byte = lead(a); byte <= lead(b); ++byte) bytes[byte] = true;
  // No character starts with a byte that only continues one, nor with one UTF-8 never uses.
  for (unsigned byte = 0x80; byte < 0xC2; ++byte) bytes[byte] = false;
  for (unsigned byte = 0xF5; byte < 0x100; ++byte) bytes[byte] = false;
  return bytes;
}

Error too_large() {
  return Error(ErrorKind::InvalidInput, "Compiled regex exceeds size limit of " + std::to_string(kProgramLimit) + " bytes.");
}
}  // namespace

std::size_t AsciiScan::first_from(std::string_view text, std::size_t from) {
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

Engine::Engine() = default;
Engine::~Engine() = default;

std::optional<Span> Engine::find_at(std::string_view text, std::size_t pos, std::size_t end, AsciiScan& ascii) const {
  end = std::min(end, text.size());
  if (literal_ || pos > end) return std::nullopt;  // find is cheap for a literal
  // The leftmost-first match from `pos` on, when one starts at `pos`, is the one RE2 prefers
  // among those that start there.
  if (!vm_ || (re2_on_ascii_ && ascii.first_from(text, pos == 0 ? 0 : pos - 1) > end))
    return re2_find(*re_, text, pos, end, re2::RE2::ANCHOR_START);
  return std::nullopt;
}

std::optional<Span> Engine::find(std::string_view text, std::size_t pos, std::size_t end, AsciiScan& ascii,
                                 Scratch& scratch) const {
  end = std::min(end, text.size());
  if (pos > end) return std::nullopt;
  if (literal_) {
    pos = literal_finder_->find(text.substr(0, end), pos);
    if (pos == npos) return std::nullopt;
    if (!vm_) return Span{pos, pos + literal_->size()};
  }
  // RE2's ASCII boundaries are the engine's where every character they look at is ASCII: from
  // just before `pos` to the one at `end`.
  if (!vm_ || (re2_on_ascii_ && ascii.first_from(text, pos == 0 ? 0 : pos - 1) > end))
    return re2_find(*re_, text, pos, end);
  // RE2 finds where the next match of the loose pattern (or of the pattern itself, when it has
  // no Unicode boundaries) starts; no match of the pattern starts before. Each call may read
  // ahead of the place it returns, so RE2 stops being asked once the bytes it read outgrow four
  // times the ground covered (the machine alone is linear).
  std::size_t read = 0;
  bool skip = true;
  const auto next_start = [&](std::size_t at) -> std::size_t {
    if (!skip) return at;
    const auto m = re2_find(loose_ ? *loose_ : *re_, text, at, end);
    if (!m) return npos;
    read += m->second - at;
    if (read > 4 * (m->first - pos) + 4096) skip = false;
    return m->first;
  };
  return vm_->find(text, pos, end, next_start, scratch.vm);
}

std::size_t Engine::next_in_line(std::string_view text, std::size_t pos, bool has_cr) const {
  const re2::RE2* re = has_cr && in_line_cr_ ? in_line_cr_.get() : in_line_.get();
  if (re == nullptr) return npos;
  if (literal_ && !vm_) return literal_finder_->find(text, pos);
  const auto m = re2_find(*re, text, pos, text.size());
  return m ? m->first : npos;
}

void Engine::match_starts(std::string_view text, std::size_t from, std::vector<std::uint64_t>& starts,
                          Scratch& scratch) const {
  starts_->match_starts(text, from, starts, scratch.vm);
}

Result<std::unique_ptr<const Engine>> Engine::compile(const ContentQuery& query) {
  const std::string pattern = query.regex ? query.pattern : regex::escape(query.pattern);
  Hir hir = WEXO_TRY(regex::parse(pattern, {.case_insensitive = !query.case_sensitive, .multi_line = true}));
  if (query.whole_word) hir = regex::whole_word(std::move(hir));  // around the pattern as the user wrote it
  if (regex::exceeds_size_limit(hir, kProgramLimit)) return std::unexpected(too_large());
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMaxMem);
  std::unique_ptr<Engine> e(new Engine());
  e->re_ = std::make_shared<const re2::RE2>(regex::re2_pattern(hir, regex::Re2Boundaries::Ascii), options);
  if (regex::has_unicode_boundary(hir))
    e->loose_ = std::make_shared<const re2::RE2>(regex::re2_pattern(hir, regex::Re2Boundaries::Dropped), options);
  e->re2_on_ascii_ = !regex::has_empty_loop(hir);
  if (e->loose_ || !e->re2_on_ascii_) e->vm_ = std::make_shared<const regex::vm::Program>(hir);
  // A line's own matches are found within lines: with Unicode word boundaries dropped, as RE2's
  // would miss some, and with line ends dropped too for texts whose lines may end in CR.
  const auto& whole = e->loose_ ? e->loose_ : e->re_;
  const auto boundaries = e->loose_ ? regex::Re2Boundaries::Dropped : regex::Re2Boundaries::Ascii;
  const auto restricted = [&](bool drop_line_ends) -> std::shared_ptr<const re2::RE2> {
    bool changed = false;
    const auto in_line = within_line(hir, drop_line_ends, changed);
    if (!in_line) return nullptr;
    if (!changed) return whole;
    return std::make_shared<const re2::RE2>(regex::re2_pattern(*in_line, boundaries), options);
  };
  e->in_line_ = restricted(false);
  if (has_line_end(hir)) e->in_line_cr_ = restricted(true);
  for (const auto* re : {e->re_.get(), e->loose_.get(), e->in_line_.get(), e->in_line_cr_.get()}) {
    // The reverse program, which finds where a match starts, is compiled here rather than at the
    // first search, where failing would only look like finding nothing.
    if (re == nullptr || (re->ok() && re->ReverseProgramSize() >= 0)) continue;
    // What RE2 is given is always well formed; only its own size limit can refuse it.
    if (!re->ok() && re->error_code() != re2::RE2::ErrorPatternTooLarge)
      return fail(ErrorKind::InvalidInput, "regex parse error:\n    " + pattern + "\nerror: the search cannot run this pattern");
    return std::unexpected(too_large());
  }
  if (!query.regex && query.case_sensitive) {
    e->literal_ = query.pattern;
    e->literal_finder_.emplace(query.pattern, std::vector<bool>(query.pattern.size(), false));
  }
  if (auto needle = needle_of(hir)) {
    e->needle_.emplace(needle->bytes, needle->fold);
    e->needle_has_replacement_ = needle->bytes.find("\xEF\xBF\xBD") != std::string::npos;
  }
  LinePlan& plan = e->plan_;
  plan.needle = e->needle_ ? &*e->needle_ : nullptr;
  plan.needle_is_query = e->literal_ && e->needle_ && e->literal_->size() == e->needle_->size();
  plan.lines_suffice = lines_suffice(hir);
  plan.line_local = line_local(hir);
  plan.reads_lf = reads_lf(hir);
  // Where a line's own matches do not tell the whole text's and a match can run on past its line:
  // the Pike machine that tells where matches start (the one above where there is one).
  if (!plan.lines_suffice && plan.reads_lf)
    e->starts_ = e->vm_ ? e->vm_ : std::make_shared<const regex::vm::Program>(hir);
  plan.own_pattern_for_cr = e->in_line_cr_ != nullptr;
  if (e->vm_ || matches_empty(hir)) e->first_bytes_ = first_bytes_of(first_chars(hir));
  plan.skips_to_first = e->first_bytes_.has_value();
  return e;
}

Regex::Regex(std::unique_ptr<const Engine> engine) : engine_(std::move(engine)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<std::pair<std::size_t, std::size_t>> Regex::find(std::string_view text, std::size_t pos) const {
  AsciiScan ascii;
  Scratch scratch;
  return engine_->find(text, pos, text.size(), ascii, scratch);
}

std::string escape(std::string_view text) { return regex::escape(text); }

// A pattern whose programs do not fit in the memory left is refused, not the end of the process.
Result<Regex> compile(const ContentQuery& query) try {
  return Regex(WEXO_TRY(Engine::compile(query)));
} catch (const std::bad_alloc&) {
  return fail_os(ENOMEM);
}

}  // namespace wexo::host::content_search
