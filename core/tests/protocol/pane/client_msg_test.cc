// Byte layout of every pane-protocol request: kind and payload, and the spawn-kind choice.
#include "protocol/pane/client_msg.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "protocol/frame.h"
#include "ssh_sample.h"

namespace wexo::protocol {
namespace {

// Holds ClientMsg to a fixed table of requests. A row of cases() pairs a request with the kind and
// payload it must become, and the table is used in both directions: to_frame must produce those
// bytes, and from_frame must turn them into a request that encodes to them again. The small
// builders ahead of the table supply the records and the JSON text that rows are joined from, so a
// builder and its text have to change together. The remaining tests cover input refused on either
// side and the bytes that encode puts on a socket.
const records::WinSize kSize{120, 30, 8, 16};
// Spells kSize with its numbers in the same order. Rows splice this text into larger payloads, so
// a change to kSize alone breaks the spawn, attach, resize, observe and lease rows together.
const std::string kSizeJson = R"({"cols":120,"rows":30,"cell_w":8,"cell_h":16})";

records::SshForwardRule rule() {
  records::SshForwardRule r;
  r.kind = records::SshForwardKind::Remote;
  r.bind_host = "127.0.0.1";
  r.bind_port = 8080;
  return r;
}
// The last four keys stand for members that rule() leaves untouched, so this text also pins their
// defaults: an empty target_host, target_port 0, a null description and enabled true.
const std::string kRuleJson =
    R"({"kind":"remote","bind_host":"127.0.0.1","bind_port":8080,"target_host":"",)"
    R"("target_port":0,"description":null,"enabled":true})";

// Without a cwd the member stays unset, which the payload shows as null rather than as an empty
// string.
OwnedSpawn spawn(std::optional<std::string> cwd = std::nullopt) {
  OwnedSpawn s;
  if (cwd) s.cwd = *cwd;
  s.size = kSize;
  return s;
}
// Takes the spawn by value, so f changes a private copy and a table row can set one option inside
// a single expression.
OwnedSpawn with(OwnedSpawn s, auto f) {
  f(s);
  return s;
}
records::ShellSpec sh() { return records::ShellSpec{"/bin/sh", {}, false}; }
const std::string kShJson = R"({"program":"/bin/sh","args":[],"args_are_wexo_defaults":false})";

// The kind-53 object: all seven keys, always, in this order.
std::string owned(std::string cwd, std::string shell, std::string owner, std::string workspace,
                  std::string restore, bool clipboard) {
  // Apart from clipboard, the arguments are pasted in as finished JSON. A caller therefore passes
  // null for an absent value and includes the quotes for a string, as in R"("me")".
  return R"({"cwd":)" + cwd + R"(,"size":)" + kSizeJson + R"(,"shell":)" + shell + R"(,"owner":)" + owner +
         R"(,"workspace":)" + workspace + R"(,"restore":)" + restore +
         R"(,"allow_remote_clipboard_write":)" + (clipboard ? "true" : "false") + "}";
}

// The id is parsed from upper-case digits, while the payloads expect it in lower case, so the
// workspace rows also show that the case is normalised on writing.
records::WorkspaceId ws_id() {
  return *records::WorkspaceId::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
}

// One request and its wire form. The same kind and payload serve as the expected output of
// to_frame and as the input of from_frame.
struct Case {
  const char* name;
  ClientMsg msg;
  uint8_t kind;
  // Compared byte for byte, so key order and number form count. Mode 0755 is octal and must appear
  // as 7*64 + 5*8 + 5 = 493. File bytes go as base64: h, i, 0xff, x become aGn/eA==, with two
  // padding signs because the fourth byte stands alone in its group of three.
  std::string payload;
};

// A spawn's kind follows from the options that are set. A cwd and a size fit kind 1, a shell added
// to them needs kind 9, and an owner, a workspace, a restore or the clipboard permission needs
// kind 53, which carries the shell as well. The two input requests differ too: kind 3 sends its
// bytes raw, while kind 55 lists them as numbers, so "a\xff" becomes [97,255].
std::vector<Case> cases() {
  using M = ClientMsg;
  // A fragment without its opening brace. The workspace rows put "{" before it and the view_pane
  // and op members after it, so it must not end in a comma or a closing brace.
  const std::string ws = R"("workspace":"67e55044-10b1-426f-9247-bb680e5fe0c8","spec":)" + kSpecJson;
  return {
      // Spawn: the oldest kind that can carry the options.
      {"spawn plain", {M::Spawn{spawn("/tmp")}}, 1, R"(["/tmp",)" + kSizeJson + "]"},
      {"spawn no cwd", {M::Spawn{spawn()}}, 1, "[null," + kSizeJson + "]"},
      {"spawn shell",
       {M::Spawn{with(spawn(), [](auto& s) { s.shell = sh(); })}},
       9,
       "[null," + kSizeJson + "," + kShJson + "]"},
      {"spawn owner", {M::Spawn{with(spawn(), [](auto& s) { s.owner = "me"; })}}, 53,
       owned("null", "null", R"("me")", "null", "null", false)},
      {"spawn workspace", {M::Spawn{with(spawn(), [](auto& s) { s.workspace = "w"; })}}, 53,
       owned("null", "null", "null", R"("w")", "null", false)},
      {"spawn clipboard", {M::Spawn{with(spawn(), [](auto& s) { s.allow_remote_clipboard_write = true; })}}, 53,
       owned("null", "null", "null", "null", "null", true)},
      {"spawn restore with shell",
       {M::Spawn{with(spawn("/w"), [](auto& s) {
         // A shell alone would select kind 9. With a restore beside it the request has to move to
         // kind 53 and still keep the shell.
         s.shell = sh();
         s.restore = RestoreFrom{7, std::nullopt};
       })}},
       53, owned(R"("/w")", kShJson, "null", "null", R"({"pane_id":7,"banner":null})", false)},
      {"attach", {M::Attach{5, kSize, true}}, 2, "[5," + kSizeJson + ",true]"},
      {"input raw", {M::Input{"a\xff\n"}}, 3, "a\xff\n"},
      {"input empty", {M::Input{""}}, 3, ""},
      {"resize", {M::Resize{kSize}}, 4, kSizeJson},
      {"detach", {M::Detach{}}, 5, ""},
      {"kill", {M::Kill{42}}, 6, "42"},
      {"list", {M::List{}}, 7, ""},
      {"shutdown", {M::Shutdown{}}, 8, ""},
      {"ensure loopback",
       {M::EnsureLoopback{3, "localhost", 5432}},
       10,
       R"({"pane_id":3,"remote_host":"localhost","remote_port":5432})"},
      {"spawn native ssh",
       {M::SpawnNativeSsh{std::nullopt, kSize, minimal_spec()}},
       14,
       "[null," + kSizeJson + "," + kSpecJson + "]"},
      {"auth reply cancelled", {M::AuthReply{9, auth_response::Cancelled{}}}, 15, R"([9,"Cancelled"])"},
      {"auth reply secret", {M::AuthReply{9, AuthResponse::secret("pw")}}, 15, R"([9,{"Secret":"pw"}])"},
      {"auth reply secrets", {M::AuthReply{9, AuthResponse::secrets({})}}, 15, R"([9,{"Secrets":[]}])"},
      {"auth reply host key",
       {M::AuthReply{9, auth_response::HostKeyDecision{false, false}}},
       15,
       R"([9,{"HostKeyDecision":{"accept":false,"remember":false}}])"},
      {"list known hosts", {M::ListKnownHosts{}}, 16, ""},
      {"forget known host",
       {M::ForgetKnownHost{KnownHostId{"h", "ssh-ed25519", "AAAA"}}},
       17,
       R"({"host":"h","key_type":"ssh-ed25519","keyblob":"AAAA"})"},
      {"ssh test", {M::SshTest{minimal_spec()}}, 18, kSpecJson},
      {"add forward", {M::AddForward{3, rule()}}, 20, "[3," + kRuleJson + "]"},
      {"remove forward", {M::RemoveForward{3, 4}}, 21, "[3,4]"},
      {"list forwards", {M::ListForwards{3}}, 22, "3"},
      {"set forward enabled", {M::SetForwardEnabled{3, 4, false}}, 23, "[3,4,false]"},
      {"sftp list", {M::SftpList{3, "/home"}}, 30, R"([3,"/home"])"},
      {"sftp rename",
       {M::SftpOp{3, sftp_op::Rename{"a.txt", "b.txt"}}},
       31,
       R"([3,{"rename":{"from":"a.txt","to":"b.txt"}}])"},
      {"sftp chmod", {M::SftpOp{3, sftp_op::Chmod{"x", 0755}}}, 31, R"([3,{"chmod":{"path":"x","mode":493}}])"},
      {"sftp read file",
       {M::SftpOp{3, sftp_op::ReadFile{"f", 1024}}},
       31,
       R"([3,{"read-file":{"path":"f","max_bytes":1024}}])"},
      {"sftp write empty",
       {M::SftpOp{3, sftp_op::WriteFile{"f", {}}}},
       31,
       R"([3,{"write-file":{"path":"f","bytes":""}}])"},
      {"sftp write bytes",
       {M::SftpOp{3, sftp_op::WriteFile{"f", SftpBytes{{'h', 'i', 0xff, 'x'}}}}},
       31,
       R"([3,{"write-file":{"path":"f","bytes":"aGn/eA=="}}])"},
      {"sftp transfer",
       {M::SftpTransferStart{{3, SftpTransferKind::Upload, "/l", "/r", false}}},
       32,
       R"({"pane_id":3,"kind":"upload","local":"/l","remote":"/r","recursive":false})"},
      {"kind 33", {M::Kind33{7}}, 33, "7"},
      {"kind 34", {M::Kind34{18446744073709551615ull}}, 34, "18446744073709551615"},
      {"version", {M::Version{}}, 40, ""},
      {"query procs", {M::QueryProcs{0}}, 50, "0"},
      {"workspace ssh unit op",
       {M::WorkspaceSsh{ws_id(), minimal_spec(), 3, workspace_op::ListForwards{}}},
       52,
       "{" + ws + R"(,"view_pane":3,"op":"list-forwards"})"},
      {"workspace ssh teardown",
       {M::WorkspaceSsh{ws_id(), minimal_spec(), 3, workspace_op::TeardownForwards{}}},
       52,
       "{" + ws + R"(,"view_pane":3,"op":"teardown-forwards"})"},
      {"workspace ssh transfer list",
       {M::WorkspaceSsh{ws_id(), minimal_spec(), 3, workspace_op::SftpTransferList{}}},
       52,
       "{" + ws + R"(,"view_pane":3,"op":"sftp-transfer-list"})"},
      {"workspace ssh set enabled",
       {M::WorkspaceSsh{ws_id(), minimal_spec(), 3, workspace_op::SetForwardEnabled{4, true}}},
       52,
       "{" + ws + R"(,"view_pane":3,"op":{"set-forward-enabled":{"forward_id":4,"enabled":true}}})"},
      {"workspace ssh loopback",
       {M::WorkspaceSsh{ws_id(), minimal_spec(), 3, workspace_op::EnsureLoopback{"db", 5432}}},
       52,
       "{" + ws +
           R"(,"view_pane":3,"op":{"ensure-loopback":{"remote_host":"db","remote_port":5432}}})"},
      {"workspace ssh add forward",
       {M::WorkspaceSsh{ws_id(), minimal_spec(), 3, workspace_op::AddForward{rule()}}},
       52,
       "{" + ws + R"(,"view_pane":3,"op":{"add-forward":{"rule":)" + kRuleJson + "}}}"},
      {"workspace ssh sftp op",
       {M::WorkspaceSsh{ws_id(), minimal_spec(), 3, workspace_op::SftpOp{sftp_op::Stat{"/"}}}},
       52,
       "{" + ws + R"(,"view_pane":3,"op":{"sftp-op":{"op":{"stat":{"path":"/"}}}}})"},
      {"observe", {M::Observe{42, kSize}}, 54, "[42," + kSizeJson + "]"},
      {"send input", {M::SendInput{42, "a\xff"}}, 55, "[42,[97,255]]"},
      {"send input empty", {M::SendInput{42, ""}}, 55, "[42,[]]"},
      {"handoff", {M::Handoff{"/tmp/a \"b\""}}, 56, R"("/tmp/a \"b\"")"},
      {"lease take",
       {M::Lease{lease_op::Take{kSize, "cli"}}},
       57,
       R"({"take":{"size":)" + kSizeJson + R"(,"by":"cli"}})"},
      {"lease release", {M::Lease{lease_op::Release{}}}, 57, R"("release")"},
      {"lease watch", {M::Lease{lease_op::Watch{}}}, 57, R"("watch")"},
      {"lease take back", {M::Lease{lease_op::TakeBack{}}}, 57, R"("take_back")"},
      {"kind 58", {M::Kind58{1, 4294967295u, "x"}}, 58, R"([1,4294967295,"x"])"},
  };
}

TEST(ClientMsg, EveryKindHasItsExactPayload) {
  // The table is a temporary that the range-for keeps alive for the whole loop, so the references
  // into it stay valid.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto frame = c.msg.to_frame();
    // Encoding can fail, so the frame is looked at only after this check. A failure here ends the
    // test, whereas a wrong kind or payload is reported and the loop goes on.
    ASSERT_TRUE(frame) << frame.error().to_string();
    EXPECT_EQ(frame->kind, c.kind);
    EXPECT_EQ(frame->payload, c.payload);
  }
}

// What the client writes, the server reads back as the same request: decoding each frame and
// encoding the result again gives the very bytes of the frame.
TEST(ClientMsg, EveryFrameDecodesToTheRequestThatWroteIt) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Reads the table's own bytes rather than the output of to_frame, so a mistake made alike in
    // writing and reading cannot cancel itself out.
    auto msg = ClientMsg::from_frame(c.kind, c.payload);
    ASSERT_TRUE(msg) << msg.error().to_string();
    // The index tells which request type was built. Comparing it catches a kind that is read into
    // the wrong type, and the bytes compared below cover the members.
    EXPECT_EQ(msg->msg.index(), c.msg.msg.index());
    auto again = msg->to_frame();
    ASSERT_TRUE(again) << again.error().to_string();
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(*again, (Frame{c.kind, c.payload}));
  }
}

