// The host's own records, which control requests and replies carry too: directory entries, file
// metadata, git output, file-name and content search hits, and the content-search arguments. The
// server does the work on its machine; the client writes the arguments and reads the results.
// They sit in this layer, below both, because the protocol that carries them is below the host;
// the host's interface names them in its own namespace too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/flat_variant_ops.h"
#include "base/shared_text.h"
#include "json/declare.h"
#include "json/schema.h"

namespace wexo::records {

// Raw bytes that travel inside JSON as standard, padded Base64 text; text that does not decode
// fails with the Base64 decoder's own message. Shown as the list of byte values.
struct Base64Bytes {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Base64Bytes&) const = default;
};

struct Entry {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  bool ignored = false;
  bool operator==(const Entry&) const = default;
};

// Seconds since the Unix epoch plus nanoseconds counting forward from them, so a time before
// the epoch has a negative `secs` and a non-negative `nanos`.
struct MTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  bool operator==(const MTime&) const = default;
};

struct Meta {
  bool is_dir = false;
  bool is_symlink = false;
  std::uint64_t len = 0;
  std::optional<MTime> mtime;
  bool readonly = false;
  bool operator==(const Meta&) const = default;
};

// A finished git command: its exit code (none when a signal ended it) and both output streams.
struct Output {
  std::optional<std::int32_t> status;
  Base64Bytes stdout;
  Base64Bytes stderr;
  bool operator==(const Output&) const = default;
};

struct SearchHit {
  std::string name;
  std::string path;
  bool is_dir = false;
  bool ignored = false;
  bool operator==(const SearchHit&) const = default;
};

struct ContentQuery {
  std::string pattern;
  bool case_sensitive = false;
  bool whole_word = false;
  bool regex = false;
  bool show_hidden = false;
  bool operator==(const ContentQuery&) const = default;
};

struct ContentLimits {
  std::uint64_t max_hits = 0;
  std::uint64_t max_hits_per_file = 0;
  std::uint64_t max_files = 0;
  std::uint64_t max_file_bytes = 0;
  std::uint64_t max_millis = 0;
  bool operator==(const ContentLimits&) const = default;
};

// Byte offsets into a hit's excerpt: start inclusive, end exclusive.
struct ContentRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const ContentRange&) const = default;
};

// A search may return hundreds of thousands of hits: their texts and ranges share blocks of
// memory (the path one per file) rather than each owning a few allocations.
struct ContentHit {
  SharedText path;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  SharedText text;
  CompactList<ContentRange> ranges;
  bool operator==(const ContentHit&) const = default;
};

struct ContentResults {
  std::vector<ContentHit> hits;
  bool truncated = false;
  std::uint64_t files_searched = 0;
  bool operator==(const ContentResults&) const = default;
};

}  // namespace wexo::records

WEXO_JSON_DECLARE(records::Base64Bytes);
namespace wexo::json {
template <>
struct Footprint<records::Base64Bytes> {
  static std::size_t owned(const records::Base64Bytes& b);
};
}  // namespace wexo::json
WEXO_JSON_DECLARE(records::Entry);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::records::Entry>);
WEXO_FLAT_VARIANT_ALTERNATIVE(std::vector<wexo::records::Entry>);
WEXO_JSON_DECLARE(records::MTime);
WEXO_JSON_DECLARE(records::Meta);
WEXO_JSON_DECLARE(records::Output);
WEXO_FLAT_VARIANT_ALTERNATIVE(wexo::records::Output);
WEXO_JSON_DECLARE(records::SearchHit);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::records::SearchHit>);
WEXO_FLAT_VARIANT_ALTERNATIVE(std::vector<wexo::records::SearchHit>);
WEXO_JSON_DECLARE(records::ContentQuery);
WEXO_JSON_DECLARE(records::ContentLimits);
WEXO_JSON_DECLARE(records::ContentRange);
WEXO_JSON_DECLARE(records::ContentHit);
WEXO_JSON_DECLARE(records::ContentResults);
WEXO_FLAT_VARIANT_ALTERNATIVE(wexo::records::ContentResults);
