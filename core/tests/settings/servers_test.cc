// The saved-hosts file "servers.json": reading it and its usage maps, the exact written text,
// the old keys of the settings file, and writing only on change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/config.h"
#include "settings/servers.h"
#include "profile_support.h"
#include "settings_support.h"

namespace wexo::settings {
namespace {

using ::testing::HasSubstr;
using testing::full_profile;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

// Checks how saved hosts and their usage counts turn into text and back, and when that text
// reaches the disk. The plain tests run encode_servers, decode_servers and
// decode_legacy_server_keys on strings in memory. The WriteServers tests put a known file, or
// none, at a scratch path, call Config::write_servers, then look at the bytes or the mode left
// there. Expected file texts are built with encode_servers itself, so ExactLayout is what pins the
// real layout.
const Uuid kId = testing::kProfileId;

TEST(ServersFile, WrittenProfilesReadBackEqual) {
  UuidUsageMap usage{{kId, {3, 5}}};
  auto text = encode_servers({full_profile(), SshProfile{}}, usage);
  auto back = decode_servers(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->ssh_profiles[0], full_profile());
  EXPECT_EQ(back->ssh_profile_frecency, usage);
}

TEST(ServersFile, ExactLayout) {
  // Empty containers stay on one line, and no newline follows the closing brace.
  EXPECT_EQ(encode_servers({}, {}), "{\n  \"ssh_profiles\": [],\n  \"ssh_profile_frecency\": {}\n}");
  SshProfile p;
  p.id = kId;
  p.name = "q\"\\\t\x1f é";
  auto text = encode_servers({p}, {{kId, {1, 2}}});
  const std::string id = kId.to_string();
  EXPECT_EQ(text, R"({
  "ssh_profiles": [
    {
      "id": ")" + id + R"(",
      "name": "q\"\\\t\u001f é",
      "group": null,
      "host": "",
      "port": 22,
      "user": "",
      "jump_host": null,
      "proxy_command": null,
      "socks_proxy": null,
      "http_proxy": null,
      "auth": "auto",
      "identity_files": [],
      "agent_forward": false,
      "credential_ref": null,
      "forwards": [],
      "keepalive_interval_s": null,
      "keepalive_count_max": null,
      "connect_timeout_s": null,
      "warn_on_close": null,
      "skip_banner": false,
      "shell_integration": true,
      "remote_clipboard_write": false,
      "login_scripts": [],
      "x11": false,
      "algorithms": {
        "kex": [],
        "cipher": [],
        "mac": [],
        "hostkey": [],
        "compression": []
      },
      "verify_host_keys": null
    }
  ],
  "ssh_profile_frecency": {
    ")" + id + R"(": {
      "count": 1,
      "last_used": 2
    }
  }
})");
  auto full = encode_servers({full_profile()}, {});
  EXPECT_THAT(full, HasSubstr(R"("auth": "keyboard-interactive")"));
  EXPECT_THAT(full, HasSubstr(R"("kind": "key-passphrase")"));
  // Each level indents by two spaces: a profile's keys sit at 6, so a forward's brace sits at 8
  // and its keys at 10.
  EXPECT_THAT(full, HasSubstr("\"forwards\": [\n        {\n          \"kind\": \"remote\",\n          \"bind\": {\n"));
}

TEST(ServersFile, UsageMaps) {
  struct Case {
    const char* frecency;
    const char* error;  // nullptr: reads
  };
  // An empty usage record reads, so both of its fields have defaults. 4294967296 is 2^32, one more
  // than a u32 holds, and -1 is below the range of a u64.
  const Case cases[] = {
      {R"({"6f1c1b0e-3a1d-4c8e-9a53-2b7f0c7d9e41": {}})", nullptr},
      {R"({"not a uuid": {}})", "UUID parsing failed: "},
      {R"([])", "expected a map"},
      {R"(null)", "invalid type: null"},
      {R"({"6f1c1b0e-3a1d-4c8e-9a53-2b7f0c7d9e41": {"count": 4294967296}})", "expected u32"},
      {R"({"6f1c1b0e-3a1d-4c8e-9a53-2b7f0c7d9e41": {"last_used": -1}})", "expected u64"},
  };
  for (const auto& c : cases) {
    auto r = decode_servers(std::string(R"({"ssh_profile_frecency": )") + c.frecency + "}");
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.frecency;
    } else {
      // ASSERT leaves the test here, so error() is not called on a result that holds a value.
      ASSERT_FALSE(r) << c.frecency;
      EXPECT_THAT(r.error().to_string(), HasSubstr(c.error)) << c.frecency;
    }
  }
  // The same id in two spellings: the later entry wins. Arrays read as the fields in order.
  auto r = decode_servers(R"({"ssh_profile_frecency": {
      "6F1C1B0E3A1D4C8E9A532B7F0C7D9E41": [1, 1], "6f1c1b0e-3a1d-4c8e-9a53-2b7f0c7d9e41": [3, 5]}})");
  ASSERT_TRUE(r);
  // Both spellings parse to the same Uuid, so the map ends with one entry, holding count 3 and
  // last_used 5.
  EXPECT_EQ(r->ssh_profile_frecency, (UuidUsageMap{{kId, {3, 5}}}));
  EXPECT_FALSE(decode_servers(R"({"ssh_profiles": null})"));
  EXPECT_FALSE(decode_servers(R"({} x)"));
  // The whole file may also be an array: the profiles first, then the usage map. A third element
  // is refused.
  EXPECT_TRUE(decode_servers(R"([[], {}])"));
  EXPECT_FALSE(decode_servers(R"([[], {}, 1])"));
}

