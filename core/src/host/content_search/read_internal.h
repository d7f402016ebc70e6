// Reading a file for the content search: only a regular text file within the size limit, whole or
// a run of whole lines at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace wexo::host::content_search {

enum class Read { Text, Skip };

// The memory files are read into, kept from one file to the next so that its pages are taken from
// the kernel once per search rather than once per file.
struct ReadBuffers {
  std::string bytes;  // as read
  std::string fixed;  // as UTF-8, where what was read is not
};

// Gets a piece of the file as read (not yet checked as UTF-8) and whether it is the last; returns
// false when it wants no more. The piece lives only during the call: the buffer is reused.
using PieceFn = std::function<bool(std::string_view piece, bool last)>;

// Reads the file and hands it to `piece`: whole as one piece, or else in pieces of whole lines
// (each ends with an LF, except the last), each as soon as the room for it is full, so that
// memory the size of a few pieces serves any file. The file is read until a read gives nothing,
// whatever its length said. After `piece` has declined, the rest is still read, as the
// limit is checked on the whole file. Skip for what cannot be opened or read (a read that
// would wait included), grew past `max_bytes` while read, holds a NUL byte in its first 8000
// bytes, or is no regular file by the time it is opened (the open never waits, so a FIFO that
// has taken a walked file's name is skipped, not waited on). A file is known not to be text before any piece is handed over; when
// it turns out to have grown too large or to be a stream, pieces may have been handed over before
// the Skip.
Read read_file(const std::string& path, std::uint64_t max_bytes, bool whole, ReadBuffers& buffers, const PieceFn& piece);
// The same reading of a descriptor already opened (non-blocking) and checked as a regular file
// whose metadata gave `size`. A read that would wait (EAGAIN) means a stream, not a file: Skip,
// never a wait.
Read read_opened(int fd, std::uint64_t size, std::uint64_t max_bytes, bool whole, ReadBuffers& buffers,
                 const PieceFn& piece);

// `bytes` as UTF-8: itself when it is valid, else with U+FFFD for each invalid sequence, written
// into `fixed` (and then valid until `fixed` is written again). A piece of whole lines is the same whether converted alone or within its file.
std::string_view as_utf8(std::string_view bytes, std::string& fixed);

}  // namespace wexo::host::content_search
