// The opening lines of a session file with their long strings shortened, on any one line. The
// first byte sets how many bytes of a string are kept (1 to 32), the rest is the line (its line
// feeds made blanks), written into a scratch file.
//
// Shortening never changes whether the line is JSON: what is handed over parses as an object
// exactly when the line (its invalid UTF-8 replaced) does. When it does, the copy is the line's
// value with each string and key a prefix of the one it stands for.

#include <string>
#include <string_view>
#include <vector>

#include "base/posix.h"
#include "base/unicode.h"
#include "fuzz_target.h"
#include "host/history/readers_internal.h"
#include "json/reader.h"
#include "scratch.h"

namespace {

namespace history = wexo::host::history;
using wexo::json::Value;

const std::string& scratch_file() {
  static const std::string path = wexo::fuzz::make_scratch_dir("opening") + "/line.jsonl";
  return path;
}

// Whether `cut` is `whole` with each string a prefix of the one it stands for. Keys that became
// one when they were cut leave the object smaller: its members are not compared.
bool prefix_of(const Value& cut, const Value& whole) {
  if (cut.kind() != whole.kind()) return false;
  if (const auto s = cut.as_string()) return whole.as_string()->starts_with(*s);
  if (const auto* a = cut.as_array()) {
    const auto* b = whole.as_array();
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
      if (!prefix_of((*a)[i], (*b)[i])) return false;
    return true;
  }
  if (const auto* o = cut.as_object()) {
    const auto* w = whole.as_object();
    if (o->size() > w->size()) return false;
    if (o->size() < w->size()) return true;
    for (std::size_t i = 0; i < o->size(); ++i) {
      if (!w->at_index(i).first.starts_with(o->at_index(i).first)) return false;
      if (!prefix_of(o->at_index(i).second, w->at_index(i).second)) return false;
    }
    return true;
  }
  return cut == whole;
}

}  // namespace

WEXO_FUZZ_TARGET(opening_lines)(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t keep = 1 + data[0] % 32;
  std::string line(wexo::fuzz::text_of(data + 1, size - 1));
  for (char& c : line)
    if (c == '\n') c = ' ';
  const std::string& path = scratch_file();
  wexo::fuzz::put_file(path, line);

  std::vector<std::string> handed;
  auto fd = wexo::open_regular(path.c_str());
  WEXO_FUZZ_CHECK(fd.has_value());
  const auto read = history::opening_lines(fd->get(), path, history::OpeningBounds{1 << 20, keep},
                                           [&](std::string_view l) {
                                             handed.emplace_back(l);
                                             return true;
                                           });
  WEXO_FUZZ_CHECK(read.has_value());
  WEXO_FUZZ_CHECK(handed.size() <= 1);
  for (const std::string& h : handed) WEXO_FUZZ_CHECK(wexo::unicode::is_valid_utf8(h));

  const auto whole = history::json_object(wexo::unicode::lossy(line));
  const auto cut = handed.empty() ? std::nullopt : history::json_object(handed[0]);
  WEXO_FUZZ_CHECK(whole.has_value() == cut.has_value());
  if (whole && cut) WEXO_FUZZ_CHECK(prefix_of(*cut, *whole));
  return 0;
}
