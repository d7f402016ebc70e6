// Reading a file for the content search: only a regular text file within the size limit.
#pragma once

#include <cstdint>
#include <string>

namespace wexo::host::content_search {

enum class Read { Text, Skip };

// The file's bytes, as UTF-8 with U+FFFD for each invalid sequence, when it is a regular text file
// of at most `max_bytes` bytes; Skip for what cannot be opened or read, grew past the limit while
// read, holds a NUL byte in its first 8000 bytes, or is no regular file by the time it is opened
// (the open never waits, so a FIFO that has taken a walked file's name is skipped, not waited on).
Read read_text(const std::string& path, std::uint64_t max_bytes, std::string& out);

}  // namespace wexo::host::content_search
