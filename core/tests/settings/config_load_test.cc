// Loading the settings from the configuration directory: outcomes, quarantine, repaired values,
// the saved hosts of "servers.json" and their move out of an older settings file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/debug.h"
#include "base/log.h"
#include "settings/atomic_write.h"
#include "settings/config.h"
#include "settings/config_dir.h"
#include "settings_support.h"

namespace wexo::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::ScopedEnv;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

// A well-formed UUID shared by the tests: `kProfile` carries it as its id, and the usage records
// take it as a key, so a record and its host match.
const std::string kId = "6f1c1b0e-3a1d-4c8e-9a53-2b7f0c7d9e41";

// `item` n times, separated by commas, between `head` and `tail`.
std::string repeated(std::string_view head, std::string_view item, std::size_t n, std::string_view tail) {
  std::string out(head);
  // One comma is counted for each item, one more than is written when `n` is not zero: "[", "1"
  // three times and "]" reserve 1 + 3 * 2 + 1 = 8 bytes for the 7 of "[1,1,1]". The texts built
  // here reach 15 MB, so growing step by step would copy a lot.
  out.reserve(head.size() + n * (item.size() + 1) + tail.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The comma goes before each item but the first, so no trailing comma makes the JSON invalid,
    // and `n` of zero gives just the head and the tail.
    if (i > 0) out += ',';
    out += item;
  }
  return out.append(tail);
}

// Gives each test a directory of its own and points the load at it through the environment. The
// members depend on their order: `dir` has to exist before `env` and the two paths are made from
// it, and it is destroyed after them.
class Load : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv env{"WEXO_CONFIG_DIR", dir.path().string()};
  std::filesystem::path config_path = dir / "config.json";
  std::filesystem::path servers_path = dir / "servers.json";
  // Records of several loads in one test add up here until `clear()`, so a test that counts
  // messages per case has to clear it between cases.
  log::Capture cap;

  // Files in the directory besides the two settings files.
  std::vector<std::string> others() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      auto n = e.path().filename().string();
      // A quarantined copy such as "config.json.corrupt" passes this filter, as would a temporary
      // file left behind by a write. An empty result therefore shows that the load left nothing
      // extra.
      if (n != "config.json" && n != "servers.json") out.push_back(n);
    }
    // The order in which a directory is iterated is unspecified; sorting lets callers compare with
    // a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A plain test and not one of the fixture, which would set WEXO_CONFIG_DIR. With HOME unset as
// well, the load has no directory to go by, and that counts as missing files, without a warning.
TEST(LoadWithoutDirectory, GivesDefaultsAndTouchesNothing) {
  ScopedEnv a("WEXO_CONFIG_DIR", std::nullopt);
  ScopedEnv b("HOME", std::nullopt);
  log::Capture cap;
  auto [config, outcome] = Config::load_with_outcome();
  EXPECT_EQ(outcome, LoadOutcome::Missing);
  EXPECT_EQ(config, Config{});
  EXPECT_THAT(cap.records(), IsEmpty());
}

TEST_F(Load, MissingFilesGiveDefaults) {
  auto [config, outcome] = Config::load_with_outcome();
  EXPECT_EQ(outcome, LoadOutcome::Missing);
  EXPECT_EQ(config, Config{});
  EXPECT_THAT(cap.records(), IsEmpty());
  // A load that finds nothing does not write the defaults out either.
  EXPECT_FALSE(std::filesystem::exists(config_path));
  EXPECT_FALSE(std::filesystem::exists(servers_path));
}

