// The credential reference: its two forms, its written form, and the lenient kind.
#include "settings/keychain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "json/codec.h"

namespace wexo::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(CredentialRef, ReadsEitherFormWithDefaults) {
  struct Case {
    const char* json;
    CredentialRef want;
  } cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"account": "me"})", {CredentialKind::Password, "me"}},
      {R"({"kind": "key-passphrase", "other": [1]})", {CredentialKind::KeyPassphrase, ""}},
      {R"({"kind": {"key-passphrase": null}, "account": "a"})", {CredentialKind::KeyPassphrase, "a"}},
      {R"(["key-passphrase", "acct"])", {CredentialKind::KeyPassphrase, "acct"}},
  };
  log::Capture cap;
  for (const auto& c : cases) EXPECT_EQ(json::from_str<CredentialRef>(c.json).value(), c.want) << c.json;
  // Defaults for absent fields are no repair and log nothing.
  EXPECT_THAT(cap.records(), IsEmpty());
}

TEST(CredentialRef, RefusesWhatIsNoReference) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"kind": "password", "kind": "password"})", "duplicate field `kind` at line 1 column 27"},
      {R"({"account": null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"("acct")", "invalid type: string \"acct\", expected struct CredentialRef at line 1 column 6"},
      {R"(["password", "a", 1])", "trailing characters at line 1 column 19"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::from_str<CredentialRef>(c.json).error().to_string(), c.error) << c.json;
}

// Any kind that names no variant, in text or as a value, is the password with a warning.
TEST(CredentialRef, InvalidKindIsThePassword) {
  log::Capture cap;
  // Names are matched by exact case, so "Password" is unknown, and a known variant with a value
  // other than null is invalid too. The account that follows is still read: only the kind falls
  // back.
  for (const char* json : {R"({"kind": "Password", "account": "a"})", R"({"kind": 5, "account": "a"})",
                           R"({"kind": null, "account": "a"})", R"({"kind": {"password": 1}, "account": "a"})"}) {
    EXPECT_EQ(json::from_str<CredentialRef>(json).value(), (CredentialRef{CredentialKind::Password, "a"})) << json;
  }
  // One warning for each of the four texts.
  EXPECT_EQ(cap.messages(log::Level::Warn).size(), 4u);
  EXPECT_EQ(cap.messages(log::Level::Warn)[0],
            "ignoring invalid config value \"Password\": unknown variant `Password`, expected `password` or "
            "`key-passphrase`; using default");

  cap.clear();
  // The same reading from a parsed value instead of text, which must give the same result and the
  // same warning.
  json::Object bad;
  bad.insert("kind", json::Value("passphrase"));
  bad.insert("account", json::Value("a"));
  EXPECT_EQ(json::from_value<CredentialRef>(json::Value(bad)).value(), (CredentialRef{CredentialKind::Password, "a"}));
  EXPECT_THAT(cap.messages(log::Level::Warn),
              ElementsAre("ignoring invalid config value \"passphrase\": unknown variant `passphrase`, expected "
                          "`password` or `key-passphrase`; using default"));
}

TEST(CredentialRef, WrittenAsKindThenAccount) {
  // The quotes in the account show that the text is escaped when written.
  const CredentialRef ref{CredentialKind::KeyPassphrase, "a \"b\""};
  EXPECT_EQ(json::to_string(ref), R"({"kind":"key-passphrase","account":"a \"b\""})");
  EXPECT_EQ(json::to_string(CredentialRef{}), R"({"kind":"password","account":""})");
  // Writing to a value and writing to text have to agree.
  EXPECT_EQ(json::to_value(ref), json::parse(json::to_string(ref)).value());
}

}  // namespace
}  // namespace wexo::settings