TEST(ServersFile, RefusalsNameTheRecord) {
  // These messages are compared whole, position included. Columns count from 1 and name the last
  // byte read: in the duplicate case the second key opens at column 22 and its closing quote is at
  // 35.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected struct ServersFile at line 1 column 1"},
      {R"({"ssh_profiles": [], "ssh_profiles": []})", "duplicate field `ssh_profiles` at line 1 column 35"},
      {R"({"ssh_profile_frecency": {"6f1c1b0e-3a1d-4c8e-9a53-2b7f0c7d9e41": "x"}})",
       "invalid type: string \"x\", expected struct ProfileUsage at line 1 column 69"},
      {R"({"ssh_profiles": [1]})", "invalid type: integer `1`, expected struct SshProfile at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_servers(c.text).error().to_string(), c.error) << c.text;
  EXPECT_EQ(decode_legacy_server_keys("true").error().to_string(),
            "invalid type: boolean `true`, expected struct LegacyServerKeys at line 1 column 4");
}

TEST(LegacyServerKeys, PresentMeansNotNull) {
  struct Case {
    const char* text;
    bool profiles, frecency;
  };
  // Just the presence of a value other than null counts. The string "whatever" is no list of
  // profiles and still sets the flag, while null reads like an absent key.
  const Case cases[] = {
      {R"({"ssh_profiles": []})", true, false},
      {R"({"ssh_profiles": null, "ssh_profile_frecency": {}})", false, true},
      {R"({"theme": "x", "ssh_profiles": "whatever"})", true, false},
      {R"([[], null])", true, false},
  };
  for (const auto& c : cases) {
    auto k = decode_legacy_server_keys(c.text);
    ASSERT_TRUE(k) << c.text;
    EXPECT_EQ(k->ssh_profiles, c.profiles) << c.text;
    EXPECT_EQ(k->ssh_profile_frecency, c.frecency) << c.text;
  }
  EXPECT_FALSE(decode_legacy_server_keys("[1, 2, 3]"));
}

// Each test gets its own empty directory and a config with one profile and one usage entry; no
// file exists at the path until the test makes one.
class WriteServers : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir, so it has to be declared after it: members are initialized in declaration
  // order.
  std::filesystem::path path = dir / "servers.json";
  Config config;
  void SetUp() override {
    SshProfile p;
    p.id = kId;
    p.host = "box";
    config.ssh_profiles = {p};
    config.ssh_profile_frecency = {{kId, {1, 2}}};
  }
};

TEST_F(WriteServers, NothingToSaveCreatesNoFile) {
  ASSERT_TRUE(Config{}.write_servers(path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WriteServers, CreatesOwnerOnlyFileAndIsIdempotent) {
  ASSERT_TRUE(config.write_servers(path));
  EXPECT_EQ(testing::mode_bits(path), 0600u);
  EXPECT_EQ(decode_servers(slurp(path))->ssh_profiles, config.ssh_profiles);
  ::chmod(path.c_str(), 0640);  // a rewrite would reset this
  ASSERT_TRUE(config.write_servers(path));
  // The second write has the same values to save, so comparing contents could not show whether the
  // file was replaced. The mode can: 0640 survives only if the file was left alone.
  EXPECT_EQ(testing::mode_bits(path), 0640u);
}

TEST_F(WriteServers, SameValuesInAnotherLayoutAreLeftAlone) {
  const std::string id = kId.to_string();
  // Differs from the written form in every way that must not matter: a byte order mark, an unknown
  // key, the two keys swapped, usage as an array and most profile fields left to their defaults.
  // The comparison is therefore by decoded values, not by text.
  const std::string same = "\xEF\xBB\xBF{\"extra\": 1, \"ssh_profile_frecency\": {\"" + id +
                           "\": [1, 2]}, \"ssh_profiles\": [{\"host\": \"box\", \"id\": \"" + id + "\"}]}";
  write_file(path, same);
  ASSERT_TRUE(config.write_servers(path));
  EXPECT_EQ(slurp(path), same);
}

TEST_F(WriteServers, ChangedOrUnusableFilesAreReplaced) {
  SshProfile other;
  other.host = "other";
  Config two = config;
  two.ssh_profiles.push_back(other);
  Config swapped = two;
  std::swap(swapped.ssh_profiles[0], swapped.ssh_profiles[1]);
  // The first two contents cannot be decoded and must not make the write fail. The third decodes,
  // but has the two profiles in the other order and no usage, so it counts as changed.
  for (const std::string& before : {std::string("{not json"), std::string("\xff\xfe"), encode_servers(two.ssh_profiles, {})}) {
    write_file(path, before);
    ASSERT_TRUE(swapped.write_servers(path));
    EXPECT_EQ(slurp(path), encode_servers(swapped.ssh_profiles, swapped.ssh_profile_frecency));
  }
}

TEST_F(WriteServers, RewriteDropsUnknownKeys) {
  config.ssh_profile_frecency.clear();
  // The empty profile list differs from the config's single profile, which forces the rewrite.
  // Without such a difference the file, "extra" included, would stay as it is.
  const std::string extra = R"({"extra": 1, "ssh_profiles": []})";
  write_file(path, extra);
  ASSERT_TRUE(config.write_servers(path));
  EXPECT_EQ(slurp(path), encode_servers(config.ssh_profiles, {}));
}

TEST_F(WriteServers, FailedReplacementIsReturned) {
  std::filesystem::create_directory(path);
  // A directory with an entry in it can be neither opened for writing nor replaced by renaming a
  // file over it, so the write has to report failure.
  std::filesystem::create_directory(path / "x");
  EXPECT_FALSE(config.write_servers(path));
}

}  // namespace
}  // namespace wexo::settings