// Files that were read but do not decode are kept aside byte for byte and give the defaults.
TEST_F(Load, UndecodableSettingsAreQuarantined) {
  // In order: nothing at all, only a byte order mark, a text cut short, a wrong top-level type, a
  // wrong value type, a repeated key, a second document after the first, and nesting 200 deep. The
  // last text has 18 + 2,999,999 + 2 = 3,000,019 bytes, well within the size bound of a settings
  // file, so it is read and then refused by the decoder, which makes it corrupt and not
  // unreadable.
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF",
      "{\"theme\": ",
      "\"just a string\"",
      "{\"font_size\": \"big\", \"env\": {\"TOKEN\": \"s3cret\"}}",
      "{\"theme\": \"a\", \"theme\": \"b\"}",
      "{} {}",
      std::string(200, '['),
      // Three bytes a whole profile: past what decoding may take long before the end.
      repeated(R"({"ssh_profiles": [)", "{}", 1'000'000, "]}"),
  };
  for (const auto& bytes : cases) {
    // Starting from an empty directory makes sure that the copy compared below comes from this
    // case and not from the one before.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    write_file(config_path, bytes);
    cap.clear();
    auto [config, outcome] = Config::load_with_outcome();
    EXPECT_EQ(outcome, LoadOutcome::Corrupt) << bytes;
    // The whole record is compared, so no value decoded before the error may leak into the result.
    // Only the flag differs from the defaults: it keeps a later save from replacing a file the
    // user may still want to mend.
    Config want;
    want.config_writes_suppressed = true;
    EXPECT_EQ(config, want) << bytes;
    EXPECT_EQ(slurp(dir / "config.json.corrupt"), bytes);
    // The quarantine is a copy; the original stays where it was.
    EXPECT_EQ(slurp(config_path), bytes);
    auto warns = cap.messages(log::Level::Warn);
    // Both warnings are indexed below, so a wrong count has to end the test here. The parse
    // failure comes first, then the place of the copy.
    ASSERT_EQ(warns.size(), 2u) << bytes;
    EXPECT_THAT(warns[0], StartsWith("failed to parse config at " + config_path.string() + ": "));
    EXPECT_THAT(warns[0], HasSubstr(" at line "));
    EXPECT_THAT(warns[0], HasSubstr("; keeping it aside and using defaults"));
    EXPECT_EQ(warns[1], "the previous contents were kept at " + (dir / "config.json.corrupt").string());
  }
}

TEST_F(Load, SameCorruptFileIsKeptOnce) {
  write_file(config_path, "{oops");
  Config::load_with_outcome();
  // The first load leaves the corrupt file in place, so this one meets the same bytes again and
  // must not add a second copy.
  Config::load_with_outcome();
  EXPECT_THAT(others(), ElementsAre("config.json.corrupt"));
}

TEST_F(Load, UnreadableSettingsAreNotQuarantined) {
  // The byte 0xFF occurs nowhere in valid UTF-8, so the text is refused before any JSON is parsed.
  // That makes the outcome unreadable and not corrupt, and no copy is kept.
  write_file(config_path, "{\"theme\": \"\xff\"}");
  auto [config, outcome] = Config::load_with_outcome();
  EXPECT_EQ(outcome, LoadOutcome::Unreadable);
  EXPECT_TRUE(config.config_writes_suppressed);
  EXPECT_EQ(config.theme, "light");
  EXPECT_THAT(others(), IsEmpty());
  EXPECT_THAT(cap.messages(log::Level::Warn),
              ElementsAre("failed to read config at " + config_path.string() +
                          ": stream did not contain valid UTF-8; using defaults, writes suppressed"));

  // A directory of that name exists but cannot be read as a file, which differs from a missing
  // file: the outcome must not be `Missing`.
  std::filesystem::remove(config_path);
  std::filesystem::create_directory(config_path);
  EXPECT_EQ(Config::load_with_outcome().second, LoadOutcome::Unreadable);
}

