// The search for a fixed byte string in a text, each ASCII letter of it marked to match either
// case where the query ignores case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::host::content_search {

// Candidates are found sixteen positions at a time by testing the needle's two least common
// bytes; the whole needle is compared only where both agree.
class Finder {
 public:
  // `fold` marks the bytes (ASCII letters) that match either case.
  Finder(std::string_view needle, const std::vector<bool>& fold);

  std::size_t size() const { return value_.size(); }

  // The first occurrence at or after `pos`, or npos.
  std::size_t find(std::string_view text, std::size_t pos) const;

 private:
  bool at_match(const char* s) const;

  std::string value_;  // folded letters upper-case
  std::string mask_;   // 0xDF where a letter matches either case, else 0xFF
  bool folds_ = false;
  std::size_t first_ = 0;   // the least common byte's offset
  std::size_t second_ = 0;  // the next least common's (the same when the needle is one byte)
};

}  // namespace wexo::host::content_search
