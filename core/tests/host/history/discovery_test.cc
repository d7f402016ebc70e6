#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "history_support.h"
#include "host/history/sources_internal.h"
#include "host/local_host.h"

namespace wexo::host {
namespace {

using records::CLIAgent;
using history::Roots;
using testing::put;
using testing::TempDir;
namespace fs = std::filesystem;

// The candidates below a home, as (path below the home, agent), in discovery order.
std::vector<std::pair<std::string, CLIAgent>> candidates(const TempDir& t) {
  std::vector<std::pair<std::string, CLIAgent>> out;
  for (const auto& f : history::discover(Roots::under(t.str()))) out.emplace_back(f.path.substr(t.str().size() + 1), f.agent);
  return out;
}

TEST(Discovery, WhichEntriesAreCandidates) {
  TempDir t;
  struct Case {
    std::string path;  // below the home
    std::optional<CLIAgent> agent;
  };
  const std::vector<Case> files = {
      {".claude/projects/p/a.jsonl", CLIAgent::Claude},
      {".claude/projects/p/.jsonl", std::nullopt},
      {".claude/projects/p/B.JSONL", std::nullopt},
      {".claude/projects/p/\xff.jsonl", CLIAgent::Claude},
      {".claude/projects/p/sub/deeper.jsonl", std::nullopt},
      {".claude/projects/top.jsonl", std::nullopt},
      {".codex/sessions/1/2/3/4/5/deep.jsonl", CLIAgent::Codex},
      {".codex/sessions/.jsonl", std::nullopt},
      {".codex/sessions/x.json", std::nullopt},
      {".qoder/projects/p/q.jsonl", CLIAgent::QoderCLI},
      {".qoder-cn/projects/p/q.jsonl", CLIAgent::QoderCLICn},
      {".codebuddy/projects/p/c.jsonl", CLIAgent::CodeBuddy},
      {".codebuddy/projects/p/.jsonl", std::nullopt},
      {".qwen/projects/p/chats/.jsonl", CLIAgent::Qwen},
      {".qwen/projects/p/chats/\xff.jsonl", std::nullopt},
      {".qwen/projects/p/other/q.jsonl", std::nullopt},
      {".gemini/tmp/h/chats/session-1.jsonl", CLIAgent::Gemini},
      {".gemini/tmp/h/chats/session-2.json", std::nullopt},
      {".gemini/tmp/h/chats/chat-3.jsonl", std::nullopt},
      {".pi/agent/sessions/d/.jsonl", CLIAgent::Pi},
      {".pi/agent/sessions/top.jsonl", std::nullopt},
      {".omp/agent/sessions/d/o.jsonl", CLIAgent::OhMyPi},
      {".kimi-code/sessions/a/b/state.json", CLIAgent::Kimi},
      {".kimi-code/sessions/a/state.json", std::nullopt},
      {".copilot/session-state/s/events.jsonl", CLIAgent::Copilot},
      {".copilot/session-state/s/other.jsonl", std::nullopt},
      {".factory/sessions/top.jsonl", CLIAgent::Droid},
      {".factory/sessions/d/.jsonl", CLIAgent::Droid},
      {".factory/sessions/d/e/deep.jsonl", std::nullopt},
      {".cursor/chats/h/c/meta.json", CLIAgent::Cursor},
      {".cursor/chats/h/c2/store.db", std::nullopt},
      {".cursor/chats/h/meta.json", std::nullopt},
      {".local/share/opencode/opencode.db", std::nullopt},
  };
  for (const Case& c : files) put(t / c.path, "x");
  // Links: a Claude project directory reached through a link is searched, a transcript that is a
  // link is not; Qwen's project directories and Codex's sub-directories are never links; a
  // link named like a Codex transcript is one, with the link's own metadata.
  fs::create_directories(t / "elsewhere/proj");
  put(t / "elsewhere/proj/linked.jsonl", "x");
  fs::create_directory_symlink(t / "elsewhere/proj", t / ".claude/projects/link");
  fs::create_symlink(t / ".claude/projects/p/a.jsonl", t / ".claude/projects/p/alias.jsonl");
  fs::create_directories(t / "elsewhere/chats");
  put(t / "elsewhere/chats/q.jsonl", "x");
  fs::create_directory_symlink(t / "elsewhere", t / ".qwen/projects/linked");
  fs::create_directory_symlink(t / "elsewhere/proj", t / ".codex/sessions/dirlink");
  fs::create_symlink(t / "nowhere", t / ".codex/sessions/dangling.jsonl");

  std::vector<std::pair<std::string, CLIAgent>> want;
  for (const Case& c : files)
    if (c.agent) want.emplace_back(c.path, *c.agent);
  want.emplace_back(".claude/projects/link/linked.jsonl", CLIAgent::Claude);
  want.emplace_back(".codex/sessions/dangling.jsonl", CLIAgent::Codex);
  auto got = candidates(t);
  EXPECT_THAT(got, ::testing::UnorderedElementsAreArray(want));
  // Sources come in their fixed order.
  const std::vector<CLIAgent> order = {CLIAgent::Claude, CLIAgent::Codex, CLIAgent::QoderCLI, CLIAgent::QoderCLICn,
                                       CLIAgent::CodeBuddy, CLIAgent::Qwen, CLIAgent::Gemini, CLIAgent::Pi,
                                       CLIAgent::OhMyPi, CLIAgent::Kimi, CLIAgent::Copilot, CLIAgent::Droid,
                                       CLIAgent::Cursor};
  auto rank = [&](CLIAgent a) { return std::find(order.begin(), order.end(), a) - order.begin(); };
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(rank(got[i - 1].second), rank(got[i].second)) << i;
  // Droid: the files directly in "sessions" before those one level down.
  auto top = std::find(got.begin(), got.end(), std::pair<std::string, CLIAgent>(".factory/sessions/top.jsonl", CLIAgent::Droid));
  auto sub = std::find(got.begin(), got.end(), std::pair<std::string, CLIAgent>(".factory/sessions/d/.jsonl", CLIAgent::Droid));
  EXPECT_LT(top, sub);
}

TEST(Discovery, MetadataIsTheEntrysOwn) {
  TempDir t;
  testing::put_at(t / ".codex/sessions/a.jsonl", "12345", 1600000000, 42);
  fs::create_symlink(t / ".codex/sessions/a.jsonl", t / ".codex/sessions/l.jsonl");
  testing::set_mtime(t / ".codex/sessions/l.jsonl", 1500000000, 7);
  auto got = history::discover(Roots::under(t.str()));
  ASSERT_EQ(got.size(), 2u);
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.path < b.path; });
  EXPECT_EQ(got[0], (history::Found{t / ".codex/sessions/a.jsonl", MTime{1600000000, 42}, 5, CLIAgent::Codex}));
  EXPECT_EQ(got[1].mtime, (MTime{1500000000, 7}));
  EXPECT_EQ(got[1].len, (t / ".codex/sessions/a.jsonl").size());
}