// A settings file is opened without waiting on it and read only when it is a regular file within
// the bound: anything else counts as unreadable, so it is neither quarantined nor replaced.
TEST_F(Load, OnlyARegularFileWithinTheBoundIsRead) {
  // Nothing opens the other end of the pipe, so a load that opened it in the ordinary blocking way
  // would hang the test here.
  const auto fifo = [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const auto oversized = [](const std::filesystem::path& p) {
    write_file(p, "");
    // Growing the file by its size alone avoids writing 16 MiB. One byte past the limit,
    // 16,777,217 in all, is the smallest size that must be refused.
    std::filesystem::resize_file(p, kSettingsFileLimit + 1);
  };
  const struct {
    bool settings;  // else the saved hosts
    std::function<void(const std::filesystem::path&)> make;
    std::string why;
  } cases[] = {
      {true, fifo, "not a regular file"},
      {true, oversized, "larger than the 16777216-byte limit"},
      {false, fifo, "not a regular file"},
      {false, oversized, "larger than the 16777216-byte limit"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path& path = c.settings ? config_path : servers_path;
    c.make(path);
    auto [config, outcome] = Config::load_with_outcome();
    // The outcome speaks of "config.json" alone. In the last two cases that file does not exist,
    // so the outcome is `Missing` although the saved hosts could not be read.
    EXPECT_EQ(outcome, c.settings ? LoadOutcome::Unreadable : LoadOutcome::Missing) << path << " " << c.why;
    // Each file has a flag of its own, so trouble with one does not stop writes to the other.
    EXPECT_EQ(config.config_writes_suppressed, c.settings);
    EXPECT_EQ(config.servers_writes_suppressed, !c.settings);
    EXPECT_THAT(others(), IsEmpty());
    EXPECT_THAT(cap.messages(log::Level::Warn),
                ElementsAre(c.settings ? "failed to read config at " + path.string() + ": " + c.why +
                                             "; using defaults, writes suppressed"
                                       : "failed to read " + path.string() + ": " + c.why +
                                             "; saved SSH hosts unavailable, writes suppressed"));
    // The next case needs the name free: writing the oversized file through a FIFO left here would
    // block, and the saved-hosts cases expect no settings file.
    std::filesystem::remove(path);
    cap.clear();
  }
}

// A program that keeps no log gathers the warnings and errors of its load, in order, as the log
// gets them; not the information, and not what another thread logs meanwhile.
TEST_F(Load, AProgramWithoutALogGathersTheWarningsOfItsLoad) {
  // The invalid tag and the unknown cursor style give the two messages that are gathered; dropping
  // the empty host list gives the information line that is not.
  write_file(config_path, R"({"font_features": {"bad tag": 1}, "ssh_profiles": [], "cursor_style": "blink"})");
  std::vector<std::string> gathered;
  {
    // Gathering lasts as long as this object, hence the inner scope: the call at the end of the
    // test runs after it is gone.
    GatheredWarnings warnings;
    Config::load_with_outcome();
    // Joined at once, so the message is surely logged while `warnings` still gathers on this
    // thread.
    std::thread([] { config_log(log::Level::Warn, "from another thread"); }).join();
    gathered = warnings.take().kept;
  }
  std::vector<std::string> logged;
  // The capture holds the records of both threads, so the other thread's message is left out
  // before the two lists are compared.
  for (const log::Record& r : cap.records())
    if ((r.level == log::Level::Error || r.level == log::Level::Warn) && r.message != "from another thread")
      logged.push_back(r.message);
  // Without this count, two empty lists would pass as equal.
  EXPECT_EQ(gathered.size(), 2u);
  EXPECT_EQ(gathered, logged);
  EXPECT_THAT(cap.messages(log::Level::Info), ElementsAre(StartsWith("moved SSH hosts")));
  config_log(log::Level::Warn, "after");  // nothing gathers it, and nothing fails
}

// A file can give a warning for each of its entries: what is gathered of them is bounded in count
// and in size, and the rest is counted.
TEST_F(Load, TheGatheredWarningsAreBoundedAndTheRestCounted) {
  std::string features;
  // The leading number makes each key distinct, and its length makes it no valid tag, so each of
  // the 1,000 entries gives one message. The text comes to about 5 MB, within what a load reads.
  for (int i = 0; i < 1'000; ++i) features += (i ? ",\"" : "\"") + std::to_string(i) + std::string(5000, 'x') + "\":1";
  write_file(config_path, "{\"font_features\": {" + features + "}}");
  GatheredWarnings warnings;
  Config::load_with_outcome();
  const auto taken = warnings.take();
  ASSERT_EQ(taken.kept.size(), GatheredWarnings::kKept);
  // Kept and counted messages add up to 1,000, so none is lost without trace.
  EXPECT_EQ(taken.more, 1'000 - GatheredWarnings::kKept);
  for (const std::string& w : taken.kept) EXPECT_LE(w.size(), kQuoteLimit + 4);
  // The kept text has been shortened and cannot equal the full message. Passing both through
  // `quote_line` brings them to the same shortened form, which also shows that the first message
  // is the first one kept.
  EXPECT_EQ(quote_line(taken.kept[0]), quote_line("Incorrect font feature tag: 0" + std::string(5000, 'x')));
  // Taking the messages empties the store.
  EXPECT_TRUE(warnings.take().kept.empty());
}

TEST_F(Load, PermissionDeniedIsUnreadable) {
  // Root reads any file, so the load runs in a child that has dropped to an unprivileged user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  // Mode 0600 shuts the child out of both files once it is another user, while 0755 on the
  // directory still lets it find them. The failure is thus one of reading the files, not of
  // reaching them.
  write_file(config_path, "{}");
  ::chmod(config_path.c_str(), 0600);
  write_file(servers_path, "{}");
  ::chmod(servers_path.c_str(), 0600);
  ::chmod(dir.path().c_str(), 0755);
  // Expectations that fail in the child would not reach this process, so the child sends its
  // result through a pipe for the parent to check.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  // The child leaves through `_exit` on every path, so it neither runs the fixture's destructors,
  // which would act on the parent's directory, nor goes on to the remaining tests.
  if (pid == 0) {
    ::close(fds[0]);
    // The group has to go first: once the user is no longer root, the process may not change its
    // group. Exit code 2 marks a failure here.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    auto [config, outcome] = Config::load_with_outcome();
    // One digit for the outcome, then a letter for each flag that is set: an outcome of value 2
    // with both flags would be sent as "2cs". The digit holds only while the outcomes stay below
    // ten.
    char out[3] = {static_cast<char>('0' + static_cast<int>(outcome)), config.config_writes_suppressed ? 'c' : '-',
                   config.servers_writes_suppressed ? 's' : '-'};
    ssize_t n = ::write(fds[1], out, sizeof out);
    ::_exit(n == 3 ? 0 : 3);
  }
  ::close(fds[1]);
  // Three bytes are read into four, so the last stays zero and ends the string built from it
  // below.
  char got[4] = {};
  // The parent has closed its own writing end, so a child that ends without writing gives end of
  // file here instead of a read that waits forever.
  ASSERT_EQ(::read(fds[0], got, 3), 3);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit code of 2 means that the user could not be changed, 3 that the result was not written
  // whole.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::string(got), std::string(1, '0' + static_cast<int>(LoadOutcome::Unreadable)) + "cs");
  EXPECT_THAT(others(), IsEmpty());
}

TEST_F(Load, DecodedFilesAreLoaded) {
  // An empty array is the array form with every field left out. A byte order mark is accepted
  // before a document, unlike the mark alone, which counts as corrupt.
  for (const char* text : {"{}", "[]", "\xEF\xBB\xBF {\"theme\": \"dark\"} \n"}) {
    write_file(config_path, text);
    auto [config, outcome] = Config::load_with_outcome();
    EXPECT_EQ(outcome, LoadOutcome::Loaded) << text;
    EXPECT_FALSE(config.config_writes_suppressed);
    // Decoding leaves an absent `link_file_open` unset; the load then fills it in, with `Internal`
    // when no command is given.
    EXPECT_EQ(config.link_file_open, LinkFileOpen::Internal);
  }
  // The last text of the loop is still on disk, so this shows that the value after the byte order
  // mark was really read.
  EXPECT_EQ(Config::load_with_outcome().first.theme, "dark");
  EXPECT_THAT(others(), IsEmpty());
}

// A value out of range is no decoding error: the outcome stays `Loaded`. For texts, blank ones
// count as absent, even when the blank is the ideographic space U+3000, the proxy is trimmed, and
// an unknown or differently cased language becomes "en". A command given without `link_file_open`
// selects `Command`, while an explicit choice wins over it.
TEST_F(Load, OutOfRangeValuesAreRepaired) {
  struct Case {
    const char* text;
    std::function<bool(const Config&)> check;
  };
  // A font size of zero becomes the default of 15, and a positive one outside the range becomes
  // the nearer bound: 300 gives 256, and 1e-40, tiny but above zero, gives 4. 1e39 is beyond what
  // a float holds, so it gives the default, or no value for `window_opacity`. Not every key treats
  // zero alike: the opacity and the notification threshold move it up to their lower bounds, 0.2
  // and 1.
  const Case cases[] = {
      {R"({"font_size": 0})", [](const Config& c) { return c.font_size == 15.0f; }},
      {R"({"font_size": 300})", [](const Config& c) { return c.font_size == 256.0f; }},
      {R"({"font_size": 1e39})", [](const Config& c) { return c.font_size == 15.0f; }},
      {R"({"font_size": 1e-40})", [](const Config& c) { return c.font_size == 4.0f; }},
      {R"({"line_height": -1, "document_ratio": 0.9})",
       [](const Config& c) { return c.line_height == 1.4f && c.document_ratio == 0.8f; }},
      {R"({"ui_font_size": -3})", [](const Config& c) { return c.ui_font_size == 16.0f; }},
      {R"({"ui_font_size": 30})", [](const Config& c) { return c.ui_font_size == 24.0f; }},
      {R"({"scrollback_limit": 5})", [](const Config& c) { return c.scrollback_limit == 100u; }},
      {R"({"scrollback_limit": 10000000})", [](const Config& c) { return c.scrollback_limit == 100000u; }},
      {R"({"notify_threshold_secs": 0})", [](const Config& c) { return c.notify_threshold_secs == 1u; }},
      {R"({"notify_threshold_secs": 86400})", [](const Config& c) { return c.notify_threshold_secs == 3600u; }},
      {R"({"window_opacity": 0})", [](const Config& c) { return c.window_opacity == 0.2f; }},
      {R"({"window_opacity": 1e39})", [](const Config& c) { return !c.window_opacity; }},
      {R"({"window_opacity": null})", [](const Config& c) { return !c.window_opacity; }},
      {R"({"sidebar_width": 50, "right_panel_width": 0, "mouse_scroll_multiplier": 20})",
       [](const Config& c) {
         // Three repairs in one file: 50 rises to the lower bound, 0 falls back to the default,
         // and 20 drops to the upper bound.
         return c.sidebar_width == 100.0f && c.right_panel_width == 280.0f && c.mouse_scroll_multiplier == 10.0f;
       }},
      {R"({"link_file_command": "  "})",
       [](const Config& c) { return !c.link_file_command && c.link_file_open == LinkFileOpen::Internal; }},
      {R"({"link_file_command": "code"})",
       [](const Config& c) { return c.link_file_command == "code" && c.link_file_open == LinkFileOpen::Command; }},
      {R"({"link_file_command": "code", "link_file_open": "system"})",
       [](const Config& c) { return c.link_file_open == LinkFileOpen::System; }},
      {R"({"ui_font_family": "\u3000"})", [](const Config& c) { return !c.ui_font_family; }},
      {R"({"http_proxy": " http://p:3128\n"})", [](const Config& c) { return c.http_proxy == "http://p:3128"; }},
      {R"({"http_proxy": " "})", [](const Config& c) { return !c.http_proxy; }},
      {R"({"gui_language": "fr"})", [](const Config& c) { return c.gui_language == "en"; }},
      {R"({"gui_language": "zh-cn"})", [](const Config& c) { return c.gui_language == "en"; }},
      {R"({"gui_language": "ja-JP"})", [](const Config& c) { return c.gui_language == "ja-JP"; }},
  };
  for (const auto& c : cases) {
    write_file(config_path, c.text);
    auto [config, outcome] = Config::load_with_outcome();
    EXPECT_EQ(outcome, LoadOutcome::Loaded) << c.text;
    EXPECT_TRUE(c.check(config)) << c.text;
  }
  EXPECT_EQ(slurp(config_path), R"({"gui_language": "ja-JP"})");  // repairs are not written back
}

// Built from `kId`, which has to be defined above it: constants of one source file that need
// initialising at start-up are initialised in the order of their definitions.
const std::string kProfile = R"({"id": ")" + kId + R"(", "host": "from-servers"})";

TEST_F(Load, SavedHostsComeFromServersFile) {
  // Both files name a host, so the result shows which one wins.
  write_file(config_path, R"({"ssh_profiles": [{"host": "from-config"}]})");
  write_file(servers_path, R"({"ssh_profiles": [)" + kProfile + R"(], "ssh_profile_frecency": {")" + kId +
                               R"(": [2, 3]}})");
  const std::string before = slurp(config_path);
  auto [config, outcome] = Config::load_with_outcome();
  EXPECT_EQ(outcome, LoadOutcome::Loaded);
  ASSERT_EQ(config.ssh_profiles.size(), 1u);
  EXPECT_EQ(config.ssh_profiles[0].host, "from-servers");
  EXPECT_EQ(config.ssh_profile_frecency.size(), 1u);
  // Hosts are moved only when there is no saved-hosts file yet; here the settings file keeps its
  // old list, unused.
  EXPECT_EQ(slurp(config_path), before);

  // The saved hosts do not depend on the settings file: without it the outcome is `Missing`, yet
  // they are still loaded.
  std::filesystem::remove(config_path);
  auto missing = Config::load_with_outcome();
  EXPECT_EQ(missing.second, LoadOutcome::Missing);
  EXPECT_EQ(missing.first.ssh_profiles.size(), 1u);
  EXPECT_THAT(cap.records(), IsEmpty());
}

TEST_F(Load, UndecodableServersFileIsQuarantinedAndSettingsHostsKept) {
  // Besides empty and mistyped texts there are two array forms that do not fit: one with a third
  // element, and one whose first element is a host where the list of hosts belongs. The last text
  // has 15,000,019 bytes, still under the limit of 16,777,216, so it is read and refused in
  // decoding, not for its size.
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF",
      R"({"ssh_profile_frecency": {"nope": {}}})",
      R"({"ssh_profiles": {}})",
      R"([[], {}, "extra"])",
      "[{\"host\": \"x\"}]",
      repeated(R"({"ssh_profiles": [)", "{}", 5'000'000, "]}"),
  };
  for (const auto& bad : cases) {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    write_file(config_path, R"({"ssh_profiles": [{"host": "from-config"}]})");
    write_file(servers_path, bad);
    cap.clear();
    auto [config, outcome] = Config::load_with_outcome();
    EXPECT_EQ(outcome, LoadOutcome::Loaded) << bad;
    EXPECT_TRUE(config.servers_writes_suppressed) << bad;
    EXPECT_FALSE(config.config_writes_suppressed);
    // With the saved-hosts file unusable, the list in the settings file serves instead. The
    // suppressed writes keep that older list from replacing the damaged file.
    ASSERT_EQ(config.ssh_profiles.size(), 1u) << bad;
    EXPECT_EQ(config.ssh_profiles[0].host, "from-config");
    EXPECT_EQ(slurp(dir / "servers.json.corrupt"), bad);
    EXPECT_EQ(slurp(servers_path), bad);
    auto warns = cap.messages(log::Level::Warn);
    ASSERT_EQ(warns.size(), 2u) << bad;
    EXPECT_THAT(warns[0], StartsWith("failed to parse " + servers_path.string() + ": "));
    EXPECT_THAT(warns[0], HasSubstr("; keeping it aside, writes suppressed"));
  }
}

TEST_F(Load, ServersFileInArrayFormAndUnreadableOne) {
  // The outer array is the record and its first element the list of hosts; the usage records,
  // second in order, may be left out.
  write_file(servers_path, "[[" + kProfile + "]]");
  EXPECT_EQ(Config::load_with_outcome().first.ssh_profiles.at(0).host, "from-servers");

  // The byte 0xC0 is never valid in UTF-8, so this file counts as unreadable and no copy is kept.
  // The capture is not cleared before it, so the single warning below also shows that the array
  // form gave none.
  write_file(servers_path, "\xEF\xBB\xBF{\"ssh_profiles\": [\"\xC0\"]}");
  Config config = Config::load_with_outcome().first;
  EXPECT_TRUE(config.servers_writes_suppressed);
  EXPECT_THAT(others(), IsEmpty());
  EXPECT_THAT(cap.messages(log::Level::Warn),
              ElementsAre("failed to read " + servers_path.string() +
                          ": stream did not contain valid UTF-8; saved SSH hosts unavailable, writes suppressed"));
}

TEST_F(Load, HostsMoveOutOfAnOlderSettingsFile) {
  // The other keys stand on both sides of the hosts and one of them is nested, to show that the
  // rewrite keeps them. The mode set next differs from the 0600 of a new saved-hosts file, so the
  // two cannot be mistaken for each other.
  write_file(config_path, R"({"a": 1, "ssh_profiles": [)" + kProfile + R"(], "b": {"x": [true]}, "c": "s"})");
  ::chmod(config_path.c_str(), 0640);
  auto [config, outcome] = Config::load_with_outcome();
  EXPECT_EQ(outcome, LoadOutcome::Loaded);
  ASSERT_EQ(config.ssh_profiles.size(), 1u);
  auto servers = decode_servers(slurp(servers_path));
  ASSERT_TRUE(servers);
  EXPECT_EQ(servers->ssh_profiles, config.ssh_profiles);
  EXPECT_EQ(testing::mode_bits(servers_path), 0600u);
  // The last key takes the place of the removed one, so a, ssh_profiles, b, c becomes a, c, b. The
  // rest is written anew, indented by two spaces a level.
  EXPECT_EQ(slurp(config_path), "{\n  \"a\": 1,\n  \"c\": \"s\",\n  \"b\": {\n    \"x\": [\n      true\n    ]\n  }\n}");
  EXPECT_EQ(testing::mode_bits(config_path), 0640u);
  EXPECT_THAT(cap.messages(log::Level::Info), ElementsAre("moved SSH hosts from config.json to " + servers_path.string()));
  EXPECT_THAT(cap.messages(log::Level::Warn), IsEmpty());
}

TEST_F(Load, MovedHostsKeepTheIdsDrawnForThem) {
  // The profile has no id, so the load draws one. It has to be saved with the host, or a later
  // load would draw another and anything stored under the first would no longer match.
  write_file(config_path, R"({"ssh_profiles": [{"host": "no-id"}], "ssh_profile_frecency": {")" + kId +
                              R"(": {"count": 4}}})");
  Config config = Config::load_with_outcome().first;
  auto servers = decode_servers(slurp(servers_path));
  ASSERT_TRUE(servers);
  EXPECT_EQ(servers->ssh_profiles, config.ssh_profiles);
  EXPECT_EQ(servers->ssh_profile_frecency, config.ssh_profile_frecency);
  // Both saved-host keys are gone, and an object left empty is written without line breaks.
  EXPECT_EQ(slurp(config_path), "{}");
  // The next load takes the hosts, ids included, from the saved-hosts file.
  EXPECT_EQ(Config::load_with_outcome().first.ssh_profiles, config.ssh_profiles);
}

