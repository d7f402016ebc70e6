// The two ends of a line-oriented session file: the lines at its start and the bytes at its end.
//
// A line that begins at the start of a file is read whole, however long it is: agents write a
// prompt that opens with a pasted screenshot or log as one line of megabytes, and that line gives
// the session its title. What such a line holds is bounded by what it is read for, not by its
// bytes: every JSON string keeps its first bytes, and the rest of it is checked as it passes and
// never held, so a megabyte of Base64 costs its first 64 KiB.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "base/log.h"
#include "base/posix.h"
#include "base/unicode.h"
#include "host/history/readers_internal.h"

namespace wexo::host::history {

namespace {

constexpr std::size_t kHead = 65536;
constexpr std::size_t kTail = 131072;
// The first read takes the window (or 64 KiB of it) and this much more, which finishes the line
// that crosses the window's end in one read as a rule; a longer line is read on in pieces that
// start as small and grow to the largest. On a network file system each read is a round trip.
constexpr std::size_t kFirstPiece = 4096;
constexpr std::size_t kLargestPiece = 1 << 20;

// Fills `buf` from the descriptor until it is full or the file ends.
Result<std::size_t> read_full(int fd, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    before_read();
    std::size_t n = WEXO_TRY(read_some(fd, buf.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
// A byte that stands for itself inside a JSON string.
bool plain(unsigned char c) { return c != '"' && c != '\\' && c >= 0x20; }
int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies the pieces of one line, each JSON string shortened to its first `keep` bytes. A string
// is cut only between characters and escapes (never inside an escape or between the halves of a
// surrogate pair), so the copy of a line that is JSON is JSON too; the bytes passed over are
// checked as the JSON reader would check them, so a line that is not JSON does not become JSON
// by losing them. What lies outside strings is copied as it is, for the reader to judge.
class Shortener {
 public:
  explicit Shortener(std::size_t keep) : keep_(keep) {}

  // Appends the copy of `bytes` to `out`; false once they cannot belong to a JSON line (a bad
  // escape or a raw control character inside a string).
  bool feed(std::string_view bytes, std::string& out) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (state_ == State::Outside) {
        const std::size_t quote = bytes.find('"', i);
        const std::size_t end = quote == std::string_view::npos ? bytes.size() : quote + 1;
        out.append(bytes.substr(i, end - i));
        i = end;
        if (quote != std::string_view::npos) {
          state_ = State::Plain;
          kept_ = 0;
          passing_ = false;
        }
      } else if (state_ == State::Plain) {
        std::size_t j = i;
        while (j < bytes.size() && plain(static_cast<unsigned char>(bytes[j]))) ++j;
        keep(bytes.substr(i, j - i), out);
        i = j;
        if (i == bytes.size()) break;
        const char c = bytes[i++];
        if (c == '"') {
          out += c;
          state_ = State::Outside;
        } else if (c == '\\') {
          if (kept_ >= keep_) passing_ = true;
          add(c, out);
          state_ = State::Escape;
        } else {
          return false;  // a control character
        }
      } else if (!escaped(static_cast<unsigned char>(bytes[i++]), out)) {
        return false;
      }
    }
    return true;
  }

  // Whether the copy so far ends outside every string.
  bool closed() const { return state_ == State::Outside; }

 private:
  enum class State { Outside, Plain, Escape, Hex, PairSlash, PairU };

  void add(char c, std::string& out) {
    if (passing_) return;
    out += c;
    ++kept_;
  }

  // A run of plain bytes of the current string.
  void keep(std::string_view run, std::string& out) {
    if (passing_ || run.empty()) return;
    std::size_t n = kept_ < keep_ ? std::min(run.size(), keep_ - kept_) : 0;
    // Past the bound, a character begun is finished: at most three continuation bytes more.
    while (n < run.size() && continuation(static_cast<unsigned char>(run[n])) && kept_ + n < keep_ + 3) ++n;
    out.append(run.substr(0, n));
    kept_ += n;
    if (n < run.size()) passing_ = true;
  }

  // One byte of an escape.
  bool escaped(unsigned char c, std::string& out) {
    switch (state_) {
      case State::Escape:
        if (c == 'u') {
          state_ = State::Hex;
          hex_left_ = 4;
          code_ = 0;
          low_ = false;
        } else if (c != 0 && std::strchr("\"\\/bfnrt", c) != nullptr) {
          state_ = State::Plain;
        } else {
          return false;
        }
        break;
      case State::Hex: {
        const int d = hex_digit(c);
        if (d < 0) return false;
        code_ = code_ * 16 + static_cast<unsigned>(d);
        if (--hex_left_ > 0) break;
        // A trailing half of a surrogate pair must follow a leading one, and only there.
        const bool trailing = code_ >= 0xDC00 && code_ <= 0xDFFF;
        if (trailing != low_) return false;
        state_ = !low_ && code_ >= 0xD800 && code_ <= 0xDBFF ? State::PairSlash : State::Plain;
        break;
      }
      case State::PairSlash:
        if (c != '\\') return false;
        state_ = State::PairU;
        break;
      case State::PairU:
        if (c != 'u') return false;
        state_ = State::Hex;
        hex_left_ = 4;
        code_ = 0;
        low_ = true;
        break;
      default:
        return false;
    }
    add(static_cast<char>(c), out);
    return true;
  }

  std::size_t keep_;
  State state_ = State::Outside;
  std::size_t kept_ = 0;  // bytes of the current string copied
  bool passing_ = false;  // the rest of the current string is passed over
  int hex_left_ = 0;
  unsigned code_ = 0;
  bool low_ = false;  // the escape being read is the trailing half of a pair
};

// Splits what is read into lines and hands each to `take`, until the lines reach the window.
class LineReader {
 public:
  LineReader(std::string_view path, const OpeningBounds& bounds, const LineFn& take)
      : path_(path), bounds_(bounds), take_(take), shortener_(bounds.keep) {}

  // The next bytes of the file; false once no more are wanted.
  bool feed(std::string_view bytes) {
    while (true) {
      const std::size_t nl = bytes.find('\n');
      if (nl < bounds_.keep && kind_ == Kind::Short && line_.empty()) {
        // A short line read whole, as most are: handed over where it lies.
        measure_ += nl + 1;
        if (!give(bytes.substr(0, nl)) || measure_ >= bounds_.window) return false;
      } else {
        if (!part(bytes.substr(0, nl))) return false;
        if (nl == std::string_view::npos) return true;
        if (!finish()) return false;
      }
      bytes.remove_prefix(nl + 1);
    }
  }

  // The file ends: a last line without a line feed counts.
  void end() {
    if (kind_ != Kind::Short || !line_.empty()) finish();
  }

  // The bound on the bytes read ends the file here, where more lines were wanted.
  void cut_by_read() {
    if (kind_ == Kind::Long) {
      log::warn("wexo_core::core::agent_history",
                "listing past sessions: a line at the start of {} runs past the first {} of the file, which is all "
                "that is read of it; the line is passed over",
                unicode::lossy(path_), amount(bounds_.read));
    } else {
      // Long lines count by what is kept of them, so many can come before the window fills.
      log::warn("wexo_core::core::agent_history",
                "listing past sessions: the lines at the start of {} run past the first {} of the file, which is "
                "all that is read of it; the lines after it are passed over",
                unicode::lossy(path_), amount(bounds_.read));
    }
  }

 private:
  enum class Kind {
    Short,   // shorter than `keep`: held as it is, no string in it can be long
    Long,    // a JSON object, maybe: held with its strings shortened
    Passed,  // a long line that is no JSON object: passed over, never held
  };

  // Bytes of the current line.
  bool part(std::string_view bytes) {
    switch (kind_) {
      case Kind::Short: {
        if (line_.size() + bytes.size() < bounds_.keep) {
          line_.append(bytes);
          return true;
        }
        std::string begun = std::move(line_);
        line_.clear();
        if (opens_object(begun, bytes)) {
          kind_ = Kind::Long;
          ok_ = shortener_.feed(begun, line_) && shortener_.feed(bytes, line_);
        } else {
          kind_ = Kind::Passed;
          passed_ = begun.size() + bytes.size();
        }
        break;
      }
      case Kind::Long:
        ok_ = shortener_.feed(bytes, line_);
        break;
      case Kind::Passed:
        passed_ += bytes.size();
        break;
    }
    if (kind_ == Kind::Long && !ok_) {
      kind_ = Kind::Passed;
      passed_ = line_.size();
      line_.clear();
    }
    if (kind_ == Kind::Passed) return measure_ + passed_ < bounds_.window;
    if (line_.size() > bounds_.line) {
      log::warn("wexo_core::core::agent_history",
                "listing past sessions: a line at the start of {} holds more than {} with its strings shortened; "
                "the line is passed over",
                unicode::lossy(path_), amount(bounds_.line));
      return false;
    }
    return true;
  }

  // The current line has ended; false once the lines reach the window or `take` wants no more.
  bool finish() {
    const bool whole = kind_ == Kind::Short || (kind_ == Kind::Long && shortener_.closed());
    measure_ += (kind_ == Kind::Passed ? passed_ : line_.size()) + 1;
    const bool more = whole ? give(line_) : true;
    line_.clear();
    kind_ = Kind::Short;
    shortener_ = Shortener(bounds_.keep);
    return more && measure_ < bounds_.window;
  }

  bool give(std::string_view line) { return unicode::is_valid_utf8(line) ? take_(line) : take_(unicode::lossy(line)); }

  static bool opens_object(std::string_view a, std::string_view b) {
    for (std::string_view s : {a, b}) {
      const std::size_t first = s.find_first_not_of(" \t\r");
      if (first != std::string_view::npos) return s[first] == '{';
    }
    return false;
  }

  std::string_view path_;
  const OpeningBounds& bounds_;
  const LineFn& take_;
  Shortener shortener_;
  Kind kind_ = Kind::Short;
  std::string line_;
  bool ok_ = true;
  std::size_t passed_ = 0;   // bytes of a passed line
  std::size_t measure_ = 0;  // what the lines so far hold, passed lines counted by their bytes
};

std::string_view chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<void> opening_lines(int fd, std::string_view path, const OpeningBounds& bounds, const LineFn& take) {
  LineReader lines(path, bounds, take);
  std::vector<std::uint8_t> buf(
      static_cast<std::size_t>(std::min<std::uint64_t>(std::min(bounds.window, kHead) + kFirstPiece, bounds.read)));
  std::size_t n = WEXO_TRY(read_full(fd, buf));
  std::uint64_t read = n;
  bool more = lines.feed(chars(std::span(buf.data(), n)));
  bool eof = n < buf.size();
  for (std::size_t piece = kFirstPiece; more && !eof; piece = std::min(piece * 2, kLargestPiece)) {
    if (read >= bounds.read) {
      lines.cut_by_read();
      return {};
    }
    buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(piece, bounds.read - read)));
    before_read();
    n = WEXO_TRY(read_some(fd, buf));
    eof = n == 0;
    read += n;
    more = lines.feed(chars(std::span(buf.data(), n)));
  }
  if (more) lines.end();
  return {};
}

Result<std::pair<std::string, std::string>> ends(const std::string& path, std::uint64_t len) {
  auto fd = WEXO_TRY(open_regular(path.c_str()));
  std::string head;
  WEXO_TRY_VOID(opening_lines(fd.get(), path, OpeningBounds{kHead}, [&](std::string_view line) {
    head.append(line);
    head += '\n';
    return true;
  }));
  std::string tail;
  if (len > kHead) {
    off_t at = len < kTail ? 0 : static_cast<off_t>(len - kTail);
    if (::lseek(fd.get(), at, SEEK_SET) < 0) return fail_os(errno);
    std::vector<std::uint8_t> buf(kTail);
    const std::size_t n = WEXO_TRY(read_full(fd.get(), buf));
    tail = unicode::lossy(std::span<const std::uint8_t>(buf.data(), n));
  }
  return std::pair(std::move(head), std::move(tail));
}

}  // namespace wexo::host::history
