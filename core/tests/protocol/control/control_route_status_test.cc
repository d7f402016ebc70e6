// The server-status and route records: decoding with their defaults and refusals, the JSON values
// the verbs print, and the two readings of a link key (its host, and the SSH target rebuilt from
// it).
#include "protocol/control/route_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace wexo::protocol::control {
namespace {

using ::testing::HasSubstr;

TEST(ServerStatusRecord, DecodesWithDefaultsAndRefusesWhatIsMissing) {
  // The keys build and socket are left out and become empty strings; the unknown key extra is
  // skipped together with its object.
  auto object = json::from_str<ServerStatus>(
      R"({"pid":4242,"uptime_secs":10,"panes":3,"control_version":12,"protocol_version":6,"extra":{"a":1}})");
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(*object, (ServerStatus{4242, 10, 3, 12, 6, "", ""}));

  // The array form gives the fields in record order, and only the last two may be absent: five
  // elements decode, while four are refused below.
  auto array = json::from_str<ServerStatus>("[4242,10,3,12,6]");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(*array, (ServerStatus{4242, 10, 3, 12, 6, "", ""}));

  // Optional fields count in the expected length, so the message says 7 elements although 5 are
  // enough. An eighth element is a different error, reported as trailing characters and not as a
  // wrong length. A negative pid is out of range for a u32.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"pid":1,"uptime_secs":1,"control_version":12,"protocol_version":6})", "missing field `panes`"},
      {R"({"pid":1,"pid":2})", "duplicate field `pid`"},
      {"[4242,10,3,12]", "invalid length 4, expected struct ServerStatus with 7 elements"},
      {R"([4242,10,3,12,6,"b","s",0])", "trailing characters"},
      {R"("x")", R"(invalid type: string "x", expected struct ServerStatus)"},
      {R"({"pid":-1,"uptime_secs":1,"panes":1,"control_version":1,"protocol_version":1})", "expected u32"},
  };
  for (const auto& [text, message] : refused) {
    auto status = json::from_str<ServerStatus>(text);
    ASSERT_FALSE(status) << text;
    EXPECT_THAT(status.error().to_string(), HasSubstr(message)) << text;
  }
}

TEST(RouteInfoRecord, DecodesAndRefuses) {
  auto route = json::from_str<RouteInfo>(R"({"connected":true,"kind":"ssh","key":"u@h:22","up":1})");
  ASSERT_TRUE(route) << route.error().to_string();
  EXPECT_EQ(*route, (RouteInfo{"u@h:22", "ssh", true}));

  // All three fields are required here, in the array form as in the object form, and the number 1
  // is not taken for true.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"(["k","ssh"])", "invalid length 2, expected struct RouteInfo with 3 elements"},
      {R"({"key":"k","kind":"ssh"})", "missing field `connected`"},
      {R"({"key":"k","kind":"ssh","connected":1})", "expected a boolean"},
      {"null", "invalid type: null, expected struct RouteInfo"},
  };
  for (const auto& [text, message] : refused) {
    auto r = json::from_str<RouteInfo>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().to_string(), HasSubstr(message)) << text;
  }
}

TEST(RouteStatusValues, WriteEveryKeyInOrder) {
  // Empty build and socket are written all the same: leaving them out is allowed in reading alone.
  EXPECT_EQ(json::to_string(json::to_value(ServerStatus{1, 2, 3, 12, 6, "", ""})),
            R"({"pid":1,"uptime_secs":2,"panes":3,"control_version":12,"protocol_version":6,"build":"","socket":""})");
  EXPECT_EQ(json::to_string(json::to_value(std::vector<RouteInfo>{{"a@b:1", "ssh", false}, {"d", "wsl", true}})),
            R"([{"key":"a@b:1","kind":"ssh","connected":false},{"key":"d","kind":"wsl","connected":true}])");
}