TEST(ClientMsg, FramesThatAreNoRequestFailAsInvalidData) {
  // Apart from the unknown kind, the rows use kinds that exist, so the refusal has to come from
  // the payload: a missing element, a number one past the byte range, or a negative id.
  const std::pair<uint8_t, std::string> bad[] = {
      {11, ""},                      // no request has this kind
      {1, "[null]"},                 // a spawn without its size
      {9, R"(["/w",[1,2,3,4]])"},   // a spawn with a shell that lacks it
      {55, "[1,[256]]"},             // input bytes are 0 to 255
      {6, "-1"},                     // pane ids are unsigned
  };
  for (const auto& [kind, payload] : bad) {
    SCOPED_TRACE(payload);
    auto msg = ClientMsg::from_frame(kind, payload);
    ASSERT_FALSE(msg);
    EXPECT_EQ(msg.error().kind(), ErrorKind::InvalidData);
  }
  EXPECT_EQ(ClientMsg::from_frame(11, "").error().to_string(), "unknown ClientMsg kind 11");
}

TEST(ClientMsg, PathsThatAreNotUtf8AreRefusedBeforeWriting) {
  using M = ClientMsg;
  // The byte 0xff cannot occur in UTF-8, yet a path can hold it. JSON text cannot, so encoding has
  // to fail instead of altering the path.
  const std::filesystem::path bad = std::string("/tmp/\xff");
  // Three spawns are built from one bad path so that each of the kinds 1, 9 and 53 is tried, since
  // their payloads are laid out differently.
  OwnedSpawn owned = spawn();
  owned.cwd = bad;
  OwnedSpawn owned_shell = owned;
  owned_shell.shell = sh();
  OwnedSpawn owned_full = owned;
  owned_full.owner = "me";
  // Used twice below, once as a request of its own and once nested in a workspace operation,
  // because the refusal must also come up from the inner level.
  SftpTransferSpec transfer{3, SftpTransferKind::Download, bad, "/r", true};
  const std::vector<ClientMsg> msgs = {
      {M::Spawn{owned}},
      {M::Spawn{owned_shell}},
      {M::Spawn{owned_full}},
      {M::SpawnNativeSsh{bad, kSize, minimal_spec()}},
      {M::Handoff{bad}},
      {M::SftpTransferStart{transfer}},
      {M::WorkspaceSsh{ws_id(), minimal_spec(), 3, workspace_op::SftpTransferStart{transfer}}},
  };
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  for (const ClientMsg& m : msgs) {
    auto frame = m.to_frame();
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(frame.error().to_string(), "path contains invalid UTF-8 characters");
    // The frame must be complete before the first byte is written. A header sent ahead of the
    // failure would leave the peer waiting for a payload.
    EXPECT_FALSE(m.encode(fds[0]));
  }
  // Nothing reached the peer: the next frame it reads is the one written after.
  ASSERT_TRUE(ClientMsg{M::Kill{42}}.encode(fds[0]));
  // The socket is a byte stream, so stray bytes from the loop would be read first and taken for
  // the header of this frame.
  auto frame = read_frame(fds[1]);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, (Frame{6, "42"}));
  close(fds[0]);
  close(fds[1]);
}

