#pragma once
// Files for the targets that read from disk: a scratch directory under /tmp made once per
// process and removed when it ends, and writing a file there.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"

namespace wexo::fuzz {

inline void put_file(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot write " + path, __FILE__, __LINE__);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("cannot write " + path, __FILE__, __LINE__);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// A new directory /tmp/wexo-fuzz-<label>-XXXXXX, removed at exit. Made once per process: call it
// from the initializer of a function-local static.
inline std::string make_scratch_dir(std::string_view label) {
  std::string tmpl = "/tmp/wexo-fuzz-" + std::string(label) + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) fail("cannot make a scratch directory", __FILE__, __LINE__);
  // On the heap: the exit handler runs after function-local statics are destroyed.
  static std::vector<std::string>* const made = [] {
    auto* dirs = new std::vector<std::string>;
    std::atexit([] {
      for (const std::string& d : *made) std::filesystem::remove_all(d);
    });
    return dirs;
  }();
  made->push_back(tmpl);
  return tmpl;
}

}  // namespace wexo::fuzz
