// The one writer of standard output. Every byte a verb prints goes through `stdio::out`, which
// writes and flushes under one lock; a failed write ends the process at once (status 0 for a
// reader that went away, 1 with a message for any other failure), so callers never see one.
#pragma once

#include <string_view>

namespace wexo::cli::stdio {

// Writes the bytes to standard output and flushes them.
void out(std::string_view bytes);
// Writes the text followed by one line feed, in a single write.
void line(std::string_view text);
// True when the last bytes written to standard output did not end with a line feed, as a command's
// streamed output may leave it; false before anything was written.
bool mid_line();

// Writes a message to standard error, ignoring failures (there is nowhere left to report them).
// Messages quote the server's texts, so their control characters are shown escaped, line feeds
// apart.
void err(std::string_view text);

}  // namespace wexo::cli::stdio