TEST(ClientMsg, EncodeWritesOneFrameAndKeepsTheRequest) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const ClientMsg version{ClientMsg::Version{}};
  const ClientMsg send{ClientMsg::SendInput{1, "hi"}};
  ASSERT_TRUE(version.encode(fds[0]));
  ASSERT_TRUE(send.encode(fds[0]));
  ASSERT_TRUE(send.encode(fds[0]));  // still whole after the first write
  // Closing the writing end lets the reader reach the end of the stream after the buffered bytes.
  // Otherwise the loop below would block in read.
  close(fds[0]);
  std::string wire;
  char buf[64];
  // A stream read may return less than was written, so the pieces are gathered until read returns
  // 0 or fails.
  for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;) wire.append(buf, static_cast<size_t>(n));
  // A frame starts with the payload length in four bytes, low byte first, and then the kind. The
  // text [1,[104,105]] has 13 characters, hence 0x0d, and 0x37 is 55. The explicit count of 5 is
  // needed because the literal holds zero bytes, at which a plain C string would end.
  const std::string one = std::string("\x0d\0\0\0\x37", 5) + "[1,[104,105]]";
  // The request without a payload is just its header: length 0 and kind 0x28, which is 40. The
  // length therefore does not count the kind byte.
  EXPECT_EQ(wire, std::string("\0\0\0\0\x28", 5) + one + one);
  close(fds[1]);
}

}  // namespace
}  // namespace wexo::protocol
