/*
 * Pins the JSON text of the route records that client and server exchange: the header that opens a
 * route, prompts, install requests and phases, and the acknowledgement. Encoding is compared with
 * whole strings, so field order and explicit nulls count as part of the format. Decoding runs
 * through tables in which a record may arrive as an object or as an array in declaration order.
 * Expected errors carry line and column, so a decoder that stops one byte earlier or later fails
 * here.
 */
#include <string>

#include <gtest/gtest.h>

#include "protocol/route/route.h"

namespace wexo::protocol {
namespace {

// The error text of a failed decode, or "ok".
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_str<T>(text);
  return r ? "ok" : r.error().to_string();
}

// An unset option is written as null and an empty list as [], so a renamed, reordered or omitted
// field breaks the comparison. The spec sets only the host, port, user and the two secrets; the
// other values in the text are the record's defaults, and changing a default changes this text
// too.
TEST(RouteRecords, RequestEncoding) {
  records::NativeSshSpec spec;
  spec.host = "h";
  spec.port = 2222;
  spec.user = "u";
  spec.password = "hunter2";
  spec.key_passphrases = std::map<std::string, std::string>{{"~/.ssh/id", "open sesame"}};
  RouteHeader ssh{RouteTarget{spec}, std::nullopt, RouteChannel::Control, RouteAction::Forward};
  const std::string wire = json::to_string(ssh);
  EXPECT_EQ(wire,
            R"({"target":{"ssh":{"host":"h","port":2222,"user":"u","auth_mode":"auto",)"
            R"("identity_files":[],"agent_forward":false,"password":"hunter2",)"
            R"("key_passphrases":{"~/.ssh/id":"open sesame"},"proxy":"none","jump":null,)"
            R"("forwards":[],"keepalive_interval_s":null,"keepalive_count_max":null,)"
            R"("connect_timeout_s":null,"algorithms":{"kex":[],"cipher":[],"mac":[],)"
            R"("host_key":[],"compression":[]},"x11":false,"term":"xterm-256color",)"
            R"("verify_host_keys":true,"skip_banner":false,"shell_integration":true,)"
            R"("remote_clipboard_write":false,"login_script":[],"display_name":null,)"
            R"("profile_id":null}},"server_command":null,"channel":"control","action":"forward"})");
  // The secrets travel to the server, never into debug text.
  const std::string shown = debug(ssh);
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("open sesame"), std::string::npos) << shown;

  // The remaining two targets share the header's shape: the tag names the alternative and its
  // fields sit one level below.
  EXPECT_EQ(json::to_string(RouteHeader{RouteTarget{RouteWsl{"Ubuntu"}}, std::nullopt,
                                        RouteChannel::Pane, RouteAction::Forward}),
            R"({"target":{"wsl":{"distro":"Ubuntu"}},"server_command":null,"channel":"pane",)"
            R"("action":"forward"})");
  EXPECT_EQ(json::to_string(RouteTarget{RouteLocalStdio{"wexo-server", {}}}),
            R"({"local_stdio":{"program":"wexo-server","args":[]}})");
}

// A prompt is an object with exactly one tag. Unknown keys inside the tagged body are skipped and
// surrounding white space is accepted, while no tag, a second tag or text after the value is
// refused. In {"auth":[7]} the error points at column 11, the bracket that closes the short array.
TEST(RouteRecords, Prompts) {
  const RoutePrompt auth{AuthRoutePrompt{7, AuthPromptKind{auth_prompt::Banner{"hi"}}}};
  struct Case {
    std::string text;
    std::string result;  // "ok" when `auth` is expected
  } cases[] = {
      {R"({"auth":{"request_id":7,"prompt":{"Banner":{"text":"hi"}}}})", "ok"},
      {R"({"auth":[7,{"Banner":["hi"]}]})", "ok"},
      {R"( {"auth":{"extra":[1],"request_id":7,"prompt":{"Banner":{"text":"hi"}}}} )", "ok"},
      {R"({"auth":[7]})",
       "invalid length 1, expected struct variant RoutePrompt::Auth with 2 elements at line 1 "
       "column 11"},
      {R"("auth")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {R"({})", ""},
      {R"({"auth":{"request_id":7,"prompt":{"Banner":{"text":"hi"}}},"mismatch":{"daemons":[]}})",
       ""},
      {R"({"auth":{"request_id":7,"prompt":{"Banner":{"text":"hi"}}}} x)", ""},
  };
  for (const auto& c : cases) {
    // Refusals must all be of kind InvalidData. An empty `result` means that only the kind is
    // checked and the wording is left open.
    auto got = RoutePrompt::decode(c.text);
    if (c.result == "ok") {
      ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
      EXPECT_EQ(*got, auth) << c.text;
      continue;
    }
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidData);
    if (!c.result.empty()) {
      EXPECT_EQ(got.error().to_string(), c.result) << c.text;
    }
  }
}

