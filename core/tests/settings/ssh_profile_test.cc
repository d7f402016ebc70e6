// SSH profiles: reading with defaults and strict types, the lenient enumerations, and writing
// every value back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "json/codec.h"
#include "settings/ssh_profile.h"
#include "profile_support.h"

namespace wexo::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks how an SSH profile is read from JSON and written back. Each test passes a short JSON text
// through read_profile and looks at the resulting fields, the error text or the captured warnings.
// Wrong types and duplicate keys are errors, while unknown enumeration names only fall back with a
// warning. A missing id is drawn at random, so tests that compare whole profiles fix the id or
// take over the drawn one.
Result<SshProfile> read_profile(const std::string& json) { return json::from_str<SshProfile>(json); }

const Uuid kId = testing::kProfileId;

TEST(SshProfile, AbsentKeysTakeDefaults) {
  for (const char* form : {"{}", "[]"}) {
    auto p = read_profile(form);
    ASSERT_TRUE(p) << form;
    EXPECT_EQ(p->id.version(), 4) << form;
    SshProfile want;
    // Takes over the random id, so the comparison below covers the remaining fields against a
    // default profile.
    want.id = p->id;
    EXPECT_EQ(*p, want) << form;
    EXPECT_EQ(p->port, 22);
    EXPECT_TRUE(p->shell_integration);
    EXPECT_EQ(p->auth, AuthMode::Auto);
  }
  // Two reads must draw two ids; a fixed default would make separate profiles share one.
  EXPECT_NE(read_profile("{}")->id, read_profile("{}")->id);
}

TEST(SshProfile, FieldValues) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  };
  // Both numeric limits are probed one past the end: 65536 for u16 and 4294967296 for u32. Port 0
  // is in range and reads. A UUID may be in braces and upper case, and an unknown key is skipped
  // together with its nested value.
  const Case cases[] = {
      {R"({"port": 0})", nullptr},
      {R"({"port": 65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"port": "22"})", "invalid type: string \"22\", expected u16"},
      {R"({"id": null})", "invalid type: null"},
      {R"({"id": "not-a-uuid"})", "UUID parsing failed: "},
      {R"({"jump_host": "{6F1C1B0E-3A1D-4C8E-9A53-2B7F0C7D9E41}"})", nullptr},
      {R"({"keepalive_interval_s": 4294967296})", "expected u32"},
      {R"({"forwards": [{"enabled": null}]})", "invalid type: null, expected a boolean"},
      {R"({"socks_proxy": "h:1080"})", "expected struct HostPort"},
      {R"({"credential_ref": {"kind": "password", "kind": "password"}})", "duplicate field `kind`"},
      {R"({"algorithms": null})", "invalid type: null, expected struct Algorithms"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
      {R"({"unknown": {"x": [1, 2]}, "name": "n"})", nullptr},
  };
  for (const auto& c : cases) {
    auto p = read_profile(c.json);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is reached only
      // when there is an error.
      EXPECT_TRUE(p) << c.json << ": " << p.error().to_string();
    } else {
      ASSERT_FALSE(p) << c.json;
      EXPECT_THAT(p.error().to_string(), HasSubstr(c.error)) << c.json;
    }
  }
  std::string too_long = "[\"" + kId.to_string() + "\"";
  for (int i = 1; i < 27; ++i) too_long += ",null";
  EXPECT_FALSE(read_profile(too_long + "]"));
}

TEST(SshProfile, NestedRecordsDefault) {
  auto p = read_profile(R"({"forwards": [{}], "socks_proxy": ["proxy", 1080], "credential_ref": {"account": "me"},
                            "algorithms": {}, "jump_host": ")" + kId.to_string() + R"("})");
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_THAT(p->forwards, ElementsAre(ForwardRule{}));
  // The comparison above would hold for either default, since both sides share it; this pins it to
  // true.
  EXPECT_TRUE(p->forwards[0].enabled);
  EXPECT_EQ(p->socks_proxy, (HostPort{"proxy", 1080}));
  EXPECT_EQ(p->credential_ref, (CredentialRef{CredentialKind::Password, "me"}));
  EXPECT_EQ(p->algorithms, Algorithms{});
  EXPECT_EQ(p->jump_host, kId);
}

TEST(SshProfile, LenientEnumerationsFallBack) {
  // Has to exist before the read, since it collects the warnings logged during it.
  log::Capture cap;
  auto p = read_profile(R"({"auth": "Password", "forwards": [{"kind": "sideways"}, {"kind": "dynamic"}],
                            "credential_ref": {"kind": 5}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->auth, AuthMode::Auto);
  EXPECT_EQ(p->forwards[0].kind, ForwardKind::Local);
  EXPECT_EQ(p->forwards[1].kind, ForwardKind::Dynamic);
  EXPECT_EQ(p->credential_ref->kind, CredentialKind::Password);
  // One warning for each value that fell back: "Password", whose capital letter matches no name,
  // "sideways" and the number 5. "dynamic" is known and adds none. The count is taken before the
  // reads below, which could log more.
  EXPECT_EQ(cap.messages(log::Level::Warn).size(), 3u);
  EXPECT_EQ(read_profile(R"({"auth": "public-key"})")->auth, AuthMode::PublicKey);
  EXPECT_EQ(read_profile(R"({"auth": 5})")->auth, AuthMode::Auto);
}

TEST(SshProfile, WrittenProfileReadsBackEqual) {
  const SshProfile full = testing::full_profile();
  EXPECT_EQ(read_profile(json::to_string(full)).value(), full);
  // A profile read without an id keeps the one drawn for it when written.
  const SshProfile drawn = read_profile(R"({"host": "h"})").value();
  // The compact form has no spaces or line breaks and starts with the id, so the prefix shows that
  // the drawn id was written rather than a new one.
  EXPECT_THAT(json::to_string(drawn), ::testing::StartsWith(R"({"id":")" + drawn.id.to_string() + R"(","name":"",)"));
  EXPECT_EQ(read_profile(json::to_string(drawn)).value(), drawn);
}

}  // namespace
}  // namespace wexo::settings