// Only the newest 500 candidates are kept as they are found (the scan reads no more), the first
// found among equally new ones, in the order they were found: a folder of many thousands of
// session files costs the time to list it, not a record for each.
TEST(Discovery, OnlyTheNewestKeptAsTheyAreFound) {
  TempDir t;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    // Times in a scattered order; every tenth file shares its time with the one before.
    const std::int64_t secs = 1'600'000'000 + (static_cast<std::int64_t>(i) * 7919 % kFiles) / 2;
    testing::put_at(t / fmt::format(".codex/sessions/{:04}.jsonl", i), "x", secs, 0);
  }
  testing::put_at(t / ".claude/projects/p/new.jsonl", "x", 1'700'000'000, 0);
  auto all = history::discover(Roots::under(t.str()));
  ASSERT_EQ(all.size(), history::kMaxSessions);
  // The same as ordering every file found by time, stably, and keeping the first 500.
  std::vector<history::Found> every;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = t / fmt::format(".codex/sessions/{:04}.jsonl", i);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    every.push_back({path, MTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}, 1, CLIAgent::Codex});
  }
  EXPECT_EQ(all.front().path, t / ".claude/projects/p/new.jsonl");
  std::vector<std::string> codex_found;
  for (const auto& f : all)
    if (f.agent == CLIAgent::Codex) codex_found.push_back(f.path);
  // The codex files in the order the listing gave them, as the kept ones came back.
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(t / ".codex/sessions")) listed.push_back(e.path().string());
  std::vector<history::Found> in_listing;
  for (const auto& p : listed)
    in_listing.push_back(*std::find_if(every.begin(), every.end(), [&](const auto& f) { return f.path == p; }));
  std::vector<history::Found> sorted = in_listing;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return history::newer(a.mtime, b.mtime); });
  sorted.resize(history::kMaxSessions - 1);
  std::vector<std::string> expected;
  for (const auto& f : in_listing)
    if (std::any_of(sorted.begin(), sorted.end(), [&](const auto& k) { return k.path == f.path; })) expected.push_back(f.path);
  EXPECT_EQ(codex_found, expected);
}

