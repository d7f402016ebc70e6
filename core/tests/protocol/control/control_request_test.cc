// Control requests: the JSON of representative variants, byte for byte; each variant's default
// deadline and name; the debug text of the per-call log record.
#include "protocol/control/control_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/debug.h"
#include "control_variants.h"

namespace wexo::protocol::control {
namespace {

// The id is parsed from upper-case text and written in lower case, so every expected text that
// holds kWsText also pins that the case of the input is not kept.
const records::WorkspaceId kWs = *records::WorkspaceId::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
const std::string kWsText = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const records::TabId kTab{*Uuid::parse("00000000-0000-4000-8000-000000000001")};
const std::string kTabText = "00000000-0000-4000-8000-000000000001";

model::PaneSeed seed(std::uint64_t pane) {
  model::PaneSeed s;
  s.pane = pane;
  return s;
}
const std::string kSeedJson = R"({"pane":7,"cwd":null,"ssh_spec":null,"agent":null,"shell":null})";

// EXPECT lets the test go on after a value that cannot be written: the failure carries the error's
// text, and the caller then works on an empty string.
std::string json_of(const ControlRequest& r) {
  auto text = request_json(r);
  EXPECT_TRUE(text) << text.error().to_string();
  return text.value_or("");
}

TEST(ControlRequests, AreWrittenStrictlyWithEveryKeyInOrder) {
  // The fields are positional: after the pattern come case_sensitive, whole_word, regex and
  // show_hidden. Alternating the flags makes a swap of two neighbours change the text.
  records::ContentQuery query{"fn main", true, false, true, false};
  // Five different numbers, so that two limits written under each other's key show up: 100 is
  // max_hits, 5 max_hits_per_file, 1000 max_files, 1048576 max_file_bytes and 2000 max_millis.
  records::ContentLimits limits{100, 5, 1000, 1048576, 2000};
  model::AutoKey ssh_key{model::AutoKey::SshHost{"box"}};
  const std::string ws = R"("workspace":")" + kWsText + R"(")";
  const std::string tab = R"("tab":")" + kTabText + R"(")";

  // A request without fields is a bare string; one with fields is an object whose single key is
  // the wire name. An absent optional is written as null, not left out: TabCreate comes once with
  // `at` and `tab` unset and once with 2 and kTab. A NaN ratio becomes null too, since JSON has no
  // NaN. The ratios 0.25 and 0.5 are exact in binary, so their text has no rounding digits.
  const std::vector<std::pair<ControlRequest, std::string>> cases = {
      {request::Ping{}, R"("ping")"},
      {request::Status{}, R"("status")"},
      {request::ReadDir{"/tmp", std::nullopt}, R"({"read_dir":{"dir":"/tmp","root":null}})"},
      {request::WatchClose{7}, R"({"watch_close":{"id":7}})"},
      {request::Rename{"a\"b", "c\nd"}, R"({"rename":{"from":"a\"b","to":"c\nd"}})"},
      {request::Search{{}, "main", 50, 1000, false},
       R"({"search":{"roots":[],"query":"main","limit":50,"max_dirs":1000,"show_hidden":false}})"},
      {request::SearchContent{{"/src"}, query, limits},
       R"({"search_content":{"roots":["/src"],"query":{"pattern":"fn main","case_sensitive":true,)"
       R"("whole_word":false,"regex":true,"show_hidden":false},"limits":{"max_hits":100,"max_hits_per_file":5,)"
       R"("max_files":1000,"max_file_bytes":1048576,"max_millis":2000}}})"},
      {request::GitStream{3, "/src", {"log", "-1"}}, R"({"git_stream":{"id":3,"cwd":"/src","args":["log","-1"]}})"},
      {request::WorkspaceAttach{kWsText}, R"({"workspace_attach":{"id":")" + kWsText + R"("}})"},
      {request::GuiOpen{std::nullopt, kWs}, R"({"gui_open":{"path":null,)" + ws + "}}"},
      {request::WorkspaceCreate{}, R"({"workspace_create":{"name":null,"workspace":null}})"},
      {request::WorkspaceRename{kWs, "work"}, R"({"workspace_rename":{)" + ws + R"(,"name":"work"}})"},
      {request::TabCreate{kWs, std::nullopt, seed(7), std::nullopt},
       R"({"tab_create":{)" + ws + R"(,"at":null,"pane":)" + kSeedJson + R"(,"tab":null}})"},
      {request::TabCreate{kWs, 2, seed(7), kTab},
       R"({"tab_create":{)" + ws + R"(,"at":2,"pane":)" + kSeedJson + "," + tab + "}}"},
      {request::TabCloseRemembered{kWs, kTab, {4, 5}},
       R"({"tab_close_remembered":{)" + ws + "," + tab + R"(,"panes":[4,5]}})"},
      {request::TabSetGroup{kWs, kTab, std::nullopt, ssh_key},
       R"({"tab_set_group":{)" + ws + "," + tab + R"(,"group":null,"last_auto":{"ssh_host":"box"}}})"},
      {request::WorkspaceSetGroups{kWs, {}}, R"({"workspace_set_groups":{)" + ws + R"(,"groups":{}}})"},
      {request::PaneSplit{kWs, 3, model::Axis::Vertical, 0.25f, seed(7), true},
       R"({"pane_split":{)" + ws + R"(,"pane":3,"axis":"vertical","ratio":0.25,"new":)" + kSeedJson +
           R"(,"first":true}})"},
      {request::PaneSetRatio{kWs, kTab, {model::Side::A, model::Side::B}, 0.5f},
       R"({"pane_set_ratio":{)" + ws + "," + tab + R"(,"path":["a","b"],"ratio":0.5}})"},
      {request::PaneSetRatio{kWs, kTab, {}, std::numeric_limits<float>::quiet_NaN()},
       R"({"pane_set_ratio":{)" + ws + "," + tab + R"(,"path":[],"ratio":null}})"},
      {request::PaneMove{kWs, 3, 4, model::Axis::Horizontal, false},
       R"({"pane_move":{)" + ws + R"(,"pane":3,"to":4,"axis":"horizontal","first":false}})"},
      {request::PaneReplace{kWs, 4, seed(7)}, R"({"pane_replace":{)" + ws + R"(,"old":4,"new":)" + kSeedJson + "}}"},
      {request::PaneProcs{9}, R"({"pane_procs":{"pane_id":9}})"},
  };
  for (const auto& [request, json] : cases) EXPECT_EQ(json_of(request), json) << request.name();
}

