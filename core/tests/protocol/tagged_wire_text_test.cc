// The exact wire text of every alternative of the smaller tagged enumerations that travel inside
// pane and control messages, in both directions. Each row builds its value by the alternative's
// type, so that a variant written under another's name fails here even though it would read
// back as itself.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "model/layout_delta.h"
#include "protocol/route/remote_install.h"
#include "protocol/route/route.h"
#include "protocol/pane/sftp.h"
#include "protocol/pane/ssh_auth.h"
#include "protocol/pane/ssh_records.h"
#include "records/ssh_spec.h"

namespace wexo::protocol {
namespace {

// Each value writes exactly its text, its text reads back as that value, and every alternative
// of T has a row (but the ones left out on purpose, `others`).
template <class T>
void expect_both_ways(const std::vector<std::pair<T, std::string>>& rows, std::size_t others = 0) {
  std::size_t alternatives = 0;
  if constexpr (requires { T::kSize; }) {
    alternatives = T::kSize;
  } else {
    alternatives = std::variant_size_v<typename T::variant>;
  }
  std::vector<int> seen(alternatives, 0);
  for (const auto& [value, text] : rows) {
    SCOPED_TRACE(text);
    ++seen[value.index()];
    EXPECT_EQ(json::to_string(value), text);
    auto back = json::from_str<T>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->index(), value.index());
    EXPECT_TRUE(*back == value);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_LE(seen[i], 1) << "alternative " << i;
  EXPECT_EQ(rows.size() + others, seen.size());
}

TEST(TaggedWireText, SshPhase) {
  expect_both_ways<SshPhase>({
      {ssh_phase::Connecting{}, R"("Connecting")"},
      {ssh_phase::Authenticating{}, R"("Authenticating")"},
      {ssh_phase::Connected{}, R"("Connected")"},
      {ssh_phase::Failed{"no route"}, R"({"Failed":{"reason":"no route"}})"},
  });
}

TEST(TaggedWireText, ForwardStatus) {
  expect_both_ways<ForwardStatus>({
      {forward_status::Listening{}, R"("listening")"},
      {ForwardStatus(std::string("bind failed")), R"({"error":"bind failed"})"},
  });
}

TEST(TaggedWireText, AuthResponse) {
  expect_both_ways<AuthResponse>({
      {AuthResponse::secret("s"), R"({"Secret":"s"})"},
      {AuthResponse(std::vector<std::string>{"a", "b"}), R"({"Secrets":["a","b"]})"},
      {auth_response::HostKeyDecision{true, false}, R"({"HostKeyDecision":{"accept":true,"remember":false}})"},
      {auth_response::Cancelled{}, R"("Cancelled")"},
  });
}

TEST(TaggedWireText, InstallPhase) {
  expect_both_ways<install::InstallPhase>({
      {install::InstallDownloading{1, 2}, R"({"downloading":{"done":1,"total":2}})"},
      {install::InstallUploading{3, 4}, R"({"uploading":{"done":3,"total":4}})"},
      {install::InstallRestarting{}, R"("restarting")"},
  });
}

TEST(TaggedWireText, SshProxy) {
  expect_both_ways<records::SshProxy>({
      {records::ssh_proxy::None{}, R"("none")"},
      {records::SshProxy(std::string("nc %h %p")), R"({"command":"nc %h %p"})"},
      {records::ssh_proxy::Socks{"s", 1}, R"({"socks":{"host":"s","port":1}})"},
      {records::ssh_proxy::Http{"h", 2}, R"({"http":{"host":"h","port":2}})"},
  });
}

TEST(TaggedWireText, RouteTarget) {
  expect_both_ways<RouteTarget>({
      {RouteWsl{"Debian"}, R"({"wsl":{"distro":"Debian"}})"},
      {RouteLocalStdio{"p", {"a"}}, R"({"local_stdio":{"program":"p","args":["a"]}})"},
  }, /*others=*/1);
  // The SSH description's own text is pinned beside its record; here only its tag.
  const RouteTarget ssh{records::NativeSshSpec{}};
  EXPECT_TRUE(json::to_string(ssh).starts_with(R"({"ssh":{"host":)")) << json::to_string(ssh);
  auto back = json::from_str<RouteTarget>(json::to_string(ssh));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(holds_alternative<records::NativeSshSpec>(*back));
}

TEST(TaggedWireText, SftpOpResultsDistinctTypes) {
  EXPECT_EQ(json::to_string(SftpOpResult(op_result::Done{})), R"("done")");
  auto done = json::from_str<SftpOpResult>(R"("done")");
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(done->index(), SftpOpResult::kDone);
  EXPECT_EQ(json::to_string(SftpOpResult(std::in_place_index<SftpOpResult::kLink>, "t")), R"({"link":"t"})");
  EXPECT_EQ(json::to_string(SftpOpResult(std::in_place_index<SftpOpResult::kError>, "e")), R"({"error":"e"})");
}

TEST(TaggedWireText, LayoutDeltaWorkspaceDeleted) {
  const model::LayoutDelta deleted{std::in_place_type<model::delta::WorkspaceDeleted>};
  EXPECT_EQ(json::to_string(deleted), R"("workspace_deleted")");
  auto back = json::from_str<model::LayoutDelta>(R"("workspace_deleted")");
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(holds_alternative<model::delta::WorkspaceDeleted>(*back));
}

}  // namespace
}  // namespace wexo::protocol