TEST_F(Load, UsageRecordsAloneAreMoved) {
  // There is no host list here, and the usage record is in its array form; the key alone is enough
  // to set off the move.
  write_file(config_path, R"({"theme": "x", "ssh_profile_frecency": {")" + kId + R"(": [1, 2]}})");
  Config::load_with_outcome();
  EXPECT_EQ(decode_servers(slurp(servers_path))->ssh_profile_frecency.size(), 1u);
  EXPECT_EQ(slurp(config_path), "{\n  \"theme\": \"x\"\n}");
}

// In the array form the first two elements stand for the saved-host keys; a longer array is no
// view of them, so nothing moves.
TEST_F(Load, LongerArrayFormMovesNothing) {
  // Read as settings, the first element is the font family and the second the empty list of
  // fallbacks.
  const std::string text = R"(["Fira", [], null])";
  write_file(config_path, text);
  auto [config, outcome] = Config::load_with_outcome();
  EXPECT_EQ(outcome, LoadOutcome::Loaded);
  EXPECT_EQ(config.font_family, "Fira");
  EXPECT_EQ(slurp(config_path), text);
  EXPECT_FALSE(std::filesystem::exists(servers_path));
  EXPECT_THAT(cap.records(), IsEmpty());
}

TEST_F(Load, EmptyHostListIsDroppedWithoutCreatingServersFile) {
  write_file(config_path, R"({"ssh_profiles": [], "theme": "x"})");
  Config::load_with_outcome();
  EXPECT_FALSE(std::filesystem::exists(servers_path));
  EXPECT_EQ(slurp(config_path), "{\n  \"theme\": \"x\"\n}");
  // Dropping the key is still reported, although no host was moved.
  EXPECT_EQ(cap.messages(log::Level::Info).size(), 1u);
}