TEST(RouteInfoHost, IsTheFirstHopsHost) {
  // The host runs from the first @ to the next @ or colon. So a@b@c:1 gives b, and u@fe80::1:22
  // gives fe80, cut at its first colon. Without an @ in the first hop there is no host, as in
  // x|u@h:1, but u@:22 has one that is empty.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"user@host:22", "host"},   {"user@host", "host"},           {"host:22", std::nullopt},
      {"a@b@c:1", "b"},           {"u@h:22|x@y:1", "h"},           {"x|u@h:1", std::nullopt},
      {"u@:22", ""},              {"user@[fe80::1]:22", "[fe80"},  {"u@fe80::1:22", "fe80"},
  };
  for (const auto& [key, host] : cases) {
    EXPECT_EQ(RouteInfo({key, "ssh", true}).host(), host) << key;
  }
}

TEST(RouteInfoTarget, RebuildsAnSshTargetFromTheKey) {
  struct Case {
    std::string key;
    std::string user, host;
    std::uint16_t port;
  };
  // Unlike host(), this takes everything between the first @ and the last colon: a@b@c:1 gives
  // b@c, and u@fe80::1:22 gives fe80::1 with port 22. The port may have a plus sign and may be 0
  // or 65535, the ends of its 16-bit type.
  const std::vector<Case> cases = {
      {"u@h:22", "u", "h", 22},
      {"a@b@c:1", "a", "b@c", 1},
      {"u@fe80::1:22", "u", "fe80::1", 22},
      {"u@h:+22", "u", "h", 22},
      {"u@h:0", "u", "h", 0},
      {"u@h:65535", "u", "h", 65535},
  };
  for (const auto& c : cases) {
    auto target = RouteInfo{c.key, "ssh", false}.target();
    ASSERT_TRUE(target) << c.key << ": " << target.error().to_string();
    // get_if gives a null pointer when the target holds another alternative, so the assertion must
    // come before the fields are read.
    const auto* spec = get_if<records::NativeSshSpec>(&*target);
    ASSERT_NE(spec, nullptr) << c.key;
    EXPECT_EQ(spec->user, c.user) << c.key;
    EXPECT_EQ(spec->host, c.host) << c.key;
    EXPECT_EQ(spec->port, c.port) << c.key;
    EXPECT_EQ(spec->auth_mode, records::SshAuthMode::Auto) << c.key;
    EXPECT_EQ(spec->term, records::NativeSshSpec{}.term) << c.key;  // the rest as for an absent key
    EXPECT_TRUE(spec->verify_host_keys) << c.key;
  }
}

TEST(RouteInfoTarget, RefusesWhatCannotBeRebuilt) {
  // The kind decides first: a well-formed u@h:22 is refused for wsl, and also for SSH, because
  // case counts. A key with | is then refused as a chain, with its own message. The rest fail on
  // the port, from 65536, one past the 16-bit limit, to a sign without digits, or on a missing
  // colon or @.
  const std::vector<std::pair<RouteInfo, std::string>> cases = {
      {{"u@h:22", "wsl", true}, "machine 'u@h:22' is a wsl link — wexo can only route over ssh links yet"},
      {{"u@h:22", "SSH", true}, "machine 'u@h:22' is a SSH link — wexo can only route over ssh links yet"},
      {{"u@h:22|j@k:22", "ssh", true},
       "machine 'u@h:22|j@k:22' is reached through a jump/proxy chain, which cannot be rebuilt from the link key "
       "yet — use the GUI for this machine"},
      {{"u@h:65536", "ssh", true}, "unrecognized machine key 'u@h:65536'"},
      {{"u@h:", "ssh", true}, "unrecognized machine key 'u@h:'"},
      {{"u@h:+", "ssh", true}, "unrecognized machine key 'u@h:+'"},
      {{"u@h:-1", "ssh", true}, "unrecognized machine key 'u@h:-1'"},
      {{"u@h: 22", "ssh", true}, "unrecognized machine key 'u@h: 22'"},
      {{"u@h", "ssh", true}, "unrecognized machine key 'u@h'"},
      {{"h:22", "ssh", true}, "unrecognized machine key 'h:22'"},
  };
  for (const auto& [route, message] : cases) {
    auto target = route.target();
    ASSERT_FALSE(target) << route.key;
    EXPECT_EQ(target.error().to_string(), message);
  }
}

}  // namespace
}  // namespace wexo::protocol::control
