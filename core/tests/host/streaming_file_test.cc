// Every reader of a file that outside content places gives up at once on a regular file whose
// read would wait (a stream that calls itself a file, as /proc/kmsg and a trace pipe do), where
// each used to wait for the kernel's next message for ever: the settings, the host's reads, the
// rules a search walks by, the agents' session files and the system's list of shells.
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "history/history_support.h"
#include "host/history/history.h"
#include "host/local_host.h"
#include "settings/config.h"
#include "settings/config_dir.h"
#include "settings/shells.h"

namespace wexo::host {
namespace {

using testing::put;
using testing::put_at;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(StreamingFile, EveryReaderGivesUpWithoutWaiting) {
  const std::optional<std::string>& stream = testing::stalling_file();
  if (!stream) GTEST_SKIP() << "no file whose read waits here: that takes root and a tracing file system";
  const auto link = [&](const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(*stream, path);
  };
  const struct {
    std::string name;
    std::function<void(const TempDir&)> make;
    std::function<bool(const TempDir&)> read;  // in a child of its own, which may change what it likes
  } cases[] = {
      {"the settings and the saved hosts",
       [&](const TempDir& t) {
         link(t / "config.json");
         link(t / "servers.json");
       },
       [](const TempDir& t) {
         settings::set_config_dir_override(t.str());
         const auto [config, outcome] = settings::Config::load_with_outcome();
         return outcome == settings::LoadOutcome::Unreadable && config.config_writes_suppressed &&
                config.servers_writes_suppressed;
       }},
      {"a file the host reads", [&](const TempDir& t) { link(t / "file"); },
       [](const TempDir& t) {
         auto read = LocalHost().read_file(t / "file", 1 << 20);
         return !read && read.error().kind() == ErrorKind::WouldBlock;
       }},
      {"the rules of a content search",
       [&](const TempDir& t) {
         link(t / ".gitignore");
         put(t / "a.txt", "needle\n");
       },
       [](const TempDir& t) {
         auto found = LocalHost().search_content({t.str()}, {"needle", false, false, false, false}, {100, 10, 100, 1 << 20, 60'000});
         return found && found->hits.size() == 1;
       }},
      {"the rules of a name search",
       [&](const TempDir& t) {
         link(t / "sub/.gitignore");
         put(t / "sub/needle.txt", "");
       },
       [](const TempDir& t) { return LocalHost().search({t.str()}, "needle", 100, 100, true).size() == 1; }},
      {"the agents' session files",
       [&](const TempDir& t) {
         link(t / ".codex/sessions/b.jsonl");
         put_at(t / ".codex/sessions/a.jsonl",
                testing::jsonl({R"({"type":"session_meta","payload":{"id":"x1"}})",
                                R"({"type":"event_msg","payload":{"type":"user_message","message":"Codex"}})"}),
                1700000000);
         link(t / ".codex/session_index.jsonl");
         put_at(t / ".gemini/tmp/h/chats/session-1.jsonl",
                testing::jsonl({R"({"sessionId":"g1"})", R"({"type":"user","content":"Gemini"})"}), 1700000000);
         link(t / ".gemini/tmp/h/.project_root");
         put_at(t / ".copilot/session-state/d/events.jsonl",
                testing::jsonl({R"({"type":"session.start","data":{"sessionId":"e1"}})",
                                R"({"type":"user.message","data":{"content":"Copilot"}})"}),
                1700000000);
         link(t / ".copilot/session-state/d/workspace.yaml");
       },
       [](const TempDir& t) {
         std::string got;
         for (const auto& s : history::scan(history::Roots::under(t.str()), {})) got += s.id + " " + s.title + ",";
         return got == "x1 Codex,g1 Gemini,e1 Copilot,";
       }},
      // SQLite reads by offset, which a trace pipe refuses: here the file is /proc/kmsg (where it
      // can be read), with the kernel's unread messages taken first, as a syslog reading it would.
      {"the agents' databases",
       [&](const TempDir& t) {
         fs::create_symlink("/proc/kmsg", t / "opencode.db");
         put_at(t / ".cursor/chats/h/c/meta.json", R"({"cwd":"/c"})", 1700000000);
         fs::create_symlink("/proc/kmsg", t / ".cursor/chats/h/c/store.db");
       },
       [](const TempDir& t) {
         const int kmsg = ::open("/proc/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         if (kmsg < 0) return true;
         char buf[8192];
         while (::read(kmsg, buf, sizeof buf) > 0) {
         }
         ::close(kmsg);
         history::Roots r = history::Roots::under(t.str());
         r.opencode_db = t / "opencode.db";
         return history::scan(r, {}).empty();
       }},
      {"the system's list of shells", [](const TempDir&) {},
       [&](const TempDir&) {
         // Put over the real list, in a mount namespace of this child's own.
         if (!fs::exists("/etc/shells")) return true;
         if (::unshare(CLONE_NEWNS) != 0 || ::mount(stream->c_str(), "/etc/shells", nullptr, MS_BIND, nullptr) != 0)
           return false;
         (void)settings::shells::detect_shells();
         return true;
       }},
  };
  for (const auto& c : cases) {
    TempDir t;
    c.make(t);
    EXPECT_TRUE(testing::ends_within(std::chrono::seconds(15), [&] { return c.read(t); })) << c.name;
  }
}

}  // namespace
}  // namespace wexo::host
