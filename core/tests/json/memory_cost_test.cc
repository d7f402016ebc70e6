// What decoded values take in memory, counted as the codecs build them: a text whose values cost
// far more than its bytes is refused once they would pass the reader's limit, and what is counted
// follows what the decoded value holds (json/footprint.h).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/compact.h"
#include "json/footprint.h"
#include "json/path_codec.h"
#include "json/record.h"

namespace mc {

// A record whose every field may be left out: `{}` is two bytes and all of it.
struct Wide {
  std::string a, b, c, d;
  std::vector<std::string> e;
  std::optional<std::string> f;
};

}  // namespace mc

namespace wexo::json {

template <>
inline constexpr auto schema<mc::Wide> =
    record<mc::Wide>("Wide", field<&mc::Wide::a>("a").defaulted(), field<&mc::Wide::b>("b").defaulted(),
                     field<&mc::Wide::c>("c").defaulted(), field<&mc::Wide::d>("d").defaulted(),
                     field<&mc::Wide::e>("e").defaulted(), field<&mc::Wide::f>("f").defaulted());

namespace {

constexpr std::size_t kLimit = std::size_t{1} << 20;

// `item` n times, separated by `sep`, between `head` and `tail`.
std::string repeated(std::string_view head, std::string_view item, std::size_t n, std::string_view tail,
                     char sep = ',') {
  std::string out(head);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += sep;
    out += item;
  }
  return out + std::string(tail);
}

// Keys that differ: "k0":0,"k1":0,...
std::string distinct_keys(std::size_t n) {
  std::string out = "{";
  for (std::size_t i = 0; i < n; ++i) out += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return out + "}";
}

// Decodes the whole text as T through a reader with `limit`: whether it did, and what the reader
// counted.
template <class T>
std::pair<Decoded<T>, std::size_t> decode(std::string_view text, std::size_t limit) {
  Reader r(text, limit);
  Decoded<T> v = Codec<T>::read(r);
  if (v) {
    if (auto end = r.end(); !end) v = decode_fail(std::move(end.error()));
  }
  return {std::move(v), r.charged()};
}

struct CheapShape {
  const char* name;
  std::string text;
  // Decodes with a limit: the error (empty when it decoded), and what was counted.
  std::function<std::pair<std::string, std::size_t>(std::string_view, std::size_t)> run;
};

template <class T>
auto runner() {
  return [](std::string_view text, std::size_t limit) {
    auto [v, charged] = decode<T>(text, limit);
    return std::make_pair(v ? std::string() : v.error().to_string(), charged);
  };
}

// Texts of about 300 KB whose values take several megabytes.
std::vector<CheapShape> cheap_shapes() {
  return {
      {"empty texts", repeated("[", R"("")", 100'000, "]"), runner<std::vector<std::string>>()},
      {"empty lists", repeated("[", "[]", 100'000, "]"), runner<std::vector<std::vector<int>>>()},
      {"records of defaults", repeated("[", "{}", 100'000, "]"), runner<std::vector<mc::Wide>>()},
      {"records in the array form", repeated("[", "[]", 100'000, "]"), runner<std::vector<mc::Wide>>()},
      {"boxed numbers", repeated("[", "1", 100'000, "]"), runner<std::vector<std::unique_ptr<int>>>()},
      {"map entries", distinct_keys(40'000), runner<std::map<std::string, int>>()},
      {"path components", repeated("\"", "a", 100'000, "\"", '/'), runner<std::filesystem::path>()},
      {"values: empty arrays", repeated("[", "[]", 100'000, "]"), runner<Value>()},
      {"values: objects of empty objects", repeated("[", R"({"":{}})", 40'000, "]"), runner<Value>()},
  };
}

TEST(DecodingMemory, CheapShapesAreRefusedOnceTheyWouldPassTheLimit) {
  for (const auto& c : cheap_shapes()) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.text.size(), kLimit / 2);
    // Unbounded, the shape takes several times the limit.
    const auto [whole_error, whole] = c.run(c.text, Reader::kNoMemoryLimit);
    EXPECT_EQ(whole_error, "");
    EXPECT_GT(whole, 2 * kLimit);
    // Bounded, it stops with the limit's error, before it has taken more.
    const auto [error, charged] = c.run(c.text, kLimit);
    EXPECT_TRUE(error.starts_with("too large to decode: it would take more than 1 MiB of memory at line 1 column "))
        << error;
    EXPECT_LE(charged, kLimit);
  }
}

TEST(DecodingMemory, TheErrorIsToldApartAndNamesTheLimitAsGiven) {
  auto big = from_str<std::vector<std::string>>(repeated("[", R"("")", 1000, "]"), 1000);
  ASSERT_FALSE(big);
  EXPECT_TRUE(is_memory_exceeded(big.error()));
  EXPECT_EQ(big.error().to_string(), "too large to decode: it would take more than 1000 bytes of memory at line 1 column 49");
  EXPECT_EQ(memory_exceeded(std::size_t{3} << 10).message, "too large to decode: it would take more than 3 KiB of memory");
  // Other failures are not it.
  EXPECT_FALSE(is_memory_exceeded(from_str<std::vector<std::string>>("[1]", 1000).error()));
  // A value within the limit decodes as without one.
  EXPECT_EQ(from_str<std::vector<std::string>>(R"(["a","b"])", 1000), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(parse(repeated("[", "[]", 10, "]"), 2000));
  EXPECT_TRUE(is_memory_exceeded(parse(repeated("[", "[]", 1000, "]"), 2000).error()));
}

// The count as built and the count of the decoded value are one accounting: neither drifts from
// the other by more than the rounding of a list's growth.
TEST(DecodingMemory, WhatIsCountedFollowsWhatTheValueHolds) {
  const std::string long_text(100, 'x');
  const auto check = [&]<class T>(std::type_identity<T>, const std::string& text) {
    SCOPED_TRACE(text.substr(0, 80));
    auto [v, charged] = decode<T>(text, Reader::kNoMemoryLimit);
    ASSERT_TRUE(v) << v.error().to_string();
    const std::size_t held = owned_bytes(*v);
    EXPECT_GE(charged, held / 2);
    EXPECT_LE(charged, 2 * held + 64);
  };
  check(std::type_identity<std::vector<std::string>>{}, repeated("[", '"' + long_text + '"', 1000, "]"));
  check(std::type_identity<std::vector<std::string>>{}, repeated("[", R"("")", 1000, "]"));
  check(std::type_identity<std::vector<mc::Wide>>{},
        repeated("[", R"({"a":")" + long_text + R"(","e":["x","y"],"f":")" + long_text + R"("})", 1000, "]"));
  check(std::type_identity<std::map<std::string, int>>{}, distinct_keys(1000));
  check(std::type_identity<std::vector<std::unique_ptr<int>>>{}, repeated("[", "7", 1000, "]"));
  check(std::type_identity<std::filesystem::path>{}, R"("/usr/local/share/a-long-component-name/x/")");
}

#if defined(__SANITIZE_ADDRESS__)
#define WEXO_MEMORY_COST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEXO_MEMORY_COST_ASAN 1
#endif
#endif

// Under AddressSanitizer the process's size says little (freed memory is held back for a while),
// so the peak is measured only in ordinary builds.
#ifndef WEXO_MEMORY_COST_ASAN
// The process's peak resident size, in bytes, since it was last reset.
std::size_t peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) << 10;
  return 0;
}

// Decodes the text as T without a limit in a child process: what the reader counted, and how far
// the child's resident size rose above what it held before (the text included) while decoding.
template <class T>
std::pair<std::size_t, std::size_t> counted_and_peak(const std::string& text) {
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const std::size_t before = peak_resident();
    std::size_t out[2] = {0, 0};
    {
      auto [v, charged] = decode<T>(text, Reader::kNoMemoryLimit);
      out[0] = v ? charged : 0;
      out[1] = peak_resident() - before;
    }
    (void)!::write(fds[1], out, sizeof out);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::size_t got[2] = {0, 0};
  const bool read = ::read(fds[0], got, sizeof got) == static_cast<ssize_t>(sizeof got);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return {got[0], got[1]};
}

// The count holds the peak while a value is built, not only what it holds once built: buffers
// that grow and move are counted as they do, or a text within the limit takes several times it.
TEST(DecodingMemory, ThePeakWhileDecodingStaysWithinWhatIsCounted) {
  struct Shape {
    const char* name;
    std::string text;
    std::function<std::pair<std::size_t, std::size_t>(const std::string&)> run;
  };
  const std::vector<Shape> shapes = {
      // 16 MB of numbers whose compact text is 18 bytes each.
      {"a compact value of numbers", repeated("[", "1e15", 3'200'000, "]"), counted_and_peak<CompactValue>},
      // 2 MB of a path of a million components.
      {"a path of many components", repeated("\"", "a", 1'000'000, "\"", '/'),
       counted_and_peak<std::filesystem::path>},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const auto [counted, peak] = shape.run(shape.text);
    ASSERT_GT(counted, 0u) << "it did not decode";
    // Room for the allocator's own ways and the test's pages.
    EXPECT_LE(peak, counted + (std::size_t{8} << 20)) << "counted " << counted;
  }
}
#endif

}  // namespace
}  // namespace wexo::json
