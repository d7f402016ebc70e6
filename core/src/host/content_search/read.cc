#include "host/content_search/read_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/posix.h"
#include "base/unicode.h"
#include "host/content_search/hits_internal.h"

namespace wexo::host::content_search {

// The file is opened as every reader opens one (open_regular, non-blocking), and read straight
// into the buffers rather than through read_up_to's: a search reads hundreds of megabytes, each
// byte once. Read a piece of lines at a time, a file passes through memory that stays in the
// processor's cache, and the largest file does not decide how much memory the search takes from
// the kernel (every page of it a fault, each dearer than reading the page).
Read read_file(const std::string& path, std::uint64_t max_bytes, bool whole, ReadBuffers& buffers, const PieceFn& piece) {
  struct stat st {};
  auto opened = open_regular(path.c_str(), st);
  if (!opened) return Read::Skip;
  return read_opened(opened->get(), static_cast<std::uint64_t>(st.st_size), max_bytes, whole, buffers, piece);
}

Read read_opened(int fd, std::uint64_t size, std::uint64_t max_bytes, bool whole, ReadBuffers& buffers,
                 const PieceFn& piece) {
  // What a piece of lines is cut from, unless a line is longer.
  constexpr std::size_t kPieceRoom = 128u << 10;
  // Read whole, a file comes in reads of this size; the first is smaller, as a file that is not
  // text is known from its first 8000 bytes, and the rest of it is never read.
  constexpr std::size_t kFirstRead = 64u << 10;
  constexpr std::size_t kRead = 256u << 10;
  constexpr std::size_t kProbe = 8000;
  if (size > max_bytes) return Read::Skip;
  const std::uint64_t want = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  std::string& buf = buffers.bytes;
  std::size_t have = 0;     // bytes in buf, not yet handed over
  std::size_t lf_free = 0;  // of those, the first ones known to hold no LF (a long line's start)
  std::uint64_t total = 0;  // bytes read
  bool probed = false;
  bool handing = true;
  bool end = false;
  while (!end) {
    // Room for the whole file (more only when it grows), or for a piece of lines (more only for
    // a line longer than that).
    if (have == buf.size() || (whole && total == 0 && buf.size() <= size)) {
      const std::uint64_t room = whole ? std::max<std::uint64_t>(size + 1, 2 * std::uint64_t{have})
                                       : std::max<std::uint64_t>(kPieceRoom, 2 * std::uint64_t{have});
      const auto grown = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(room, 4096), want));
      // The memory serves file after file: it grows at least twofold, so that files a little
      // larger each time do not each take fresh memory from the kernel.
      if (grown > buf.capacity()) {
        buf.reserve(std::max(grown, 2 * buf.capacity()));
        prefer_huge_pages(buf.data(), buf.capacity());
      }
      // Not zero-filled first: reads overwrite it, and only what they wrote is used.
      buf.resize_and_overwrite(std::max(grown, buf.size()), [](char*, std::size_t n) { return n; });
    }
    std::uint64_t ask = std::min<std::uint64_t>(buf.size() - have, want - total);
    if (whole) ask = std::min<std::uint64_t>(ask, total == 0 ? kFirstRead : kRead);
    const ssize_t n = ::read(fd, buf.data() + have, static_cast<std::size_t>(ask));
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN too: a regular file whose read would wait is a stream (/proc/kmsg, a trace pipe),
      // with no end to read to, and a read that waits for it would hold the whole search past its
      // deadline, which is looked at only between files.
      return Read::Skip;
    }
    // Only a read of nothing ends the file. A short read does not: some files give less than
    // asked mid-file (a page at a time from /proc, whose files say they are empty; FUSE and
    // network file systems), and one may have grown since its length was read.
    if (n == 0) {
      end = true;
    } else {
      have += static_cast<std::size_t>(n);
      total += static_cast<std::uint64_t>(n);
      if (total > max_bytes) return Read::Skip;
    }
    if (!probed) {
      // Nothing is handed over before the first 8000 bytes (or the whole file) have come.
      if (!end && have < kProbe) continue;
      if (std::memchr(buf.data(), '\0', std::min(have, kProbe)) != nullptr) return Read::Skip;
      probed = true;
    }
    if (!handing) {
      have = 0;  // only read on, to learn whether the file stays within the limit
      continue;
    }
    std::size_t cut = have;
    if (!end) {
      // A piece is handed over once the room is full, or at the end: a file that fits in it comes
      // as one piece, known to be the last (a piece before the last has its lines counted), and
      // the read that hears the end comes before it.
      if (whole || have < buf.size()) continue;
      // Only what came since the last look: a long line arriving in pieces is not read again for
      // each.
      const void* lf = ::memrchr(buf.data() + lf_free, '\n', have - lf_free);
      if (lf == nullptr) {
        lf_free = have;
        continue;  // the room grows once the line fills it
      }
      cut = static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1;
    }
    handing = piece(std::string_view(buf.data(), cut), end);
    std::memmove(buf.data(), buf.data() + cut, have - cut);
    have -= cut;
    lf_free = have;  // what is left follows the piece's last LF
  }
  return Read::Text;
}

std::string_view as_utf8(std::string_view bytes, std::string& fixed) {
  if (unicode::is_valid_utf8(bytes)) return bytes;
  fixed = unicode::lossy(bytes);
  return fixed;
}

}  // namespace wexo::host::content_search