TEST_F(Load, NullHostsAreNotMoved) {
  // Null decodes as no hosts, but unlike an empty list it leaves the file as it is.
  const std::string text = R"({"ssh_profiles": null})";
  write_file(config_path, text);
  Config::load_with_outcome();
  EXPECT_EQ(slurp(config_path), text);
  EXPECT_FALSE(std::filesystem::exists(servers_path));
  EXPECT_THAT(cap.records(), IsEmpty());
}

TEST_F(Load, FailedMoveLeavesSettingsFileAlone) {
  const std::string text = R"({"ssh_profiles": [)" + kProfile + "]}";
  write_file(config_path, text);
  // The link points into a directory that does not exist. Reading through it finds no file, so the
  // move is tried, and writing through it then fails.
  std::filesystem::create_symlink("missing-dir/servers.json", servers_path);
  auto [config, outcome] = Config::load_with_outcome();
  // The failed move costs nothing in memory: the load still gives the host.
  EXPECT_EQ(config.ssh_profiles.size(), 1u);
  EXPECT_EQ(slurp(config_path), text);
  auto warns = cap.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_THAT(warns[0], StartsWith("could not move SSH hosts to " + servers_path.string() + ": "));
  EXPECT_THAT(warns[0], HasSubstr("; leaving them in config.json"));
}

