// The settings values of a form of their own: the font features, and the saved hosts that an
// older settings file may give as null.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "json/codec.h"
#include "settings/config.h"
#include "config_support.h"

namespace wexo::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::decode_ok;

TEST(ConfigValues, FontFeatures) {
  log::Capture cap;
  Config c = decode_ok(
      R"({"font_features": {"liga": false, "ss01": true, "cv11": 2, "zero": null, "kern": -1, "bad!": 1, "liga": 1}})");
  ASSERT_TRUE(c.font_features);
  EXPECT_THAT(c.font_features->list(),
              ElementsAre(FontFeature{"liga", 0}, FontFeature{"ss01", 1}, FontFeature{"cv11", 2}, FontFeature{"liga", 1}));
  EXPECT_THAT(cap.messages(log::Level::Error),
              ElementsAre("Incorrect font feature value -1 for feature tag kern", "Incorrect font feature tag: bad!"));
  EXPECT_THAT(decode_ok(R"({"font_features": {}})").font_features->list(), IsEmpty());
  EXPECT_FALSE(decode_ok(R"({"font_features": null})").font_features);
  auto bad = decode_config(R"({"font_features": {"liga": "on"}})");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().to_string(), HasSubstr("data did not match any variant of untagged enum FeatureValue"));
  bad = decode_config(R"({"font_features": [1]})");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().to_string(), HasSubstr("expected a map of font features"));
}

// Null stands for none in both reading paths; the values are written as a list and a map.
TEST(ConfigValues, NullSavedHostsAreNone) {
  const char* text = R"({"ssh_profiles": null, "ssh_profile_frecency": null})";
  const Config c = decode_ok(text);
  EXPECT_THAT(c.ssh_profiles, IsEmpty());
  EXPECT_THAT(c.ssh_profile_frecency, IsEmpty());
  auto from_value = json::from_value<Config>(json::parse(text).value());
  ASSERT_TRUE(from_value) << from_value.error().to_string();
  EXPECT_EQ(*from_value, c);

  const std::string written = json::to_string(c);
  EXPECT_THAT(written, HasSubstr(R"("ssh_profiles":[],)"));
  EXPECT_THAT(written, HasSubstr(R"("ssh_profile_frecency":{},)"));
  // A value that is neither null nor of the type still fails the whole file.
  auto bad = decode_config(R"({"ssh_profiles": {}})");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().to_string(), HasSubstr("invalid type: map, expected a sequence"));
  EXPECT_FALSE(json::from_value<Config>(json::parse(R"({"ssh_profile_frecency": []})").value()));
}

}  // namespace
}  // namespace wexo::settings
