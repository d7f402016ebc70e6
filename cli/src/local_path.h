// A path typed on this machine's command line, read as the one who typed it means it: the bare
// `wexo PATH` form and every verb that names a directory for a server read it the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wexo::cli::local_path {

// `dir` and `name` with one "/" between them (none added after a trailing one).
std::string joined(std::string dir, std::string_view name);

// `typed` as an absolute path of this process: a leading "~" (alone, or before "/" or "\") is the
// home directory (HOME, else USERPROFILE; with neither set the "~" stays), and a path that does
// not then begin with "/" is joined onto the current directory. Only joined: nothing is looked up
// and nothing normalised, so "." and ".." stay and mean what they meant where it was typed,
// through whatever links lie on the way. Fails, with the context "reading the current directory",
// only when a relative path meets a current directory that cannot be read (one removed, say).
Result<std::string> absolute(const std::string& typed);

// The directory a verb names for a server (none when none was given): for this machine's server
// `absolute`, so that the server, whose own directory is elsewhere, finds what the caller meant;
// for another machine's (`machine` set), as typed: that machine reads it.
Result<std::optional<std::string>> for_server(const std::optional<std::string>& typed,
                                              const std::optional<std::string>& machine);

}  // namespace wexo::cli::local_path
