#include "host/content_search_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>

#include "base/posix.h"
#include "base/unicode.h"

namespace wexo::host::content_search {

// The file is opened as every reader opens one (open_regular), and read straight into the text
// rather than through read_up_to's buffer: a search reads hundreds of megabytes, each byte once.
Read read_text(const std::string& path, std::uint64_t max_bytes, std::string& out) {
  auto opened = open_regular(path.c_str());
  if (!opened) return Read::Skip;
  const int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return Read::Skip;
  const std::uint64_t want = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  // The text grows only when the file grows while it is read.
  out.clear();
  std::size_t got = 0;
  bool failed = false;
  while (got < want) {
    if (out.size() == got) {
      const std::uint64_t room = std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, 2 * got);
      // Not zero-filled first: the read overwrites it, and what it does not reach is cut off.
      out.resize_and_overwrite(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(room, 4096), want)),
                               [](char*, std::size_t size) { return size; });
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  if (failed || out.size() > max_bytes) return Read::Skip;
  const std::size_t probe = std::min<std::size_t>(out.size(), 8000);
  if (std::string_view(out).substr(0, probe).find('\0') != std::string_view::npos) return Read::Skip;
  if (!unicode::is_valid_utf8(out)) out = unicode::lossy(out);
  return Read::Text;
}

}  // namespace wexo::host::content_search