TEST(Discovery, NothingWithoutTheAgentsDirectories) {
  TempDir t;
  EXPECT_THAT(history::discover(Roots::under(t / "no-home")), ::testing::IsEmpty());
}

// ---- Roots ----

// Sets variables for the life of the value and puts the old values back.
class Env {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = ::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    for (const auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

constexpr const char* kAgentVars[] = {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME", "FACTORY_HOME_OVERRIDE",
                                      "QWEN_HOME", "PI_CODING_AGENT_DIR", "KIMI_CODE_HOME", "COPILOT_HOME",
                                      "QODER_CONFIG_DIR", "QODERCN_CONFIG_DIR", "CODEBUDDY_CONFIG_DIR",
                                      "CURSOR_CONFIG_DIR", "XDG_DATA_HOME", "OPENCODE_DB"};

// A row whose files are listed but not read would drop its sessions without a word, and a second
// row for one agent would never be asked for its reader.
TEST(Discovery, EverySourceThatListsFilesReadsThemAndEachAgentHasOneRow) {
  std::set<CLIAgent> agents;
  for (const history::Source& s : history::sources()) {
    EXPECT_TRUE(agents.insert(s.agent).second) << records::slug(s.agent);
    if (s.layout.walk != history::Layout::Walk::None) {
      EXPECT_NE(s.read, nullptr) << records::slug(s.agent);
      EXPECT_FALSE(s.layout.dirs.empty()) << records::slug(s.agent);
    }
    EXPECT_EQ(history::source_of(s.agent), &s);
  }
}

TEST(Roots, DefaultsOverridesAndHome) {
  Env env;
  for (const char* v : kAgentVars) env.set(v, nullptr);
  env.set("HOME", "/home/u");
  env.set("USERPROFILE", nullptr);
  auto r = Roots::local();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->claude, "/home/u/.claude");
  EXPECT_EQ(r->pi, "/home/u/.pi/agent");
  EXPECT_EQ(r->omp, "/home/u/.omp/agent");
  EXPECT_EQ(r->opencode, "/home/u/.local/share/opencode");
  EXPECT_EQ(r->opencode_db, std::nullopt);

  env.set("CLAUDE_CONFIG_DIR", "/x");
  env.set("GEMINI_CLI_HOME", "/x");
  env.set("XDG_DATA_HOME", "/x/");
  env.set("FACTORY_HOME_OVERRIDE", "rel");
  env.set("CODEX_HOME", "");
  env.set("OPENCODE_DB", "/db/\xff.db");
  r = Roots::local();
  EXPECT_EQ(r->claude, "/x");
  EXPECT_EQ(r->gemini, "/x/.gemini");
  EXPECT_EQ(r->opencode, "/x/opencode");
  EXPECT_EQ(r->factory, "rel/.factory");
  EXPECT_EQ(r->codex, "/home/u/.codex");
  EXPECT_EQ(r->opencode_db, "/db/\xff.db");

  env.set("HOME", nullptr);
  env.set("USERPROFILE", "/win");
  EXPECT_EQ(Roots::local()->qwen, "/win/.qwen");
  env.set("HOME", "");
  EXPECT_EQ(Roots::local(), std::nullopt);
  env.set("HOME", nullptr);
  env.set("USERPROFILE", nullptr);
  EXPECT_EQ(Roots::local(), std::nullopt);
}

TEST(LocalHostAgentSessions, EmptyWithoutAHomeAndTheScanWithOne) {
  TempDir t;
  put(t / ".claude/projects/p/s.jsonl", R"({"type":"user","message":{"content":"Hello"}})");
  Env env;
  for (const char* v : kAgentVars) env.set(v, nullptr);
  env.set("HOME", "");
  auto host = LocalHost::make();
  EXPECT_THAT(host->agent_sessions({}), ::testing::IsEmpty());
  env.set("HOME", t.str().c_str());
  auto got = host->agent_sessions({});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].title, "Hello");
}

}  // namespace
}  // namespace wexo::host
