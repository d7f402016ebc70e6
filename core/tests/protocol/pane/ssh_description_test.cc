// The records that describe what a pane runs: the shell, the terminal size and the SSH connection
// description with its proxy, algorithms, forwards and jump hosts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/shell_spec.h"
#include "records/ssh_spec.h"
#include "records/winsize.h"
#include "ssh_sample.h"
#include "record_cases.h"

namespace wexo::protocol {
namespace {

// What a description reads as when only host, port, user and auth_mode are given. `proxy: None` is
// the `none` variant of SshProxy, written back as "none", while the other `None` values are empty
// optionals, written as null. The defaults are not all empty: term is "xterm-256color", and
// verify_host_keys and shell_integration are true.
const std::string kSpecDebug =
    R"(NativeSshSpec { host: "h", port: 22, user: "u", auth_mode: Auto, identity_files: [], )"
    R"(agent_forward: false, password: None, key_passphrases: None, proxy: None, jump: None, )"
    R"(forwards: [], keepalive_interval_s: None, keepalive_count_max: None, connect_timeout_s: None, )"
    R"(algorithms: SshAlgorithms { kex: [], cipher: [], mac: [], host_key: [], compression: [] }, )"
    R"(x11: false, term: "xterm-256color", verify_host_keys: true, skip_banner: false, )"
    R"(shell_integration: true, remote_clipboard_write: false, login_script: [], display_name: None, )"
    R"(profile_id: None })";

// An unknown key such as `x` is skipped, but a known key given twice is refused. Arrays may end
// early but not run over: `["zsh",["-l"]]` leaves the third field at false, `[]` lacks the
// required program and reports length 0, and the fourth element of `["a",[],true,1]` counts as
// trailing characters. 65535 fits each u16 of WinSize and 65536 does not. The `again` rows also
// show that defaults are written out, in declaration order.
const std::vector<RecordCase> kShellAndSize = {
    {dec<records::ShellSpec>, R"({"program":"zsh"})",
     R"(ShellSpec { program: "zsh", args: [], args_are_wexo_defaults: false })"},
    {again<records::ShellSpec>, R"({"x":{},"program":"zsh"})",
     R"({"program":"zsh","args":[],"args_are_wexo_defaults":false})"},
    {dec<records::ShellSpec>, R"({"program":"a","program":"b"})", "error: duplicate field `program`"},
    {dec<records::ShellSpec>, R"({"args":[]})", "error: missing field `program`"},
    {dec<records::ShellSpec>, R"(["zsh",["-l"]])",
     R"(ShellSpec { program: "zsh", args: ["-l"], args_are_wexo_defaults: false })"},
    {dec<records::ShellSpec>, "[]", "error: invalid length 0, expected struct ShellSpec with 3 elements"},
    {dec<records::ShellSpec>, R"(["a",[],true,1])", "error: trailing characters"},
    {again<std::optional<records::ShellSpec>>, "null", "null"},
    {again<records::WinSize>, "[65535,65535,65535,65535]",
     R"({"cols":65535,"rows":65535,"cell_w":65535,"cell_h":65535})"},
    {dec<records::WinSize>, R"({"cols":1,"rows":1,"cell_w":65536,"cell_h":1})",
     "error: invalid value: integer `65536`, expected u16"},
};

// `again` rows fix the written form, `dec` rows the value held. Four elements complete the
// 24-field array because the first four fields are the required ones; three stop before auth_mode.
// Errors from nested records come through unchanged, so the absent host of the second jump hop
// reads like one at the top. The two readers differ on one shape here: `{"socks":["p",1080]}` is
// read from text, but from a parsed value the sequence is refused. A bare `"command"` or `"socks"`
// is refused because those variants need data.
const std::vector<RecordCase> kSsh = {
    {again<records::NativeSshSpec>, R"({"user":"u","x":[1],"auth_mode":"auto","host":"h","port":22})", kSpecJson},
    {again<records::NativeSshSpec>, R"(["h",22,"u","auto"])", kSpecJson},
    {dec<records::NativeSshSpec>, R"(["h",22,"u","auto"])", kSpecDebug},
    {dec_value<records::NativeSshSpec>, R"({"user":"u","host":"h","port":22,"auth_mode":"auto"})", kSpecDebug},
    {dec<records::NativeSshSpec>, R"({"host":"h","port":22,"auth_mode":"auto"})", "error: missing field `user`"},
    {dec<records::NativeSshSpec>, R"({"host":"h","auth_mode":"auto"})", "error: missing field `port`"},
    {dec<records::NativeSshSpec>, R"({"host":"h","port":22,"user":"u"})", "error: missing field `auth_mode`"},
    {dec<records::NativeSshSpec>, R"(["h",22,"u"])",
     "error: invalid length 3, expected struct NativeSshSpec with 24 elements"},
    {dec<records::NativeSshSpec>, R"({"host":"h","port":65536,"user":"u","auth_mode":"auto"})",
     "error: invalid value: integer `65536`, expected u16"},
    {dec<records::NativeSshSpec>, R"({"host":"h","port":22,"user":"u","auth_mode":"auto","term":null})",
     "error: invalid type: null, expected a string"},
    {dec<records::NativeSshSpec>, R"({"host":"h","host":"h","port":22,"user":"u","auth_mode":"auto"})",
     "error: duplicate field `host`"},
    {dec<records::NativeSshSpec>, "true", "error: invalid type: boolean `true`, expected struct NativeSshSpec"},
    {dec<records::NativeSshSpec>,
     R"({"host":"h","port":22,"user":"u","auth_mode":"auto","jump":{"host":"j","port":1,"user":"u",)"
     R"("auth_mode":"agent","jump":{"port":2,"user":"u","auth_mode":"auto"}}})",
     "error: missing field `host`"},
    {dec<records::SshAuthMode>, R"("keyboard-interactive")", "KeyboardInteractive"},
    {again<records::SshAuthMode>, R"({"public-key":null})", R"("public-key")"},
    {dec<records::SshAuthMode>, R"("publickey")",
     "error: unknown variant `publickey`, expected one of `auto`, `gssapi`, `password`, `public-key`, "
     "`agent`, `keyboard-interactive`"},
    {again<records::SshForwardRule>, R"({"kind":"local","bind_host":"::1","bind_port":0,"zz":1})",
     R"({"kind":"local","bind_host":"::1","bind_port":0,"target_host":"","target_port":0,)"
     R"("description":null,"enabled":true})"},
    {dec<records::SshForwardRule>, "{}", "error: missing field `kind`"},
    {dec<records::SshForwardRule>, R"({"kind":"local"})", "error: missing field `bind_host`"},
    {dec<records::SshForwardRule>, R"({"kind":"local","bind_host":"a","bind_port":1,"enabled":null})",
     "error: invalid type: null, expected a boolean"},
    {dec<records::SshForwardRule>, R"({"kind":"local","bind_host":"a","bind_port":-1})",
     "error: invalid value: integer `-1`, expected u16"},
    {dec<records::SshForwardRule>, R"(["dynamic","a",65535])",
     R"(SshForwardRule { kind: Dynamic, bind_host: "a", bind_port: 65535, target_host: "", )"
     R"(target_port: 0, description: None, enabled: true })"},
    {dec<records::SshForwardRule>, R"(["local","a"])",
     "error: invalid length 2, expected struct SshForwardRule with 7 elements"},
    {dec<records::SshForwardKind>, R"({"remote":null})", "Remote"},
    {dec<records::SshForwardKind>, R"({"remote":1})", "error: invalid type: integer `1`, expected unit"},
    {dec<records::SshForwardKind>, R"("Remote")",
     "error: unknown variant `Remote`, expected one of `local`, `remote`, `dynamic`"},
    {dec<records::NativeSshSpec>, R"({"host":"h","port":22,"user":"u","auth_mode":"auto","forwards":null})",
     "error: invalid type: null, expected a sequence"},
    {dec<records::SshProxy>, R"({"none":null})", "None"},
    {dec<records::SshProxy>, R"({"none":1})", "error: invalid type: integer `1`, expected unit"},
    {dec<records::SshProxy>, R"("command")", "error: invalid type: unit variant, expected newtype variant"},
    {dec<records::SshProxy>, R"("socks")", "error: invalid type: unit variant, expected struct variant"},
    {dec<records::SshProxy>, R"("tor")",
     "error: unknown variant `tor`, expected one of `none`, `command`, `socks`, `http`"},
    {dec<records::SshProxy>, R"({"socks":{"host":"p"}})", "error: missing field `port`"},
    {dec<records::SshProxy>, R"({"socks":{"port":1}})", "error: missing field `host`"},
    {dec<records::SshProxy>, R"({"socks":{"host":"p","host":"q","port":1}})", "error: duplicate field `host`"},
    {again<records::SshProxy>, R"({"socks":["p",1080]})", R"({"socks":{"host":"p","port":1080}})"},
    {dec<records::SshProxy>, R"({"http":["p"]})",
     "error: invalid length 1, expected struct variant SshProxy::Http with 2 elements"},
    {again<records::SshProxy>, R"({"http":{"port":8080,"x":0,"host":"p"}})", R"({"http":{"host":"p","port":8080}})"},
    {again<records::SshProxy>, R"({"command":"nc %h %p"})", R"({"command":"nc %h %p"})"},
    {dec<records::SshProxy>, R"({"command":"nc"})", R"(Command("nc"))"},
    {dec<records::SshProxy>, R"({"socks":{"host":"p","port":1}})", R"(Socks { host: "p", port: 1 })"},
    {dec_value<records::NativeSshSpec>,
     R"({"host":"h","port":22,"user":"u","auth_mode":"auto","proxy":{"socks":["p",1080]}})",
     "error: invalid type: sequence, expected struct variant"},
    {again<records::SshAlgorithms>, "{}", R"({"kex":[],"cipher":[],"mac":[],"host_key":[],"compression":[]})"},
    {again<records::SshAlgorithms>, R"([["a"],["b"]])",
     R"({"kex":["a"],"cipher":["b"],"mac":[],"host_key":[],"compression":[]})"},
    {dec<records::SshAlgorithms>, R"({"kex":null})", "error: invalid type: null, expected a sequence"},
    {dec<records::SshAlgorithms>, "[[],[],[],[],[],[]]", "error: trailing characters"},
};

TEST(SshDescription, ShellAndSize) { run(kShellAndSize); }
TEST(SshDescription, FieldsDefaultsAndShapes) { run(kSsh); }

// Builds a spec for host a whose jump is b, whose own jump is c. The links are made from the far
// end: c is complete before it is boxed into b, and b before it is boxed into a, so that a ends up
// holding both hops.
records::NativeSshSpec chain() {
  records::NativeSshSpec a = *json::from_str<records::NativeSshSpec>(R"(["a",1,"u","auto"])");
  // b and c start as copies of a while its jump is still empty, so neither brings a chain of its
  // own.
  records::NativeSshSpec b = a, c = a;
  b.host = "b";
  c.host = "c";
  // Zero and the empty string differ from the defaults, None and "xterm-256color", so a reader or
  // writer that took them for absent would be caught when the chain is read back.
  c.keepalive_interval_s = 0;
  c.term = "";
  b.jump = Boxed<records::NativeSshSpec>(c);
  a.jump = Boxed<records::NativeSshSpec>(b);
  return a;
}

TEST(SshDescription, JumpChainIsWrittenInPlaceAndReadBackWhole) {
  records::NativeSshSpec a = chain();
  std::string text = json::to_string(a);
  // Each hop is a nested object whose first key is host, so finding both fragments shows that the
  // whole chain is in the text.
  EXPECT_NE(text.find(R"("jump":{"host":"b",)"), std::string::npos);
  EXPECT_NE(text.find(R"("jump":{"host":"c",)"), std::string::npos);
  auto back = json::from_str<records::NativeSshSpec>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, a);
  // The equality above covers these values only if the comparison looks at them, so they are
  // checked directly: a set 0 must not come back as nullopt.
  EXPECT_EQ(back->jump->jump->keepalive_interval_s, std::optional<uint32_t>(0));
  EXPECT_EQ(back->jump->jump->term, "");
  // A copy owns its own chain.
  records::NativeSshSpec copy = a;
  // Two steps down is c, the deepest hop, so a copy that shared either link would change `a` as
  // well.
  copy.jump->jump->host = "changed";
  EXPECT_EQ(a.jump->jump->host, "c");
}

// The same spec is put through both outputs: the JSON must hold every secret and read back equal,
// the debug text must hold none of them.
TEST(SshDescription, SecretsGoOnTheWireButNeverIntoDebugText) {
  records::NativeSshSpec s = chain();
  s.password = "hunter2";
  s.key_passphrases = std::map<std::string, std::string>{{"/k1", "pass-one"}, {"/k2", "pass-two"}};
  // A secret on a hop checks that redaction reaches nested specs, not just the outermost one.
  s.jump->password = "jump-secret";
  std::string wire = json::to_string(s);
  for (const char* secret : {"hunter2", "pass-one", "pass-two", "jump-secret"})
    EXPECT_NE(wire.find(secret), std::string::npos) << secret;
  auto back = json::from_str<records::NativeSshSpec>(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  // The plain and the pretty form are both searched, so redaction in one cannot hide a leak in the
  // other.
  for (const std::string& text : {wexo::debug(s), wexo::debug_pretty(s)}) {
    for (const char* secret : {"hunter2", "pass-one", "pass-two", "jump-secret"})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  // A set password shows a placeholder, so it can still be told from None, and the passphrase map
  // shows just its size: the entries for /k1 and /k2 give 2.
  std::string d = wexo::debug(s);
  EXPECT_NE(d.find(R"(password: Some("<redacted>"), key_passphrases: Some(2),)"), std::string::npos) << d;
}

}  // namespace
}  // namespace wexo::protocol