// Every variant, default-made, with the wire name it writes.
std::vector<std::pair<ControlRequest, std::string>> every_variant() {
  std::vector<std::pair<ControlRequest, std::string>> out;
  for (auto& request : every_request()) {
    std::string json = json_of(request);
    // Both shapes of request have the wire name as their first quoted text. In {"read_dir":{...}}
    // the first quote is at 1, so start is 2, the next quote is at 10 and the name is the 8
    // characters between. Had json_of returned an empty string, npos + 1 would wrap to 0 and the
    // name would come out empty.
    std::size_t start = json.find('"') + 1;
    out.emplace_back(std::move(request), json.substr(start, json.find('"', start) - start));
  }
  return out;
}

TEST(ControlRequests, DeadlinesFollowTheKindOfWork) {
  // A wire name in none of the three sets is expected to take 5 seconds, so a name left out or
  // misspelt here is tested as a 5-second request. ping and stat get their 5 that way; git is
  // found in twenty and gets 20.
  const std::set<std::string> thirty = {"read_file", "search_content", "write_file"};
  const std::set<std::string> twenty = {"search", "git", "git_stream", "shells", "agent_sessions"};
  const std::set<std::string> ten = {"create_file_new", "create_dir", "rename", "remove", "workspace_attach",
                                     "workspace_detach", "machine_get", "workspace_tree", "workspace_create",
                                     "workspace_rename", "workspace_remove", "workspace_touch",
                                     "workspace_set_active_tab", "tab_create", "tab_close", "tab_close_remembered",
                                     "tab_reopen", "tab_rename", "tab_move", "tab_set_group",
                                     "workspace_set_groups", "tab_set_hibernated", "pane_split", "pane_close",
                                     "pane_set_ratio", "pane_move", "pane_replace"};
  auto all = every_variant();
  // A changed number of variants stops the test here, before a new one could pass unnoticed as a
  // 5-second request.
  ASSERT_EQ(all.size(), 49u);
  for (const auto& [request, wire] : all) {
    int expected = thirty.count(wire) ? 30 : twenty.count(wire) ? 20 : ten.count(wire) ? 10 : 5;
    EXPECT_EQ(request.default_deadline(), std::chrono::seconds(expected)) << wire;
  }
  EXPECT_EQ(ControlRequest(request::PaneProcs{}).default_deadline(), std::chrono::seconds(5));
}

TEST(ControlRequests, NameIsTheVariantsOwnName) {
  EXPECT_EQ(ControlRequest(request::WorkspaceCreate{}).name(), "WorkspaceCreate");
  EXPECT_EQ(ControlRequest(request::MachineGet{}).name(), "MachineGet");
  EXPECT_EQ(ControlRequest(request::TabClose{}).name(), "TabClose");
  // Each name is the one its debug text begins with, and no two variants share one.
  std::set<std::string_view> names;
  for (const auto& [request, wire] : every_variant()) {
    EXPECT_TRUE(debug(request).starts_with(request.name())) << wire;
    names.insert(request.name());
  }
  // starts_with alone would also accept an empty name or one cut short, such as Tab for both
  // TabClose and TabMove; the count catches such a clash.
  EXPECT_EQ(names.size(), 49u);
}

TEST(ControlRequests, OnlyWriteFileAlwaysTravelsWithABlob) {
  // Comparing the two booleans checks both sides: write_file must answer true and the other 48
  // must answer false.
  for (const auto& [request, wire] : every_variant()) EXPECT_EQ(request.always_blob(), wire == "write_file") << wire;
}

TEST(ControlRequests, EveryVariantReadsBackAsAServerReadsIt) {
  for (const auto& [request, wire] : every_variant()) {
    auto back = request_from_json(json_of(request));
    ASSERT_TRUE(back) << wire << ": " << back.error().to_string();
    // Equality works as the test because a default-made ratio is 0.5. A NaN ratio is written as
    // null and would not equal itself, so it is covered by its text alone in the first test.
    EXPECT_EQ(*back, request) << wire;
  }
}

TEST(ControlRequests, DebugTextNamesTheVariantAndItsFields) {
  EXPECT_EQ(debug(ControlRequest(request::Ping{})), "Ping");
  // Debug text differs from the JSON: an absent optional is None rather than null, and field names
  // stand unquoted.
  EXPECT_EQ(debug(ControlRequest(request::ReadDir{"/tmp", std::nullopt})), R"(ReadDir { dir: "/tmp", root: None })");
  EXPECT_EQ(debug(ControlRequest(request::WorkspaceTree{kWs})),
            "WorkspaceTree { workspace: WorkspaceId(" + kWsText + ") }");
}

}  // namespace
}  // namespace wexo::protocol::control
