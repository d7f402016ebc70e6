// The JSON forms of the pane protocol's records: tagging, defaults, array forms, key orders and the
// reader's failure texts, checked through the debug text and the compact writer.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "records/pane_info.h"
#include "protocol/procs.h"
#include "protocol/sftp.h"
#include "records/shell_spec.h"
#include "protocol/ssh_auth.h"
#include "protocol/ssh_records.h"
#include "records/ssh_spec.h"
#include "records/winsize.h"
#include "json/record.h"
#include "ssh_sample.h"

namespace wexo::daemon {
namespace {

// Reads the text as T: its debug text, or "error: " and the reader's message.
template <class T>
std::string dec(std::string_view text) {
  // Failure is turned into text as well, so that one string column can hold the expected outcome
  // of both kinds of row.
  auto r = json::from_str<T>(text);
  return r ? wexo::debug(*r) : "error: " + r.error().to_string();
}
// Reads the text as T and writes it again compactly.
template <class T>
std::string again(std::string_view text) {
  // Writing the value back shows what an input was normalised to: key order, defaults filled in
  // and unknown keys dropped.
  auto r = json::from_str<T>(text);
  return r ? json::to_string(*r) : "error: " + r.error().to_string();
}
// Reads the text into a JSON value first, then the value as T.
template <class T>
std::string dec_value(std::string_view text) {
  // A text that is not JSON fails here, before T is involved. The second step reads from the
  // parsed value and not from characters, and the tables show that it does not take every shape
  // the text reader takes.
  auto v = json::parse(text);
  if (!v) return "error: " + v.error().to_string();
  auto r = json::from_value<T>(*v);
  return r ? wexo::debug(*r) : "error: " + r.error().to_string();
}

// One row of a table. The record type is fixed inside the function, by the template argument of
// dec, again or dec_value, so rows for different records share one element type.
struct Case {
  std::string (*fn)(std::string_view);
  // A view is enough because the rows pass string literals, which live as long as the program.
  std::string_view in;
  std::string out;  // exact, or the start of "error: ..." (positions are left out)
};

// Expected debug text for a spec given only its four required fields; the array row and the
// parsed-value row of kSsh must both arrive at it. The SshProxy variant `none` and an empty
// optional both print as None, so this text cannot tell them apart; kSpecJson does, with "none"
// against null.
const std::string kSpecDebug =
    R"(NativeSshSpec { host: "h", port: 22, user: "u", auth_mode: Auto, identity_files: [], )"
    R"(agent_forward: false, password: None, key_passphrases: None, proxy: None, jump: None, )"
    R"(forwards: [], keepalive_interval_s: None, keepalive_count_max: None, connect_timeout_s: None, )"
    R"(algorithms: SshAlgorithms { kex: [], cipher: [], mac: [], host_key: [], compression: [] }, )"
    R"(x11: false, term: "xterm-256color", verify_host_keys: true, skip_banner: false, )"
    R"(shell_integration: true, remote_clipboard_write: false, login_script: [], display_name: None, )"
    R"(profile_id: None })";

// An entry with the defaulted fields left out. kSftp builds longer expectations from it, so it
// must be initialised first, which its place above the table ensures.
const std::string kEntryA =
    R"(SftpEntry { name: "a", kind: File, size: 0, mtime: 0, permissions: 0, target_is_dir: false })";

// Three departures from the fixed shape have their own outcomes: an unknown key is skipped, a
// repeated key is refused, and an element beyond the last field is refused as trailing characters.
// `["zsh",["-l"]]` stops after two of three fields and the last becomes false, whereas `[]` lacks
// the required program and fails with length 0. The WinSize rows sit on either side of the u16
// limit: 65535 in all four fields is kept, 65536 in cell_w is refused. An optional record reads
// null as empty and writes null again.
const std::vector<Case> kShellAndSize = {
    {dec<ShellSpec>, R"({"program":"zsh"})",
     R"(ShellSpec { program: "zsh", args: [], args_are_wexo_defaults: false })"},
    {again<ShellSpec>, R"({"x":{},"program":"zsh"})",
     R"({"program":"zsh","args":[],"args_are_wexo_defaults":false})"},
    {dec<ShellSpec>, R"({"program":"a","program":"b"})", "error: duplicate field `program`"},
    {dec<ShellSpec>, R"({"args":[]})", "error: missing field `program`"},
    {dec<ShellSpec>, R"(["zsh",["-l"]])",
     R"(ShellSpec { program: "zsh", args: ["-l"], args_are_wexo_defaults: false })"},
    {dec<ShellSpec>, "[]", "error: invalid length 0, expected struct ShellSpec with 3 elements"},
    {dec<ShellSpec>, R"(["a",[],true,1])", "error: trailing characters"},
    {again<std::optional<ShellSpec>>, "null", "null"},
    {again<WinSize>, "[65535,65535,65535,65535]",
     R"({"cols":65535,"rows":65535,"cell_w":65535,"cell_h":65535})"},
    {dec<WinSize>, R"({"cols":1,"rows":1,"cell_w":65536,"cell_h":1})",
     "error: invalid value: integer `65536`, expected u16"},
};

// The first four rows reach the same minimal spec from a shuffled object with an extra key, an
// array and a parsed value. The array form needs host, port, user and auth_mode, so 4 of 24
// elements read and 3 do not. Null is refused where the type is not optional: term, enabled,
// forwards and kex. Variant names are exact, so `publickey` and `Remote` are unknown. A forward's
// bind_port may be 0 or 65535 but not -1. The text reader takes an array as the data of `socks`;
// the parsed-value row refuses it.
const std::vector<Case> kSsh = {
    {again<NativeSshSpec>, R"({"user":"u","x":[1],"auth_mode":"auto","host":"h","port":22})", kSpecJson},
    {again<NativeSshSpec>, R"(["h",22,"u","auto"])", kSpecJson},
    {dec<NativeSshSpec>, R"(["h",22,"u","auto"])", kSpecDebug},
    {dec_value<NativeSshSpec>, R"({"user":"u","host":"h","port":22,"auth_mode":"auto"})", kSpecDebug},
    {dec<NativeSshSpec>, R"({"host":"h","port":22,"auth_mode":"auto"})", "error: missing field `user`"},
    {dec<NativeSshSpec>, R"({"host":"h","auth_mode":"auto"})", "error: missing field `port`"},
    {dec<NativeSshSpec>, R"({"host":"h","port":22,"user":"u"})", "error: missing field `auth_mode`"},
    {dec<NativeSshSpec>, R"(["h",22,"u"])",
     "error: invalid length 3, expected struct NativeSshSpec with 24 elements"},
    {dec<NativeSshSpec>, R"({"host":"h","port":65536,"user":"u","auth_mode":"auto"})",
     "error: invalid value: integer `65536`, expected u16"},
    {dec<NativeSshSpec>, R"({"host":"h","port":22,"user":"u","auth_mode":"auto","term":null})",
     "error: invalid type: null, expected a string"},
    {dec<NativeSshSpec>, R"({"host":"h","host":"h","port":22,"user":"u","auth_mode":"auto"})",
     "error: duplicate field `host`"},
    {dec<NativeSshSpec>, "true", "error: invalid type: boolean `true`, expected struct NativeSshSpec"},
    {dec<NativeSshSpec>,
     R"({"host":"h","port":22,"user":"u","auth_mode":"auto","jump":{"host":"j","port":1,"user":"u",)"
     R"("auth_mode":"agent","jump":{"port":2,"user":"u","auth_mode":"auto"}}})",
     "error: missing field `host`"},
    {dec<SshAuthMode>, R"("keyboard-interactive")", "KeyboardInteractive"},
    {again<SshAuthMode>, R"({"public-key":null})", R"("public-key")"},
    {dec<SshAuthMode>, R"("publickey")",
     "error: unknown variant `publickey`, expected one of `auto`, `gssapi`, `password`, `public-key`, "
     "`agent`, `keyboard-interactive`"},
    {again<SshForwardRule>, R"({"kind":"local","bind_host":"::1","bind_port":0,"zz":1})",
     R"({"kind":"local","bind_host":"::1","bind_port":0,"target_host":"","target_port":0,)"
     R"("description":null,"enabled":true})"},
    {dec<SshForwardRule>, "{}", "error: missing field `kind`"},
    {dec<SshForwardRule>, R"({"kind":"local"})", "error: missing field `bind_host`"},
    {dec<SshForwardRule>, R"({"kind":"local","bind_host":"a","bind_port":1,"enabled":null})",
     "error: invalid type: null, expected a boolean"},
    {dec<SshForwardRule>, R"({"kind":"local","bind_host":"a","bind_port":-1})",
     "error: invalid value: integer `-1`, expected u16"},
    {dec<SshForwardRule>, R"(["dynamic","a",65535])",
     R"(SshForwardRule { kind: Dynamic, bind_host: "a", bind_port: 65535, target_host: "", )"
     R"(target_port: 0, description: None, enabled: true })"},
    {dec<SshForwardRule>, R"(["local","a"])",
     "error: invalid length 2, expected struct SshForwardRule with 7 elements"},
    {dec<SshForwardKind>, R"({"remote":null})", "Remote"},
    {dec<SshForwardKind>, R"({"remote":1})", "error: invalid type: integer `1`, expected unit"},
    {dec<SshForwardKind>, R"("Remote")",
     "error: unknown variant `Remote`, expected one of `local`, `remote`, `dynamic`"},
    {dec<NativeSshSpec>, R"({"host":"h","port":22,"user":"u","auth_mode":"auto","forwards":null})",
     "error: invalid type: null, expected a sequence"},
    {dec<SshProxy>, R"({"none":null})", "None"},
    {dec<SshProxy>, R"({"none":1})", "error: invalid type: integer `1`, expected unit"},
    {dec<SshProxy>, R"("command")", "error: invalid type: unit variant, expected newtype variant"},
    {dec<SshProxy>, R"("socks")", "error: invalid type: unit variant, expected struct variant"},
    {dec<SshProxy>, R"("tor")",
     "error: unknown variant `tor`, expected one of `none`, `command`, `socks`, `http`"},
    {dec<SshProxy>, R"({"socks":{"host":"p"}})", "error: missing field `port`"},
    {dec<SshProxy>, R"({"socks":{"port":1}})", "error: missing field `host`"},
    {dec<SshProxy>, R"({"socks":{"host":"p","host":"q","port":1}})", "error: duplicate field `host`"},
    {again<SshProxy>, R"({"socks":["p",1080]})", R"({"socks":{"host":"p","port":1080}})"},
    {dec<SshProxy>, R"({"http":["p"]})",
     "error: invalid length 1, expected struct variant SshProxy::Http with 2 elements"},
    {again<SshProxy>, R"({"http":{"port":8080,"x":0,"host":"p"}})", R"({"http":{"host":"p","port":8080}})"},
    {again<SshProxy>, R"({"command":"nc %h %p"})", R"({"command":"nc %h %p"})"},
    {dec<SshProxy>, R"({"command":"nc"})", R"(Command("nc"))"},
    {dec<SshProxy>, R"({"socks":{"host":"p","port":1}})", R"(Socks { host: "p", port: 1 })"},
    {dec_value<NativeSshSpec>,
     R"({"host":"h","port":22,"user":"u","auth_mode":"auto","proxy":{"socks":["p",1080]}})",
     "error: invalid type: sequence, expected struct variant"},
    {again<SshAlgorithms>, "{}", R"({"kex":[],"cipher":[],"mac":[],"host_key":[],"compression":[]})"},
    {again<SshAlgorithms>, R"([["a"],["b"]])",
     R"({"kex":["a"],"cipher":["b"],"mac":[],"host_key":[],"compression":[]})"},
    {dec<SshAlgorithms>, R"({"kex":null})", "error: invalid type: null, expected a sequence"},
    {dec<SshAlgorithms>, "[[],[],[],[],[],[]]", "error: trailing characters"},
};

// Here the variant name is the single key and the data sits under it, as an object or an array.
// Fields with defaults may be absent: rejected and stored_rejected become false,
// previously_known_as becomes None, so four elements complete HostKeyUnknown. Two elements do not
// complete KeyboardInteractive, as prompts, the third, is required. Each prompt is itself a record
// in either form: `["Code:",false]` gives text and echo, `["t"]` has length 1 of 2. `"Password"`
// is a known name without its data, `password` an unknown name, and the messages keep the two
// apart.
const std::vector<Case> kPrompts = {
    {dec<AuthPromptKind>, R"({"KeyPassphrase":{"key_path":"/k","comment":"c"}})",
     R"(KeyPassphrase { key_path: "/k", comment: "c", rejected: false })"},
    {dec<AuthPromptKind>, R"({"KeyPassphrase":{"key_path":"/k"}})", "error: missing field `comment`"},
    {dec<AuthPromptKind>, R"({"KeyboardInteractive":["n","i",[["Code:",false]]]})",
     R"(KeyboardInteractive { name: "n", instructions: "i", prompts: [KiPrompt { text: "Code:", echo: false }], )"
     R"(stored_rejected: false })"},
    {dec<AuthPromptKind>, R"({"KeyboardInteractive":["n","i"]})",
     "error: invalid length 2, expected struct variant AuthPromptKind::KeyboardInteractive with 4 elements"},
    {dec<AuthPromptKind>, R"({"KeyboardInteractive":["n","i",[{"text":"t"}]]})", "error: missing field `echo`"},
    {dec<AuthPromptKind>, R"({"KeyboardInteractive":["n","i",[["t"]]]})",
     "error: invalid length 1, expected struct KiPrompt with 2 elements"},
    {dec<AuthPromptKind>,
     R"({"HostKeyUnknown":{"host":"h","port":22,"algorithm":"a","fingerprint_sha256":"f","previously_known_as":null}})",
     R"(HostKeyUnknown { host: "h", port: 22, algorithm: "a", fingerprint_sha256: "f", previously_known_as: None })"},
    {dec<AuthPromptKind>, R"({"HostKeyUnknown":["h",22,"a","f"]})",
     R"(HostKeyUnknown { host: "h", port: 22, algorithm: "a", fingerprint_sha256: "f", previously_known_as: None })"},
    {dec<AuthPromptKind>, R"({"HostKeyChanged":{"host":"h","port":22,"algorithm":"a","fingerprint_sha256":"f"}})",
     "error: missing field `old_fingerprint_sha256`"},
    {dec<AuthPromptKind>, R"({"Banner":[]})",
     "error: invalid length 0, expected struct variant AuthPromptKind::Banner with 1 element"},
    {dec<AuthPromptKind>, R"("Password")", "error: invalid type: unit variant, expected struct variant"},
    {dec<AuthPromptKind>, R"({"password":{}})",
     "error: unknown variant `password`, expected one of `Password`, `KeyPassphrase`, "
     "`KeyboardInteractive`, `HostKeyUnknown`, `HostKeyChanged`, `Banner`"},
};

// A nested record may use another form than its parent: the KnownHostEntry row gives its id as an
// array inside an object, and the error is about the absent fingerprint. The SshPhase rows keep
// several faults apart: a map given to Connected, a reason missing by key or by position, and
// Failed with no data at all. Column 8 is the closing quote of the text `"Failed"`. For
// ManagedForward the ninth element is status, so eight elements fail and nine read, with enabled
// taken as true. Blanks around the text are allowed.
const std::vector<Case> kSshReports = {
    {again<KnownHostId>, R"({"keyblob":"k","x":null,"key_type":"t","host":"h"})",
     R"({"host":"h","key_type":"t","keyblob":"k"})"},
    {dec<KnownHostId>, R"({"host":"h","key_type":"t"})", "error: missing field `keyblob`"},
    {dec<KnownHostId>, R"(["h","t"])", "error: invalid length 2, expected struct KnownHostId with 3 elements"},
    {dec<KnownHostEntry>, R"({"host":"h","marker":null,"key_type":"t","id":["h","t","k"]})",
     "error: missing field `fingerprint_sha256`"},
    {dec<SshTestNeed>, R"({"HostKeyDecision":null})", "HostKeyDecision"},
    {dec<SshTestNeed>, R"("HostKeyUnknown")",
     "error: unknown variant `HostKeyUnknown`, expected one of `Password`, `KeyPassphrase`, "
     "`KeyboardInteractive`, `HostKeyDecision`, `HostKeyChanged`"},
    {dec<SshPhase>, R"({"Connected":null})", "Connected"},
    {dec<SshPhase>, R"({"Connected":{}})", "error: invalid type: map, expected unit"},
    {dec<SshPhase>, R"({"Failed":{}})", "error: missing field `reason`"},
    {dec<SshPhase>, R"({"Failed":[]})",
     "error: invalid length 0, expected struct variant SshPhase::Failed with 1 element"},
    {dec<SshPhase>, R"("Failed")",
     "error: invalid type: unit variant, expected struct variant SshPhase::Failed at line 1 column 8"},
    {dec_value<SshPhase>, R"("Failed")", "error: invalid type: unit variant, expected struct variant SshPhase::Failed"},
    {dec<SshPhase>, R"("failed")",
     "error: unknown variant `failed`, expected one of `Connecting`, `Authenticating`, `Connected`, `Failed`"},
    {again<SshPhase>, R"({"Failed":["no route"]})", R"({"Failed":{"reason":"no route"}})"},
    {dec<SshPhase>, R"({"Failed":{"reason":"no route"}})", R"(Failed { reason: "no route" })"},
    {again<SshPhase>, R"( {"Authenticating":null} )", R"("Authenticating")"},
    {dec<SshTestReport>, R"({"NeedsInput":{"elapsed_ms":40}})", "error: missing field `need`"},
    {dec<SshTestReport>, R"({"Failed":{"reason":"refused"}})", R"(Failed { reason: "refused" })"},
    {dec<ManagedForward>,
     R"({"id":1,"pane_id":2,"kind":"remote","bind_host":"h","bind_port":1,"status":"listening"})",
     R"(ManagedForward { id: 1, pane_id: 2, kind: Remote, bind_host: "h", bind_port: 1, target_host: "", )"
     R"(target_port: 0, description: None, status: Listening, enabled: true })"},
    {dec<ManagedForward>, R"({"id":1,"pane_id":2,"kind":"remote","bind_host":"h","bind_port":1})",
     "error: missing field `status`"},
    {dec<ManagedForward>, R"({"pane_id":2,"kind":"remote","bind_host":"h","bind_port":1})",
     "error: missing field `id`"},
    {dec<ManagedForward>, R"([1,2,"local","h",1,"t",2,null,{"listening":null}])",
     R"(ManagedForward { id: 1, pane_id: 2, kind: Local, bind_host: "h", bind_port: 1, target_host: "t", )"
     R"(target_port: 2, description: None, status: Listening, enabled: true })"},
    {dec<ManagedForward>, R"([1,2,"local","h",1,"t",2,null])",
     "error: invalid length 8, expected struct ManagedForward with 10 elements"},
    {dec<ForwardStatus>, R"({"error":"bind failed"})", R"(Error("bind failed"))"},
    {dec<ForwardStatus>, R"("error")", "error: invalid type: unit variant, expected newtype variant"},
};

// PortProbe keeps its variant under `state` and its data under `detail`, in either order, or as a
// two-element array. An absent probe means Ok, but null is refused. As an object `ok` needs no
// detail, while the array form wants both elements, so `["ok"]` is refused. Unset optionals such
// as rss, cpu_ns, started and at_prompt are left out when written, unlike the defaults of
// foreground and addr. Depth is a u8, so 256 is refused. The row with detail "x" on `ok` gives
// just the start of its message; UnitStateRefusesADetailByNamingItsVariant checks the rest.
const std::vector<Case> kProcs = {
    {again<PaneProcs>, R"({"procs":[],"ports":[]})", R"({"procs":[],"ports":[],"probe":{"state":"ok"}})"},
    {dec<PaneProcs>, R"({"procs":[],"context":null,"ports":[]})",
     "PaneProcs { procs: [], ports: [], probe: Ok, context: None }"},
    {dec<PaneProcs>, R"({"procs":[]})", "error: missing field `ports`"},
    {dec<PaneProcs>, "{}", "error: missing field `procs`"},
    {dec<PaneProcs>, R"({"procs":[],"ports":[],"probe":null})",
     "error: invalid type: null, expected adjacently tagged enum PortProbe"},
    {dec<PaneProcs>, R"([[],[]])", "PaneProcs { procs: [], ports: [], probe: Ok, context: None }"},
    {dec<PaneProcs>, R"([[]])", "error: invalid length 1, expected struct PaneProcs with 4 elements"},
    {dec<PortProbe>, R"({"state":"restricted"})", "Restricted"},
    {dec<PortProbe>, R"({"detail":"no /proc","state":"unavailable"})", R"(Unavailable("no /proc"))"},
    {again<PortProbe>, R"({"detail":"no /proc","state":{"unavailable":null}})",
     R"({"state":"unavailable","detail":"no /proc"})"},
    {dec<PortProbe>, R"({"state":"unavailable"})", "error: missing field `detail`"},
    {dec<PortProbe>, R"({"state":"ok","detail":"x"})", "error: invalid type: string \"x\""},
    {dec<PortProbe>, R"({"state":"ok","detail":null})", "Ok"},
    {dec<PortProbe>, R"({"detail":null})", "error: missing field `state`"},
    {dec<PortProbe>, R"({"state":"ok","state":"ok"})", "error: duplicate field `state`"},
    {dec<PortProbe>, R"({"state":"Ok"})",
     "error: unknown variant `Ok`, expected one of `ok`, `restricted`, `unavailable`"},
    {dec<PortProbe>, R"(["unavailable","why"])", R"(Unavailable("why"))"},
    {dec<PortProbe>, R"(["ok"])", "error: invalid length 1, expected adjacently tagged enum PortProbe"},
    {again<ProcEntry>, R"({"pid":1,"name":"sh","depth":0,"rss":null})",
     R"({"pid":1,"name":"sh","depth":0,"foreground":false})"},
    {again<ProcEntry>, R"([1,"sh",2])", R"({"pid":1,"name":"sh","depth":2,"foreground":false})"},
    {again<ProcEntry>, R"([1,"sh",2,true,5,6,7])",
     R"({"pid":1,"name":"sh","depth":2,"foreground":true,"rss":5,"cpu_ns":6,"started":7})"},
    {dec<ProcEntry>, R"([1,"sh"])", "error: invalid length 2, expected struct ProcEntry with 7 elements"},
    {dec<ProcEntry>, R"({"pid":1,"name":"sh","depth":256})", "error: invalid value: integer `256`, expected u8"},
    {dec<ProcEntry>, R"({"pid":1,"name":"sh","depth":1,"foreground":null})",
     "error: invalid type: null, expected a boolean"},
    {again<PortEntry>, R"({"port":80,"pid":1,"name":"nginx"})", R"({"port":80,"pid":1,"name":"nginx","addr":""})"},
    {dec<PaneContext>, R"({"local_pty":true,"at_prompt":null})", "error: missing field `remote_prompt_seen`"},
    {again<PaneContext>, R"({"local_pty":true,"at_prompt":null,"remote_prompt_seen":false})",
     R"({"local_pty":true,"remote_prompt_seen":false})"},
    {again<PaneContext>,
     R"([{"kind":"native-ssh","argv":[],"target":"h"},false,true,true,false])",
     R"({"remote":{"kind":"native-ssh","argv":[],"target":"h"},"local_pty":false,"at_prompt":true,)"
     R"("remote_prompt_seen":true,"bracketed_paste":false})"},
    {dec<PaneContext>, R"([null,false,null])",
     "error: invalid length 3, expected struct PaneContext with 5 elements"},
    {dec<RemoteContext>, R"({"kind":{"wsl":null},"argv":["wsl"],"target":"Ubuntu"})",
     R"(RemoteContext { kind: Wsl, argv: ["wsl"], target: "Ubuntu" })"},
    {dec<RemoteContext>, R"({"kind":"mosh","argv":[],"target":"h"})",
     "error: unknown variant `mosh`, expected one of `ssh`, `native-ssh`, `wsl`"},
    {dec<RemoteContext>, R"({"kind":"ssh","argv":[]})", "error: missing field `target`"},
    {dec<RemoteContext>, R"(["ssh",[]])", "error: invalid length 2, expected struct RemoteContext with 3 elements"},
    {dec<std::optional<RemoteContext>>, "null", "None"},
    {dec<std::optional<RemoteContext>>, "{}", "error: missing field `kind`"},
};

// Arrays are complete once the required fields are there: name and kind are 2 of 6 for an entry,
// while `[7,3,"upload"]` ends before state, the fourth of ten. SftpOpResult mixes kinds of
// variant: `done` takes null but no map, `link` and `stat` hold one value directly, and `file`
// holds two named fields, entry and bytes. For `file` with two `bytes`, the duplicate is reported
// ahead of the absent entry. Null is accepted for the optional error of a job, not for current or
// for an entry's size.
const std::vector<Case> kSftp = {
    {dec<SftpEntry>, R"({"name":"a","kind":"file"})", kEntryA},
    {dec<SftpEntry>, R"({"kind":"dir"})", "error: missing field `name`"},
    {dec<SftpEntry>, R"({"name":"a"})", "error: missing field `kind`"},
    {dec<SftpEntry>, "{}", "error: missing field `name`"},
    {dec<SftpEntry>, R"(["a","symlink"])",
     R"(SftpEntry { name: "a", kind: Symlink, size: 0, mtime: 0, permissions: 0, target_is_dir: false })"},
    {dec<SftpEntry>, R"(["a"])", "error: invalid length 1, expected struct SftpEntry with 6 elements"},
    {dec<SftpEntry>, R"({"name":"a","kind":"file","permissions":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {dec<SftpEntry>, R"({"name":"a","kind":"file","permissions":4294967295})",
     R"(SftpEntry { name: "a", kind: File, size: 0, mtime: 0, permissions: 4294967295, target_is_dir: false })"},
    {dec<SftpEntry>, R"({"name":"a","kind":"file","size":null})", "error: invalid type: null, expected u64"},
    {dec<SftpTransferKind>, R"("Download")", "error: unknown variant `Download`, expected `upload` or `download`"},
    {dec<SftpJobState>, R"({"cancelled":null})", "Cancelled"},
    {dec<SftpOpResult>, R"({"done":null})", "Done"},
    {dec<SftpOpResult>, R"({"done":{}})", "error: invalid type: map, expected unit"},
    {dec<SftpOpResult>, R"("link")", "error: invalid type: unit variant, expected newtype variant"},
    {dec<SftpOpResult>, R"({"link":"/t"})", R"(Link("/t"))"},
    {dec<SftpOpResult>, R"({"stat":["a","file"]})", "Stat(" + kEntryA + ")"},
    {dec<SftpOpResult>, R"({"file":{"entry":["a","file"]}})", "error: missing field `bytes`"},
    {dec<SftpOpResult>, R"({"file":{"bytes":""}})", "error: missing field `entry`"},
    {dec<SftpOpResult>, R"({"file":{"bytes":"","bytes":""}})", "error: duplicate field `bytes`"},
    {dec<SftpOpResult>, R"({"file":[["a","file"],""]})", "File { entry: " + kEntryA + ", bytes: [] }"},
    {dec<SftpOpResult>, R"({"file":[["a","file"]]})",
     "error: invalid length 1, expected struct variant SftpOpResult::File with 2 elements"},
    {dec<SftpOpResult>, R"({"rm":null})",
     "error: unknown variant `rm`, expected one of `done`, `stat`, `link`, `error`, `file`"},
    {dec<SftpJobProgress>, R"({"job_id":7,"pane_id":3,"kind":"download","state":"error","error":null})",
     R"(SftpJobProgress { job_id: 7, pane_id: 3, kind: Download, state: Error, current: "", bytes_done: 0, )"
     R"(bytes_total: 0, error: None, local: "", remote: "" })"},
    {dec<SftpJobProgress>, R"({"job_id":7,"pane_id":3,"kind":"download"})", "error: missing field `state`"},
    {dec<SftpJobProgress>, R"({"pane_id":3,"kind":"download"})", "error: missing field `job_id`"},
    {dec<SftpJobProgress>, R"([7,3,"upload"])",
     "error: invalid length 3, expected struct SftpJobProgress with 10 elements"},
    {dec<SftpJobProgress>, R"({"job_id":7,"pane_id":3,"kind":"upload","state":"done","current":null})",
     "error: invalid type: null, expected a string"},
};

// cwd and osc_title are optional, whereas title becomes empty when absent and refuses null. alive
// is the fifth field, so five elements make a PaneInfo and four do not. `[1,2]` fails on the type
// of its second element before its length matters. DaemonVersion needs protocol alone: `[6]` fills
// the rest with empty values.
const std::vector<Case> kPanes = {
    {dec<PaneInfo>, R"({"pane_id":1,"cwd":null,"alive":true})",
     R"(PaneInfo { pane_id: 1, cwd: None, title: "", osc_title: None, alive: true, owner: None })"},
    {dec<PaneInfo>, R"({"pane_id":1,"title":null,"alive":true})", "error: invalid type: null, expected a string"},
    {dec<PaneInfo>, R"([1,"/w","t","vim",false])",
     R"(PaneInfo { pane_id: 1, cwd: Some("/w"), title: "t", osc_title: Some("vim"), alive: false, owner: None })"},
    {dec<PaneInfo>, R"([1,null,"",null])", "error: invalid length 4, expected struct PaneInfo with 6 elements"},
    {dec<PaneInfo>, "[1,2]", "error: invalid type: integer `2`, expected path string"},
    {dec<DaemonVersion>, "[6]", R"(DaemonVersion { protocol: 6, build: "", features: [], instance: "" })"},
    {dec<DaemonVersion>, "{}", "error: missing field `protocol`"},
    {dec<DaemonVersion>, R"({"protocol":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
    {dec<DaemonVersion>, R"({"protocol":6,"build":null})", "error: invalid type: null, expected a string"},
};

// EXPECT and not ASSERT lets the rest of a table run after a mismatch.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Puts the input into the failure output; the row itself has no name.
    SCOPED_TRACE(c.in);
    std::string got = c.fn(c.in);
    // An expected refusal matches by its beginning, since the reader may add a position. A text
    // that is read when it should be refused still fails, as its debug text lacks the `error: `
    // prefix.
    if (c.out.starts_with("error: "))
      EXPECT_TRUE(got.starts_with(c.out)) << got;
    else
      EXPECT_EQ(got, c.out);
  }
}

TEST(Records, ShellAndSize) { run(kShellAndSize); }
TEST(Records, SshDescription) { run(kSsh); }
TEST(Records, AuthPrompts) { run(kPrompts); }
TEST(Records, SshReports) { run(kSshReports); }
TEST(Records, ProcessReport) { run(kProcs); }
TEST(Records, Sftp) { run(kSftp); }
TEST(Records, PanesAndVersion) { run(kPanes); }

// A state without data refuses a detail other than null by naming its own variant, in every form
// and wherever the detail stands.
TEST(Records, UnitStateRefusesADetailByNamingItsVariant) {
  // The JSON name and the printed variant differ in case, so both are listed.
  const std::vector<std::pair<std::string, std::string>> states = {{"ok", "Ok"}, {"restricted", "Restricted"}};
  for (const auto& [state, variant] : states) {
    // The quotes are part of the piece, so it can serve as a value, `"ok"`, or as a key,
    // `{"ok":null}`.
    const std::string s = "\"" + state + "\"";
    // The inputs are joined at run time, so the row owns its string; a view as in Case would point
    // to a destroyed temporary.
    struct Form {
      std::string (*fn)(std::string_view);
      std::string in;
      std::string refused;  // the value that the detail holds
    } forms[] = {
        {dec<PortProbe>, R"({"state":)" + s + R"(,"detail":"x"})", "string \"x\""},
        {dec<PortProbe>, R"({"detail":"x","state":)" + s + "}", "string \"x\""},
        {dec<PortProbe>, R"({"state":{)" + s + R"(:null},"detail":1})", "integer `1`"},
        {dec<PortProbe>, R"({"detail":[],"state":{)" + s + ":null}}", "sequence"},
        {dec<PortProbe>, "[" + s + R"(,"x"])", "string \"x\""},
        {dec<PortProbe>, "[" + s + R"(,{}])", "map"},
        {dec_value<PortProbe>, R"({"state":)" + s + R"(,"detail":"x"})", "string \"x\""},
        {dec_value<PortProbe>, R"({"detail":true,"state":)" + s + "}", "boolean `true`"},
        {dec_value<PortProbe>, "[" + s + R"(,"x"])", "string \"x\""},
        {dec_value<PortProbe>, "[" + s + ",1]", "integer `1`"},
    };
    for (const Form& f : forms) {
      SCOPED_TRACE(f.in);
      const std::string got = f.fn(f.in);
      // For `ok` with detail "x" this gives `error: invalid type: string "x", expected unit
      // variant PortProbe::Ok`.
      const std::string want = "error: invalid type: " + f.refused + ", expected unit variant PortProbe::" + variant;
      // Must be ASSERT: substr below throws if the message is shorter than the expected start.
      ASSERT_TRUE(got.starts_with(want)) << got;
      const std::string rest = got.substr(want.size());
      // Nothing but a position may follow, which the prefix test of run() would not notice.
      EXPECT_TRUE(rest.empty() || rest.starts_with(" at line 1 column ")) << got;
    }
    // Null is no detail at all.
    EXPECT_EQ(dec<PortProbe>(R"({"state":)" + s + R"(,"detail":null})"), variant);
    // The array form needs this null: `["ok"]` alone is refused for its length.
    EXPECT_EQ(dec_value<PortProbe>("[" + s + ",null]"), variant);
  }
}

// Makes the chain a, b, c, with each hop held in the jump of the one before. It is joined from the
// far end, so b already contains c when it goes into a.
NativeSshSpec chain() {
  NativeSshSpec a = *json::from_str<NativeSshSpec>(R"(["a",1,"u","auto"])");
  // Copied before any jump is set, so the three differ only where the lines below change them.
  NativeSshSpec b = a, c = a;
  b.host = "b";
  c.host = "c";
  // Set values that look empty: they must come back as 0 and "", not as the defaults None and
  // "xterm-256color".
  c.keepalive_interval_s = 0;
  c.term = "";
  b.jump = Boxed<NativeSshSpec>(c);
  a.jump = Boxed<NativeSshSpec>(b);
  return a;
}

TEST(Records, JumpChainIsWrittenInPlaceAndReadBackWhole) {
  NativeSshSpec a = chain();
  std::string text = json::to_string(a);
  // The writer puts host first in each hop, so these fragments show that b and c stand as objects
  // under a jump key.
  EXPECT_NE(text.find(R"("jump":{"host":"b",)"), std::string::npos);
  EXPECT_NE(text.find(R"("jump":{"host":"c",)"), std::string::npos);
  auto back = json::from_str<NativeSshSpec>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  // The whole value is compared first; the next two lines then name the fields that a default
  // could replace.
  EXPECT_EQ(*back, a);
  EXPECT_EQ(back->jump->jump->keepalive_interval_s, std::optional<uint32_t>(0));
  EXPECT_EQ(back->jump->jump->term, "");
  // A copy owns its own chain.
  NativeSshSpec copy = a;
  // c is reached through both boxes, so this also catches a copy that is deep at the first link
  // but shared at the second.
  copy.jump->jump->host = "changed";
  EXPECT_EQ(a.jump->jump->host, "c");
}

// Runs one spec with secrets at two depths through the writer and both debug printers. The JSON
// has to carry the secrets, or the value read back would not equal the one written; the debug text
// may show that a secret is set, not what it is.
TEST(Records, SecretsGoOnTheWireButNeverIntoDebugText) {
  NativeSshSpec s = chain();
  s.password = "hunter2";
  s.key_passphrases = std::map<std::string, std::string>{{"/k1", "pass-one"}, {"/k2", "pass-two"}};
  // Tests the nested spec, whose debug text is printed as part of the outer one.
  s.jump->password = "jump-secret";
  std::string wire = json::to_string(s);
  for (const char* secret : {"hunter2", "pass-one", "pass-two", "jump-secret"})
    EXPECT_NE(wire.find(secret), std::string::npos) << secret;
  auto back = json::from_str<NativeSshSpec>(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  // AuthResponse carries secrets too, so a single answer and a list are put to the same test.
  AuthResponse secret = AuthResponse::secret("hunter2");
  AuthResponse answers = AuthResponse::secrets({"pass-one", "pass-two"});
  EXPECT_NE(json::to_string(secret).find("hunter2"), std::string::npos);
  // One placeholder per answer: the number of answers stays visible, their text does not.
  EXPECT_EQ(wexo::debug(answers), R"(Secrets(["<redacted>", "<redacted>"]))");
  for (const std::string& text : {wexo::debug(s), wexo::debug_pretty(s), wexo::debug(secret),
                                  wexo::debug(answers)}) {
    // This loop's `secret` hides the AuthResponse of that name, whose debug text is already in the
    // list being searched.
    for (const char* secret : {"hunter2", "pass-one", "pass-two", "jump-secret"})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  // The password becomes a placeholder inside Some, and the passphrases become their count, 2 for
  // /k1 and /k2.
  std::string d = wexo::debug(s);
  EXPECT_NE(d.find(R"(password: Some("<redacted>"), key_passphrases: Some(2),)"), std::string::npos) << d;
}

// Goes through json::to_value, not straight to text, to show that the intermediate value keeps the
// order of its fields. The input lists context, probe, ports, procs; the output must be procs,
// ports, probe, context, which is neither the input's order nor alphabetical.
TEST(Records, ProcessReportWritesAJsonValueInDeclarationOrder) {
  auto procs = json::from_str<PaneProcs>(
      R"({"context":{"remote_prompt_seen":true,"local_pty":true},"probe":{"state":"restricted"},)"
      R"("ports":[],"procs":[{"pid":1,"name":"sh","depth":0,"cpu_ns":3}]})");
  ASSERT_TRUE(procs) << procs.error().to_string();
  // foreground appears because its default is written; rss, started, at_prompt and the other unset
  // optionals do not, while cpu_ns, set to 3, does.
  EXPECT_EQ(json::to_string(json::to_value(*procs)),
            R"({"procs":[{"pid":1,"name":"sh","depth":0,"foreground":false,"cpu_ns":3}],"ports":[],)"
            R"("probe":{"state":"restricted"},"context":{"local_pty":true,"remote_prompt_seen":true}})");
}

}  // namespace
}  // namespace wexo::daemon
