// Whole-file reads and atomic whole-file replacement for the small files kept in the
// configuration directory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wexo::settings {

// The whole contents of the regular file at `path` as bytes. The file is opened without waiting on
// it and refused when it is no regular file (a FIFO or a device never ends, or never starts); one
// that streams fails as WouldBlock once a read would wait; one of more than `limit` bytes fails as
// FileTooLarge without being read further.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit);

// Replaces the contents of the file at `path` (following symbolic links to the final target) by
// `bytes`: writes ".{name}.tmp.{pid}" beside the target, flushes it to disk and renames it over
// the target. `private_mode` creates the file with permission bits 0600 instead of 0666 (both
// reduced by the umask). On any failure the target keeps its previous contents whole.
Result<void> write_atomic_mode(const std::filesystem::path& path, std::string_view bytes, bool private_mode);

// `read_file` of a file that must hold UTF-8 text (invalid data otherwise).
Result<std::string> read_text(const std::filesystem::path& path, std::size_t limit);

// The text without a leading UTF-8 byte-order mark.
std::string_view skip_bom(std::string_view text);

// Like write_atomic_mode, but the replaced file keeps the permission bits of the file it replaces
// (for a file that may hold secrets a rewrite must not widen access); a new file gets 0666 reduced
// by the umask.
Result<void> write_atomic_keep_mode(const std::filesystem::path& path, std::string_view bytes);

// The final target of `path` after following at most 40 symbolic links.
std::filesystem::path resolve_link_target(const std::filesystem::path& path);

// The temporary file name used for `target`: ".{name}.tmp.{pid}", with "out" as the name when the
// final component is not a plain, valid UTF-8 name.
std::string temp_name_for(const std::filesystem::path& target);

// Test seam: replaces the function that flushes the temporary file (fsync by default); returns
// the previous one. Passing nullptr restores fsync.
using SyncFn = int (*)(int fd);
SyncFn set_sync_fn_for_testing(SyncFn fn);

}  // namespace wexo::settings
