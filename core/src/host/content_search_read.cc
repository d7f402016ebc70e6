#include "host/content_search_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>

#include "base/posix.h"
#include "base/unicode.h"
#include "host/content_search_hits.h"

namespace wexo::host::content_search {

namespace {

// The UTF-8 check of a text as it arrives: each piece is checked while it is still in the cache
// the read left it in, up to the start of its last character, which may go on in the next piece.
class Utf8Check {
 public:
  void arrived(std::string_view text) {
    std::size_t split = text.size();
    while (split > checked_ && text.size() - split < 4 && (static_cast<unsigned char>(text[split - 1]) & 0xC0) == 0x80)
      --split;
    if (split > checked_) --split;  // the last character's first byte
    check(text, split);
  }
  // Whether the whole text, all of it arrived, is valid UTF-8.
  bool valid(std::string_view text) {
    check(text, text.size());
    return valid_;
  }

 private:
  void check(std::string_view text, std::size_t upto) {
    if (valid_ && upto > checked_) valid_ = unicode::is_valid_utf8(text.substr(checked_, upto - checked_));
    checked_ = std::max(checked_, upto);
  }
  std::size_t checked_ = 0;
  bool valid_ = true;
};

}  // namespace

// The file is opened as every reader opens one (open_regular), and read straight into the text
// rather than through read_up_to's buffer: a search reads hundreds of megabytes, each byte once.
// A large file is read a piece at a time, each checked as UTF-8 while the cache still holds it.
Read read_text(const std::string& path, std::uint64_t max_bytes, std::string& out) {
  constexpr std::size_t kPiece = 256u << 10;
  struct stat st {};
  auto opened = open_regular(path.c_str(), st);
  if (!opened || static_cast<std::uint64_t>(st.st_size) > max_bytes) return Read::Skip;
  const int fd = opened->get();
  const std::uint64_t want = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  // The text grows only when the file grows while it is read.
  out.clear();
  std::size_t got = 0;
  Utf8Check utf8;
  while (got < want) {
    if (out.size() == got) {
      const std::uint64_t room = std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, 2 * got);
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(room, 4096), want));
      // The text's memory serves file after file: it grows at least twofold, so that files a little
      // larger each time do not each take fresh memory from the kernel (a page fault per 4 KB).
      if (size > out.capacity()) {
        out.reserve(std::max(size, 2 * out.capacity()));
        prefer_huge_pages(out.data(), out.capacity());
      }
      // Not zero-filled first: the read overwrites it, and what it does not reach is cut off.
      out.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    }
    const std::size_t asked = std::min(out.size() - got, kPiece);
    const ssize_t n = ::read(fd, out.data() + got, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Read::Skip;
    }
    got += static_cast<std::size_t>(n);
    // A regular file gives less than asked only at its end: no second call to hear it again.
    if (static_cast<std::size_t>(n) < asked) break;
    utf8.arrived(std::string_view(out.data(), got));
  }
  out.resize(got);
  if (out.size() > max_bytes) return Read::Skip;
  const std::size_t probe = std::min<std::size_t>(out.size(), 8000);
  if (std::string_view(out).substr(0, probe).find('\0') != std::string_view::npos) return Read::Skip;
  if (!utf8.valid(out)) {
    const std::string fixed = unicode::lossy(out);
    out.assign(fixed.data(), fixed.size());  // into the same memory where it fits
  }
  return Read::Text;
}

}  // namespace wexo::host::content_search