TEST(RouteRecords, InstallRecords) {
  // The first absent field in declaration order is the one reported, at the closing brace, which
  // is byte 38 here.
  EXPECT_EQ(error_of<InstallRequestWire>(R"({"host":"h","version":"v","asset":"a"})"),
            "missing field `source_url` at line 1 column 38");
  EXPECT_EQ(error_of<InstallRequestWire>(R"(["h","v","a","u","p",5,"s"])"), "ok");
  // The array form has no names to match, so a short array is refused by its length: 6 of 7
  // elements, at the bracket in column 23.
  EXPECT_EQ(error_of<InstallRequestWire>(R"(["h","v","a","u","p",5])"),
            "invalid length 6, expected struct InstallRequestWire with 7 elements at line 1 "
            "column 23");

  using install::MismatchedRemoteDaemon;
  // In the object form the last two fields may be left out and read as nullopt, but
  // `wanted_version` is required.
  EXPECT_EQ(json::from_str<MismatchedRemoteDaemon>(R"({"host":"h","wanted_version":"2"})"),
            (MismatchedRemoteDaemon{"h", "2", std::nullopt, std::nullopt}));
  EXPECT_EQ(json::from_str<MismatchedRemoteDaemon>(R"(["h","2","/bin/s","1"])"),
            (MismatchedRemoteDaemon{"h", "2", "/bin/s", "1"}));
  EXPECT_EQ(error_of<MismatchedRemoteDaemon>(R"({"host":"h"})"),
            "missing field `wanted_version` at line 1 column 12");
  // The array form grants no such leave: three elements of four are refused, although the missing
  // one is optional.
  EXPECT_NE(error_of<MismatchedRemoteDaemon>(R"(["h","2",null])"), "ok");

  using install::InstallPhase;
  // A phase without data is a bare string; the others are an object with a single tag.
  EXPECT_EQ(json::from_str<InstallPhase>(R"("restarting")"),
            InstallPhase{install::InstallRestarting{}});
  // `total` is optional while downloading, so an absent key and an explicit null give the same
  // value. Uploading requires it, as the refusal below shows.
  EXPECT_EQ(json::from_str<InstallPhase>(R"({"downloading":{"done":3}})"),
            InstallPhase{(install::InstallDownloading{3, std::nullopt})});
  EXPECT_EQ(json::from_str<InstallPhase>(R"({"downloading":{"done":3,"total":null}})"),
            InstallPhase{(install::InstallDownloading{3, std::nullopt})});
  EXPECT_EQ(json::from_str<InstallPhase>(R"({"uploading":[1,9]})"),
            InstallPhase{(install::InstallUploading{1, 9})});
  EXPECT_EQ(error_of<InstallPhase>(R"({"uploading":{"done":1}})"),
            "missing field `total` at line 1 column 23");
  EXPECT_EQ(error_of<InstallPhase>(R"({"downloading":[1]})"),
            "invalid length 1, expected struct variant InstallPhase::Downloading with 2 elements "
            "at line 1 column 18");
}

// from_payload does more than decode: a well-formed record with ok=false also comes back as an
// error, carrying the record's own `error` text, or "route refused" if there is none. The row with
// {"forward":null} shows that the object spelling of an action is read too, since it gets as far
// as that refusal.
TEST(RouteRecords, Acknowledgement) {
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {R"({"ok":true})", "ok"},
      {R"([true])", "ok"},
      {R"({})", "missing field `ok` at line 1 column 2"},
      {R"({"ok":true} x)", "trailing characters at line 1 column 13"},
      {R"({"ok":true,"action":"reboot"})",
       "unknown variant `reboot`, expected one of `forward`, `restart_server`, `replace_server`, "
       "`update_server` at line 1 column 28"},
      {R"({"ok":false,"link":"l","action":{"forward":null}})", "route refused"},
      // The array form follows the declaration order: ok, link, action, error.
      {R"([false,null,"forward","no such host"])", "no such host"},
  };
  // The accepted rows give `ok` alone, so the three other fields must come back empty.
  for (const auto& c : cases) {
    auto got = RouteAck::from_payload(c.text);
    if (c.result == "ok") {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, (RouteAck{true, std::nullopt, std::nullopt, std::nullopt})) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().to_string(), c.result) << c.text;
    }
  }
}

}  // namespace
}  // namespace wexo::protocol
