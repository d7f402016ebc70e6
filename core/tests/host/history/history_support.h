// Fixture trees of coding agents' session files for the past-session tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <string>

#include "host/history/sources_internal.h"
#include "../host_support.h"
#include "json/codec.h"

namespace wexo::records {
inline void PrintTo(const PastSession& s, std::ostream* os) { *os << json::to_string(s); }
}  // namespace wexo::records

namespace wexo::host::testing {

// Sets a file's modification time (seconds and nanoseconds since the epoch).
inline void set_mtime(const std::string& path, std::int64_t secs, long nanos = 0) {
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Writes a file and gives it a modification time.
inline void put_at(const std::string& path, const std::string& bytes, std::int64_t secs, long nanos = 0) {
  put(path, bytes);
  set_mtime(path, secs, nanos);
}

// A candidate for a file as the discovery would report it.
inline history::Found found(const std::string& path, records::CLIAgent agent) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return history::Found{path, MTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)},
                        static_cast<std::uint64_t>(st.st_size), agent};
}

// JSON lines joined with line feeds (and one after the last).
inline std::string jsonl(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A line of filler that is valid JSON but means nothing to any reader, `bytes` long with its
// line feed.
inline std::string filler_lines(std::size_t bytes) {
  std::string out;
  const std::string line = R"({"type":"progress","data":")" + std::string(90, 'x') + "\"}\n";
  while (out.size() + line.size() <= bytes) out += line;
  out += std::string(bytes - out.size() - (bytes > out.size() ? 1 : 0), ' ');
  if (out.size() < bytes) out += "\n";
  return out;
}

inline records::PastSession session(records::CLIAgent agent, std::string id, std::string title,
                                 std::optional<std::string> cwd = std::nullopt,
                                 std::optional<std::string> branch = std::nullopt, std::uint64_t updated = 1700000000) {
  return records::PastSession{agent, std::move(id), std::move(cwd), std::move(title), std::move(branch), updated};
}

}  // namespace wexo::host::testing
