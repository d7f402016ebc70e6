// The reading conventions shared by the past-session readers: texts of keys, flags, lines and
// JSON lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "json/reader.h"
#include "json/value.h"

namespace wexo::host::history {

// The key's string value with white space trimmed; absent when missing, not a string, empty
// after trimming, or asked of a value that is not an object.
inline std::optional<std::string_view> text_of(const json::Value* v, std::string_view key) {
  if (v == nullptr) return std::nullopt;
  const json::Value* f = v->get(key);
  if (f == nullptr) return std::nullopt;
  const std::optional<std::string_view> s = f->as_string();
  if (!s) return std::nullopt;
  std::string_view t = unicode::trim(*s);
  if (t.empty()) return std::nullopt;
  return t;
}
inline std::optional<std::string_view> text_of(const json::Value& v, std::string_view key) { return text_of(&v, key); }

inline std::optional<std::string> owned(std::optional<std::string_view> t) {
  return t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
}

// The key's untrimmed string value, compared byte for byte.
inline bool exact_is(const json::Value& v, std::string_view key, std::string_view want) {
  const json::Value* f = v.get(key);
  const std::optional<std::string_view> s = f ? f->as_string() : std::nullopt;
  return s && *s == want;
}

// The key holds the JSON boolean true.
inline bool flag(const json::Value* v, std::string_view key) {
  const json::Value* f = v ? v->get(key) : nullptr;
  const bool* b = f ? f->as_bool() : nullptr;
  return b != nullptr && *b;
}

inline bool has_key(const json::Value* v, std::string_view key) { return v != nullptr && v->get(key) != nullptr; }

inline bool is_generic_title(std::string_view t) {
  t = unicode::trim(t);
  return t == "Untitled" || t == "New Session";
}

// The lines of a text, split at line feeds, a carriage return before one removed; no empty line
// after a final line feed. Each is found as the loop reaches it: a text of millions of short lines
// costs no table of them.
class LineRange {
 public:
  class iterator {
   public:
    iterator() = default;
    explicit iterator(std::string_view rest) : rest_(rest) { next(); }
    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      next();
      return *this;
    }
    bool operator==(const iterator& o) const { return done_ == o.done_; }

   private:
    void next() {
      done_ = rest_.empty();
      if (done_) return;
      const std::size_t nl = rest_.find('\n');
      line_ = rest_.substr(0, nl);
      rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
      if (nl != std::string_view::npos && !line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    }
    std::string_view rest_, line_;
    bool done_ = true;
  };
  explicit LineRange(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_); }
  iterator end() const { return {}; }

 private:
  std::string_view text_;
};
inline LineRange split_lines(std::string_view text) { return LineRange(text); }

// One line parsed as a complete JSON object; none for anything else.
inline std::optional<json::Value> json_object(std::string_view line) {
  // Only a line that opens an object can be one: any other (a blank one among them) costs no parse.
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || line[first] != '{') return std::nullopt;
  auto v = json::parse_decoded(line);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

// The JSON objects of a text's lines, in order.
inline std::vector<json::Value> json_lines(std::string_view text) {
  std::vector<json::Value> out;
  for (std::string_view line : split_lines(text))
    if (auto v = json_object(line)) out.push_back(std::move(*v));
  return out;
}

}  // namespace wexo::host::history
