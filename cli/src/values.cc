/*
 * Turns one raw word into typed values, or into the usage error that refuses it. parse_value
 * checks the encoding first, then switches on the argument's kind; numbers go through parse_u64
 * and parse_f32, which know nothing of the command and return a reason or an empty result that
 * parse_value words as an error. decimal_exponent serves parse_f32 alone, for literals too large
 * or too small even for a double. A comma list can yield several values, the other kinds yield
 * one.
 */
#include "values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "base/unicode.h"
#include "usage_errors.h"

namespace wexo::cli::parser {
namespace {

using grammar::ArgSpec;
using grammar::kCommaList;
using grammar::ValueKind;

// Unsigned decimal as Rust's `u64::from_str` reads it: an optional '+', then digits only.
std::variant<std::uint64_t, std::string> parse_u64(std::string_view s) {
  if (s.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = s.front() == '+' ? s.substr(1) : s;
  if (digits.empty()) return std::string("invalid digit found in string");
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  // This test comes before the overflow test because from_chars moves past all the digits even
  // when they do not fit. Twenty nines followed by 'x' is therefore an invalid digit, not a number
  // too large. It also refuses '++5', of which one '+' is left after the strip.
  if (ptr != digits.data() + digits.size() ||
      std::ranges::any_of(digits, [](char c) { return c < '0' || c > '9'; }))
    return std::string("invalid digit found in string");
  if (ec == std::errc::result_out_of_range) return std::string("number too large to fit in target type");
  return v;
}

// The power of ten of a decimal literal already checked to be digits, a point and an exponent:
// positive when the value is at least 1, not positive when below (zero when it is 0).
long long decimal_exponent(std::string_view body) {
  std::size_t e = body.find_first_of("eE");
  std::string_view mantissa = body.substr(0, e);
  long long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = body.substr(e + 1);
    bool neg = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing: exp * 10 + 9 stays near 10^13, well
    // inside long long.
    for (char c : digits) exp = std::min(exp * 10 + (c - '0'), 1'000'000'000'000LL);
    if (neg) exp = -exp;
  }
  // Without a point, the point counts as standing after the last digit. For '1e400' point is 1 and
  // first is 0, so the result is 400 + 1 = 401. For '0.001e-50' point is 1 and first is 4, so lead
  // is -2 and the result is -52.
  std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return 0;
  // Digits before the point from the first significant one, or minus the zeros after the point.
  long long lead = first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1);
  return exp + lead;
}

// Decimal floating point as Rust's `f32::from_str` reads it: sign, digits with an optional point
// and exponent, or inf, infinity and nan in any case.
std::optional<float> parse_f32(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    // from_chars does not accept a leading '+', so the sign is taken off here and put back on the
    // result at the end. The range handling below can then assume a value that is not negative.
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  auto iequals = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
             return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
           });
  };
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // The shape is checked by hand because from_chars takes forms that are not wanted here, such as
  // 'nan(1)', and because decimal_exponent relies on it. '5.' and '.5' pass; '.' and '1e' do not.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  float v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars refuses what does not fit a float (or only fits as a subnormal). Read it as a
    // double and narrow, which rounds to the largest float, infinity, a subnormal or zero.
    double d = 0;
    auto [dptr, dec] = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
    if (dec == std::errc()) {
      // Halfway between the largest float and 2^128 rounds up, to infinity.
      constexpr double kRoundsToInfinity = 0x1.ffffffp127;
      if (d >= kRoundsToInfinity) {
        v = std::numeric_limits<float>::infinity();
      } else {
        // A double between the largest float and the halfway point is clamped first, since
        // converting a value beyond the float range is undefined. Small values such as 1e-40
        // narrow to a subnormal.
        v = static_cast<float>(std::min(d, static_cast<double>(std::numeric_limits<float>::max())));
      }
    } else {
      // Beyond the range of a double only the direction matters: '1e400' gives 401 and becomes
      // infinity, '1e-400' gives -399 and becomes zero.
      v = decimal_exponent(body) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    }
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace

std::variant<std::vector<Value>, ParseExit> parse_value(const Level& lv, const ArgSpec& a, std::string_view raw) {
  // Paths are exempt because file names may hold arbitrary bytes. For the other kinds this must
  // come before the switch, as the messages below copy the raw word into the error text.
  if (a.kind != ValueKind::Path && !unicode::is_valid_utf8(raw))
    return error_exit("invalid UTF-8 was detected in one or more arguments", help::usage(lv));
  auto invalid = [&](std::string_view why) {
    return error_exit("invalid value '" + std::string(raw) + "' for '" + help::display(a) + "': " + std::string(why),
                      help::usage(lv));
  };
  std::vector<Value> values;
  switch (a.kind) {
    case ValueKind::None:
      values.emplace_back(true);
      break;
    case ValueKind::Text:
      values.emplace_back(std::string(raw));
      break;
    case ValueKind::Path:
      // An empty path counts as a missing value, whereas Text above takes an empty word as it is.
      if (raw.empty()) return value_required(lv, a);
      values.emplace_back(std::filesystem::path(std::string(raw)));
      break;
    case ValueKind::U64: {
      auto v = parse_u64(raw);
      if (auto* why = std::get_if<std::string>(&v)) return invalid(*why);
      std::uint64_t n = std::get<std::uint64_t>(v);
      if (n < a.min || n > a.max) {
        // The upper bound is written as inclusive unless it is the largest 64-bit number. With min
        // 1 and max 100, the word '+0' gives '0 is not in 1..=100': the parsed number is shown,
        // not the word.
        std::string bounds = std::to_string(a.min) + ".." +
                             (a.max == UINT64_MAX ? std::to_string(UINT64_MAX) : "=" + std::to_string(a.max));
        return invalid(std::to_string(n) + " is not in " + bounds);
      }
      values.emplace_back(n);
      break;
    }
    case ValueKind::F32: {
      if (raw.empty()) return invalid("cannot parse float from empty string");
      auto f = parse_f32(raw);
      if (!f) return invalid("invalid float literal");
      values.emplace_back(*f);
      break;
    }
    case ValueKind::Key: {
      auto k = keys::parse(raw);
      if (!k) return invalid(k.error().root_message());
      values.emplace_back(std::move(*k));
      break;
    }
    case ValueKind::Choice: {
      std::vector<std::string_view> names;
      // The names stay in the order of a.choices, so a position found here is also an index into
      // that list.
      for (const grammar::Choice& k : a.choices) names.push_back(k.name);
      std::string_view rest = raw;
      while (true) {
        std::size_t comma = a.has(kCommaList) ? rest.find(',') : std::string_view::npos;
        std::string_view item = rest.substr(0, comma);
        auto it = std::ranges::find(names, item);
        if (it == names.end()) {
          // Reached for an empty word and for a gap in a list, as in 'a,' or 'a,,b', unless a
          // choice is itself named by the empty string.
          if (item.empty()) return value_required(lv, a);
          std::string msg = "invalid value '" + std::string(item) + "' for '" + help::display(a) + "'" +
                            help::possible_values_line(a);
          auto similar = did_you_mean(item, names);
          if (!similar.empty()) msg += "\n\n  tip: a similar value exists: '" + similar.back() + "'";
          return error_exit(msg, help::usage(lv));
        }
        // Values are added in the order written and repeats are kept. If a later item is refused,
        // the ones gathered so far are dropped and the error alone is returned.
        values.emplace_back(grammar::ChoiceIndex{static_cast<std::size_t>(it - names.begin())});
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      break;
    }
  }
  return values;
}


}  // namespace wexo::cli::parser