// The hosts are saved before the settings file is rewritten: when only the rewrite fails, both
// files hold them and the settings file is left as it was.
TEST_F(Load, FailedRewriteKeepsSettingsFileWhole) {
  const std::string text = R"({"ssh_profiles": [)" + kProfile + "]}";
  write_file(config_path, text);
  // Static, because the hook is a plain function pointer and a lambda that captures cannot become
  // one. It is set to zero separately so that a repeated run of the test counts afresh.
  static int flushes;
  flushes = 0;
  set_sync_fn_for_testing([](int fd) {
    // The first flush belongs to the saved-hosts file and the second to the settings file, so
    // failing the second breaks the rewrite alone.
    if (++flushes == 2) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  });
  auto [config, outcome] = Config::load_with_outcome();
  // Put back before the checks, so that later tests flush normally.
  set_sync_fn_for_testing(nullptr);
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(slurp(config_path), text);
  EXPECT_EQ(decode_servers(slurp(servers_path))->ssh_profiles, config.ssh_profiles);
  auto warns = cap.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_THAT(warns[0], StartsWith("moved SSH hosts to " + servers_path.string() + ", but could not rewrite config.json: "));
  // The move is only half done, so it is not reported as finished.
  EXPECT_THAT(cap.messages(log::Level::Info), IsEmpty());
}

