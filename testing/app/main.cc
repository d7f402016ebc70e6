// wexo-app (stand-in): the desktop application as the client's launch tests need it. It writes
// how it was started (its arguments and working directory, shown lossily, and the descriptors it
// was handed) as one JSON object to the file that WEXO_APP_RECORD names, then exits. The file
// appears whole (written beside it and renamed), so a test may wait for it to exist.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

// The descriptors open at the start, in order, but the one this listing reads through.
wexo::json::Array open_descriptors() {
  wexo::json::Array out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  std::vector<long> fds;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  for (long fd : fds) out.emplace_back(static_cast<std::int64_t>(fd));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = std::getenv("WEXO_APP_RECORD");
  if (record == nullptr) return 0;
  wexo::json::Array fds = open_descriptors();
  wexo::json::Array args;
  for (int i = 1; i < argc; ++i) args.emplace_back(wexo::unicode::lossy(argv[i]));
  std::error_code ec;
  wexo::json::Object o;
  o.insert("args", std::move(args));
  o.insert("cwd", wexo::unicode::lossy(std::filesystem::current_path(ec).string()));
  o.insert("fds", std::move(fds));
  std::string text;
  wexo::json::Writer(text).value(wexo::json::Value(std::move(o)));
  const std::string temp = std::string(record) + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return 1;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) return 1;
  return std::rename(temp.c_str(), record) == 0 ? 0 : 1;
}
