// Decoding of every server message kind of the pane protocol, with the failure texts, checked
// through the messages' debug text; and the exact payload written for each kind.
#include "protocol/pane/daemon_msg.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wexo::protocol {
namespace {

using namespace std::string_literals;

// The debug text of the decoded message, or "error: " and the error's text.
std::string decode(uint8_t kind, std::string payload) {
  // Goes through the same entry point as a received frame, so a test row needs nothing but a kind
  // and raw payload bytes.
  auto msg = DaemonMsg::from_frame(kind, std::move(payload));
  if (!msg) {
    // Checked here so that each refusal that passes through this helper, in whichever test, must
    // also be of the InvalidData kind. The returned text alone would not show that.
    EXPECT_EQ(msg.error().kind(), ErrorKind::InvalidData);
    // The prefix keeps failures apart from debug text and is what the table test looks for when it
    // chooses how to compare.
    return "error: " + msg.error().to_string();
  }
  return wexo::debug(*msg);
}

// One payload and what reading it gives. Several rows may share a kind, to show its accepted forms
// beside its refusals.
struct Case {
  uint8_t kind;
  // A std::string, so that it can hold bytes that are not text. A row with an embedded zero byte
  // needs the s suffix, as in "42\0"s; without it the literal would end at the zero and the row
  // would test plain 42.
  std::string payload;
  std::string expected;  // exact debug text, or the start of "error: ..."
};

// The rows that use this give just a name and a kind, so the text also pins what an absent member
// becomes: zero for the numbers and false for target_is_dir. It must stay ahead of kCases, which
// copies it while the file's constants are initialised in order.
const std::string kEntryA =
    R"(SftpEntry { name: "a", kind: File, size: 0, mtime: 0, permissions: 0, target_is_dir: false })";

// Kinds 2, 3, 60, 61 and 62 take their payload as raw bytes, the others here as JSON. That is why
// "7" gives the byte list [55] for kind 61 but the number 7 for kind 51. Records such as WinSize
// are read from an object or from an array in member order, while Prompt and AuthPrompt accept an
// array only. Rows that decode are used again by the round-trip test and by the check for missing
// kinds in the writing test.
const std::vector<Case> kCases = {
    {1, " 42\n", "Spawned { pane_id: 42 }"},
    {1, "42x", "error: trailing characters at line 1 column 3"},
    {1, "", "error: EOF while parsing a value at line 1 column 0"},
    {1, "42\0"s, "error: trailing characters at line 1 column 3"},
    {1, "-1", "error: invalid value: integer `-1`, expected u64"},
    {1, "4.5", "error: invalid type: floating point `4.5`, expected u64"},
    {9, "[120,30,8,16]", "Size(WinSize { cols: 120, rows: 30, cell_w: 8, cell_h: 16 })"},
    {9, R"({"rows":30,"cols":120,"cell_h":16,"cell_w":8,"x":[1]})",
     "Size(WinSize { cols: 120, rows: 30, cell_w: 8, cell_h: 16 })"},
    {9, R"({"cols":120,"rows":30,"cell_w":8})", "error: missing field `cell_h`"},
    {9, R"({"cols":1,"cols":1,"rows":30,"cell_w":8,"cell_h":16})", "error: duplicate field `cols`"},
    {9, "[65536,30,8,16]", "error: invalid value: integer `65536`, expected u16"},
    {9, "[120,30,8]", "error: invalid length 3, expected struct WinSize with 4 elements"},
    {9, "[120,30,8,16,1]", "error: trailing characters"},
    {2, "a", "Snapshot([97])"},
    {3, "", "Output([])"},
    {3, "\xff\xfe", "Output([255, 254])"},
    {60, "\x01", "Image([1])"},
    {61, "7", "DeleteImage([55])"},
    {62, "{", "ClipboardWrite([123])"},
    {4, R"("/home/u")", R"(Cwd("/home/u"))"},
    {4, "null", "error: invalid type: null, expected path string"},
    {5, "[true,false,null]", "Prompt { active: true, at_prompt: false, last_exit: None }"},
    {5, " [false, true, -1] ", "Prompt { active: false, at_prompt: true, last_exit: Some(-1) }"},
    {5, "[true,false]", "error: invalid length 2, expected a tuple of size 3"},
    {5, "[true,false,0,1]", "error: trailing characters"},
    {5, R"({"active":true,"at_prompt":false,"last_exit":null})",
     "error: invalid type: map, expected a tuple of size 3"},
    {5, "[1,0,0]", "error: invalid type: integer `1`, expected a boolean"},
    {6, "null", "Exited { code: None }"},
    {6, "137", "Exited { code: Some(137) }"},
    {6, "-2147483648", "Exited { code: Some(-2147483648) }"},
    {6, "2147483648", "error: invalid value: integer `2147483648`, expected i32"},
    {6, "", "error: EOF while parsing a value"},
    {7, "[]", "PaneList([])"},
    {7, "{}", "error: invalid type: map, expected a sequence"},
    {7, R"([{"pane_id":1,"alive":true},[2,"/w","t",null,false,"me"]])",
     R"(PaneList([PaneInfo { pane_id: 1, cwd: None, title: "", osc_title: None, alive: true, owner: None }, )"
     R"(PaneInfo { pane_id: 2, cwd: Some("/w"), title: "t", osc_title: None, alive: false, owner: Some("me") }]))"},
    {7, R"([{"pane_id":1,"alive":true},{"pane_id":2}])", "error: missing field `alive`"},
    {51, "7", "InputAck { pane_id: 7 }"},
    {10, "null", "RemoteContext(None)"},
    {10, R"({"kind":"native-ssh","argv":["ssh","h"],"target":"h"})",
     R"(RemoteContext(Some(RemoteContext { kind: NativeSsh, argv: ["ssh", "h"], target: "h" })))"},
    {10, "{}", "error: missing field `kind`"},
    {10, "nulx", "error: expected ident"},
    {21, "null", "Agent(None)"},
    {21, R"( "Codex" )", "Agent(Some(Codex))"},
    {21, R"("codex")", "error: unknown variant `codex`, expected one of `Claude`"},
    {22, "null", "AgentStatus(None)"},
    {22, "nul", "error: EOF while parsing a value"},
    {22, "nulx", "error: expected ident"},
    {22, "", "error: EOF while parsing a value"},
    {11, R"({"x":{"y":[]},"local_port":8080})", "LoopbackForward(LoopbackForward { local_port: 8080 })"},
    {11, "[8080]", "LoopbackForward(LoopbackForward { local_port: 8080 })"},
    {11, R"({"local_port":1,"local_port":1})", "error: duplicate field `local_port`"},
    {11, "[65536]", "error: invalid value: integer `65536`, expected u16"},
    {13, R"([5,{"Password":{"user":"u","host":"h"}}])",
     R"(AuthPrompt { request_id: 5, prompt: Password { user: "u", host: "h" } })"},
    {13, R"([5,"Password"])", "error: invalid type: unit variant, expected struct variant at line 1 column 14"},
    {13, "[5]", "error: invalid length 1, expected a tuple of size 2"},
    {13, R"({"request_id":5})", "error: invalid type: map, expected a tuple of size 2"},
    {14, R"("Connected")", "SshStatus { phase: Connected }"},
    {14, R"({"Failed":["boom"]})", R"(SshStatus { phase: Failed { reason: "boom" } })"},
    {14, R"({"phase":"Connected"})",
     "error: unknown variant `phase`, expected one of `Connecting`, `Authenticating`, `Connected`, `Failed`"},
    {15, "[]", "KnownHostsList([])"},
    {15, R"([{"host":"h","key_type":"ssh-ed25519","fingerprint_sha256":"SHA256:x",)"
         R"("id":["h","ssh-ed25519","AAAA"]}])",
     R"(KnownHostsList([KnownHostEntry { host: "h", marker: None, key_type: "ssh-ed25519", )"
     R"(fingerprint_sha256: "SHA256:x", id: KnownHostId { host: "h", key_type: "ssh-ed25519", keyblob: "AAAA" } }]))"},
    {16, R"({"NeedsInput":{"need":"Password","elapsed_ms":40}})",
     "SshTestResult(NeedsInput { need: Password, elapsed_ms: 40 })"},
    {16, R"({"Authenticated":[4294967296]})", "error: invalid value: integer `4294967296`, expected u32"},
    {30, R"([["a","file"]])", "SftpEntries([" + kEntryA + "])"},
    {30, R"([{"name":"a","kind":"link"}])",
     "error: unknown variant `link`, expected one of `file`, `dir`, `symlink`"},
    // The text a peer sent is quoted in the error, which goes on one line of ours: a line feed in it
    // cannot start another ("wexo: …"), and no other control reaches the terminal.
    {30, R"([{"name":"a","kind":"x\nwexo: forged\u001b[1m"}])",
     "error: unknown variant `x\\u{a}wexo: forged\\u{1b}[1m`, expected one of `file`, `dir`, `symlink`"},
    {31, R"("done")", "SftpOpResult(Done)"},
    {31, R"({"file":{"entry":{"name":"a","kind":"file"},"bytes":"aGk="}})",
     "SftpOpResult(File { entry: " + kEntryA + ", bytes: [104, 105] })"},
    {31, R"({"file":{"entry":{"name":"a","kind":"file"},"bytes":"a"}})", "error: Invalid"},
    // A name alone where data must follow fails with the position, as every payload does.
    {31, R"("file")", "error: invalid type: unit variant, expected struct variant at line 1 column 6"},
    {31, R"("link")", "error: invalid type: unit variant, expected newtype variant at line 1 column 6"},
    {14, R"("Failed")",
     "error: invalid type: unit variant, expected struct variant SshPhase::Failed at line 1 column 8"},
    {32, "9", "SftpTransferStarted { job_id: 9 }"},
    {33, R"([[7,3,"upload","running"]])",
     R"(SftpTransferProgress([SftpJobProgress { job_id: 7, pane_id: 3, kind: Upload, state: Running, )"
     R"(current: "", bytes_done: 0, bytes_total: 0, error: None, local: "", remote: "" }]))"},
    {20, R"([{"id":1,"pane_id":3,"kind":"local","bind_host":"::1","bind_port":80,"status":{"error":"in use"}}])",
     R"(ForwardList([ManagedForward { id: 1, pane_id: 3, kind: Local, bind_host: "::1", bind_port: 80, )"
     R"(target_host: "", target_port: 0, description: None, status: Error("in use"), enabled: true }]))"},
    {50, R"({"procs":[],"ports":[]})", "Procs(PaneProcs { procs: [], ports: [], probe: Ok, context: None })"},
    {50, "{\"procs\":[],\"ports\":[]}\n", "Procs(PaneProcs { procs: [], ports: [], probe: Ok, context: None })"},
    {50, R"({"procs":[],"ports":[]} x)", "error: trailing characters"},
    {40, R"({"protocol":6})", R"(Version(DaemonVersion { protocol: 6, build: "", features: [], instance: "" }))"},
    {40, "{}", "error: missing field `protocol`"},
    {63, "null", "Lease(None)"},
    {63, R"("cli")", R"(Lease(Some("cli")))"},
    {8, R"("no such pane \"%3\"")", R"(Error("no such pane \"%3\""))"},
    {8, "no such pane", "error: expected ident"},
};

TEST(DaemonMsg, EveryKindDecodesOrFailsWithTheReadersText) {
  for (const Case& c : kCases) {
    // The kind is turned into an int because a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " payload " << c.payload);
    std::string got = decode(c.kind, c.payload);
    if (c.expected.starts_with("error: ") && c.expected.find(" at line ") == std::string::npos)
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    else
      EXPECT_EQ(got, c.expected);
  }
}

// What a server writes, the client reads back as the same message: every message that the
// table decodes is encoded into a frame of its kind that decodes to it again.
TEST(DaemonMsg, EveryMessageEncodesToAFrameThatDecodesToIt) {
  for (const Case& c : kCases) {
    auto msg = DaemonMsg::from_frame(c.kind, c.payload);
    // Rows that expect a refusal have no message to write, so they are passed over here. The test
    // above is what makes sure that they fail for the expected reason.
    if (!msg) continue;
    SCOPED_TRACE(c.expected);
    // Unlike ClientMsg::to_frame, this yields the frame itself and not a result that has to be
    // checked first.
    const Frame frame = msg->to_frame();
    EXPECT_EQ(frame.kind, c.kind);
    // Decodes what was just written, with the written kind, so a payload placed under the wrong
    // kind fails here as well.
    auto again = DaemonMsg::from_frame(frame.kind, frame.payload);
    ASSERT_TRUE(again) << again.error().to_string() << " in " << frame.payload;
    // Messages are compared rather than bytes, since the table holds several spellings of one
    // message. " 42\n" is written back as 42, and the array [120,30,8,16] comes back as an object
    // with named keys.
    EXPECT_EQ(*again, *msg);
  }
}

// The exact payload a server writes, one row per kind: each reads as a message that writes
// exactly these bytes again, so that the writing direction is pinned as well as the reading.
const std::vector<std::pair<uint8_t, std::string>> kWritten = {
    {1, "42"},
    {9, R"({"cols":120,"rows":30,"cell_w":8,"cell_h":16})"},
    {2, "a"},
    {3, "\xff\xfe"},
    {60, "\x01"},
    {61, "7"},
    {62, "{"},
    {4, R"("/home/u")"},
    {5, "[false,true,-1]"},
    {6, "137"},
    {7, R"([{"pane_id":2,"cwd":"/w","title":"t","osc_title":null,"alive":false,"owner":"me"}])"},
    {51, "7"},
    {10, R"({"kind":"native-ssh","argv":["ssh","h"],"target":"h"})"},
    {21, R"("Codex")"},
    {22, "null"},
    {11, R"({"local_port":8080})"},
    {13, R"([5,{"Password":{"user":"u","host":"h"}}])"},
    {14, R"({"Failed":{"reason":"boom"}})"},
    {15, "[]"},
    {16, R"({"NeedsInput":{"need":"Password","elapsed_ms":40}})"},
    {30, R"([{"name":"a","kind":"file","size":0,"mtime":0,"permissions":0,"target_is_dir":false}])"},
    {31, R"("done")"},
    {32, "9"},
    {33, R"([{"job_id":7,"pane_id":3,"kind":"upload","state":"running","current":"","bytes_done":0,)"
         R"("bytes_total":0,"error":null,"local":"","remote":""}])"},
    {20, R"([{"id":1,"pane_id":3,"kind":"local","bind_host":"::1","bind_port":80,"target_host":"",)"
         R"("target_port":0,"description":null,"status":{"error":"in use"},"enabled":true}])"},
    {50, R"({"procs":[],"ports":[],"probe":{"state":"ok"}})"},
    {40, R"({"protocol":6,"build":"","features":[],"instance":""})"},
    {63, R"("cli")"},
    {8, R"("no such pane \"%3\"")"},
};

TEST(DaemonMsg, EveryKindWritesItsExactPayload) {
  // Gathers the kinds that have a row, both to catch a repeated row and for the completeness check
  // at the end.
  std::set<uint8_t> written;
  for (const auto& [kind, payload] : kWritten) {
    SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " payload " << payload);
    // insert reports false in second when the kind is already in the set. The insertion is part of
    // the check, so the line has to stay even if the message is not wanted.
    EXPECT_TRUE(written.insert(kind).second) << "a kind given twice";
    // The message is obtained by reading the payload, which saves building each one by hand. The
    // payload must therefore already be in the exact form that the writer uses: members in its
    // order, defaults written out and no spaces.
    auto msg = DaemonMsg::from_frame(kind, payload);
    ASSERT_TRUE(msg) << msg.error().to_string();
    const Frame frame = msg->to_frame();
    EXPECT_EQ(frame.kind, kind);
    // Here the bytes themselves must agree, which the round trip above cannot show: a renamed key
    // or a changed order would pass there as long as both directions changed together.
    EXPECT_EQ(frame.payload, payload);
  }
  // Every kind that the reading table shows has its row here.
  for (const Case& c : kCases)
    if (DaemonMsg::from_frame(c.kind, c.payload)) {
      // A kind that gains a decoding row in kCases must gain a row in kWritten too. The check runs
      // in that direction only, and rows that are refused do not count.
      EXPECT_EQ(written.count(c.kind), 1u) << "kind " << int(c.kind);
    }
}

TEST(DaemonMsg, KindsOfNoMessageAreRefused) {
  // The list takes both ends of the byte range and numbers that lie next to used kinds, such as
  // 12, 34 and 64. A kind that is put to use later has to leave this list.
  for (int kind : {0, 12, 17, 19, 23, 29, 34, 39, 41, 49, 52, 59, 64, 255}) {
    // The payload null is valid JSON and a good value for kinds such as 10, 22 and 63, so the
    // refusal can come only from the kind.
    EXPECT_EQ(decode(static_cast<uint8_t>(kind), "null"),
              "error: unknown DaemonMsg kind " + std::to_string(kind));
  }
}

TEST(DaemonMsg, StringsMustBeValidJsonText) {
  // JSON requires control characters inside a string to be escaped, so the raw byte 0x01 is
  // refused even though the quotes are in order.
  EXPECT_TRUE(decode(8, "\"a\x01\"").starts_with(
      "error: control character (\\u0000-\\u001F) found while parsing a string"));
  // The byte 0xff is not UTF-8. It is refused in a JSON string, although the raw kinds of the
  // table accept the same byte.
  EXPECT_TRUE(decode(8, "\"\xff\"").starts_with("error: invalid unicode code point"));
  // Opens 200 arrays inside the probe's detail and closes none. The nesting limit has to stop the
  // reader before it gets to the end of the input, otherwise the error would be about an
  // unexpected end. Such a limit keeps a small payload from using up the stack.
  std::string deep = R"({"procs":[],"ports":[],"probe":{"detail":)" + std::string(200, '[');
  EXPECT_TRUE(decode(50, deep).starts_with("error: recursion limit exceeded")) << decode(50, deep);
}

TEST(DaemonMsg, PrettyDebugPutsEachFieldOnItsOwnLine) {
  auto msg = DaemonMsg::from_frame(5, "[true,false,null]");
  ASSERT_TRUE(msg);
  // Members are indented by four spaces and the last one also ends in a comma, unlike the form on
  // one line that the tables use.
  EXPECT_EQ(wexo::debug_pretty(*msg),
            "Prompt {\n    active: true,\n    at_prompt: false,\n    last_exit: None,\n}");
}

TEST(DaemonMsg, CarriesTheAgentRecordsAndOddPathBytes) {
  // The table shows kind 22 with null and with broken input. This payload carries an actual state,
  // whose members are checked directly instead of through debug text.
  auto msg = DaemonMsg::from_frame(22, R"({"status":"working","turns":3})");
  ASSERT_TRUE(msg) << msg.error().to_string();
  auto* status = get_if<DaemonMsg::AgentStatus>(&msg->msg);
  // Two things can be absent: get_if gives null if the message is of another type, and the state
  // itself is optional. Both are checked before the members are read.
  ASSERT_TRUE(status && status->state);
  EXPECT_EQ(status->state->status, records::AgentStatus::Working);
  EXPECT_EQ(status->state->turns, 3u);
  // A path built in the program may hold bytes that are not UTF-8: they show as escapes.
  DaemonMsg cwd{DaemonMsg::Cwd{std::string("/a\xff" "b\n")}};
  // The byte that is no UTF-8 appears as \xFF and the line feed as \n, so the text stays on one
  // line. The literal above is split after \xff because b is a hex digit and would otherwise be
  // read as part of the escape.
  EXPECT_EQ(wexo::debug(cwd), R"(Cwd("/a\xFFb\n"))");
}

}  // namespace
}  // namespace wexo::protocol