// Nothing is written that the next load would refuse: hosts that would make a saved-hosts file
// larger than a load reads stay in the settings file, and a settings file whose indented form
// would outgrow it keeps its old text.
TEST_F(Load, AFileTheNextLoadWouldRefuseIsNotWritten) {
  // 30,000 profiles of defaults decode within the bound, and each is written with all its keys.
  const std::string hosts = repeated(R"({"ssh_profiles": [)", "{}", 30'000, "]}");
  // The text itself has only 90,019 bytes. Written out with all keys, the profiles pass 16,777,216
  // bytes as soon as each takes more than 559.
  write_file(config_path, hosts);
  auto [config, outcome] = Config::load_with_outcome();
  EXPECT_EQ(outcome, LoadOutcome::Loaded);
  // All hosts are in use for this run even though they could not be moved.
  EXPECT_EQ(config.ssh_profiles.size(), 30'000u);
  EXPECT_FALSE(std::filesystem::exists(servers_path));
  EXPECT_EQ(slurp(config_path), hosts);
  auto warns = cap.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_THAT(warns[0], StartsWith("could not move SSH hosts to " + servers_path.string() + ": " +
                                   servers_path.string() + " would hold "));
  EXPECT_THAT(warns[0], HasSubstr(" bytes, more than the 16 MiB that loading it reads; leaving them in config.json"));

  // Two megabytes of ones ten lists deep: indented, each takes a line of its own.
  cap.clear();
  std::filesystem::remove(config_path);
  // Nine brackets and the one from `repeated` make ten lists inside the object, so each number
  // stands eleven levels deep. Indented, it takes 22 spaces, the digit, a comma and a line break,
  // 25 bytes, which makes 25 MB of a text of 2 MB.
  const std::string deep = R"({"ssh_profiles": [{"host": "h"}], "x": )" + std::string(9, '[') +
                           repeated("[", "1", 1'000'000, "]") + std::string(9, ']') + "}";
  write_file(config_path, deep);
  config = Config::load_with_outcome().first;
  // The hosts were saved before the rewrite was refused, so both files now hold them.
  EXPECT_EQ(slurp(config_path), deep);
  EXPECT_EQ(decode_servers(slurp(servers_path))->ssh_profiles, config.ssh_profiles);
  warns = cap.messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_THAT(warns[0], StartsWith("moved SSH hosts to " + servers_path.string() + ", but could not rewrite config.json: " +
                                   config_path.string() + " would hold "));
  // Both files left behind can be read again, which is what refusing the oversized writes is for.
  EXPECT_EQ(Config::load_with_outcome().second, LoadOutcome::Loaded);
}

}  // namespace
}  // namespace wexo::settings
