// The exact wire text of every variant of the control vocabularies (request, reply, event), in
// both directions: each value writes its text, and its text reads back as that value. The
// tables name every alternative by its type, so that a variant written under another's name
// fails here even though it would read back as itself.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/debug.h"
#include "control_variants.h"
#include "protocol/control/control_event.h"
#include "protocol/control/control_frame.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"

namespace wexo::protocol::control {
namespace {

// Every alternative of V appears in the rows exactly once.
template <class Rows>
void expect_every_alternative(const Rows& rows, std::size_t alternatives) {
  // Each row adds the index of the alternative it holds. A count of 0 is a variant without a row
  // and a count of 2 a duplicate; the total then rules out an index at or past the given number.
  std::multiset<std::size_t> seen;
  for (const auto& row : rows) seen.insert(row.first.index());
  for (std::size_t i = 0; i < alternatives; ++i) EXPECT_EQ(seen.count(i), 1u) << "alternative " << i;
  EXPECT_EQ(seen.size(), alternatives);
}

// Turns a failed write into text that equals no row, so the mismatch printed by the test shows the
// error itself.
std::string text_of(const Result<std::string>& written) {
  return written ? *written : "error: " + written.error().to_string();
}

// Each value writes exactly its text, and its text reads back as that value.
template <class T, class Write, class Read>
void expect_both_ways(const std::vector<std::pair<T, std::string>>& rows, Write write, Read read) {
  for (const auto& [value, text] : rows) {
    // Adds the row's text to each failure in this pass, since the checks below are shared by all
    // rows.
    SCOPED_TRACE(text);
    EXPECT_EQ(text_of(write(value)), text);
    // Reads the table's text rather than what was just written, so a matching mistake in writer
    // and reader cannot cancel out.
    auto back = read(text);
    if (!back) {
      ADD_FAILURE() << back.error().to_string();
      // Leaves this row before *back is read and goes on with the next, so one run reports all bad
      // rows.
      continue;
    }
    EXPECT_EQ(*back, value) << debug(*back);
  }
}

// A default-made id is written as the nil UUID, not as null. The fragments carry no braces or
// commas, so the rows must supply them.
const std::string kNilWs = R"("workspace":"00000000-0000-0000-0000-000000000000")";
const std::string kNilTab = R"("tab":"00000000-0000-0000-0000-000000000000")";
const std::string kSeed = R"({"pane":0,"cwd":null,"ssh_spec":null,"agent":null,"shell":null})";

TEST(ControlWireText, EveryRequestHasItsText) {
  namespace rq = request;
  const std::string ws = kNilWs, tab = kNilTab;
  // Every value is default-made, so the rows also pin the defaults: optionals are null, lists are
  // empty, an axis is horizontal and a ratio is 0.5, not 0. Changing a default in a request breaks
  // its row. Variants without fields, such as machine_get, are bare strings.
  const std::vector<std::pair<ControlRequest, std::string>> rows = {
      {rq::Ping{}, R"("ping")"},
      {rq::ReadDir{}, R"({"read_dir":{"dir":"","root":null}})"},
      {rq::Stat{}, R"({"stat":{"path":""}})"},
      {rq::Exists{}, R"({"exists":{"path":""}})"},
      {rq::Canonicalize{}, R"({"canonicalize":{"path":""}})"},
      {rq::ReadFile{}, R"({"read_file":{"path":"","max_bytes":0}})"},
      {rq::Search{}, R"({"search":{"roots":[],"query":"","limit":0,"max_dirs":0,"show_hidden":false}})"},
      {rq::SearchContent{},
       R"({"search_content":{"roots":[],"query":{"pattern":"","case_sensitive":false,"whole_word":false,)"
       R"("regex":false,"show_hidden":false},"limits":{"max_hits":0,"max_hits_per_file":0,"max_files":0,)"
       R"("max_file_bytes":0,"max_millis":0}}})"},
      {rq::WriteFile{}, R"({"write_file":{"path":""}})"},
      {rq::CreateFileNew{}, R"({"create_file_new":{"path":""}})"},
      {rq::CreateDir{}, R"({"create_dir":{"path":"","recursive":false}})"},
      {rq::Rename{}, R"({"rename":{"from":"","to":""}})"},
      {rq::Remove{}, R"({"remove":{"path":"","recursive":false}})"},
      {rq::RepoRoot{}, R"({"repo_root":{"path":""}})"},
      {rq::Git{}, R"({"git":{"cwd":"","args":[]}})"},
      {rq::GitStream{}, R"({"git_stream":{"id":0,"cwd":"","args":[]}})"},
      {rq::Shells{}, R"("shells")"},
      {rq::AgentSessions{}, R"({"agent_sessions":{"known_dirs":[]}})"},
      {rq::WatchOpen{}, R"({"watch_open":{"dirs":[]}})"},
      {rq::WatchSet{}, R"({"watch_set":{"id":0,"dirs":[]}})"},
      {rq::WatchClose{}, R"({"watch_close":{"id":0}})"},
      {rq::WorkspaceAttach{}, R"({"workspace_attach":{"id":""}})"},
      {rq::WorkspaceDetach{}, R"({"workspace_detach":{"id":""}})"},
      {rq::GuiOpen{}, R"({"gui_open":{"path":null,"workspace":null}})"},
      {rq::MachineGet{}, R"("machine_get")"},
      {rq::WorkspaceTree{}, R"({"workspace_tree":{)" + ws + "}}"},
      {rq::WorkspaceCreate{}, R"({"workspace_create":{"name":null,"workspace":null}})"},
      {rq::WorkspaceRename{}, R"({"workspace_rename":{)" + ws + R"(,"name":null}})"},
      {rq::WorkspaceRemove{}, R"({"workspace_remove":{)" + ws + "}}"},
      {rq::WorkspaceTouch{}, R"({"workspace_touch":{)" + ws + "}}"},
      {rq::WorkspaceSetActiveTab{}, R"({"workspace_set_active_tab":{)" + ws + "," + tab + "}}"},
      {rq::TabCreate{}, R"({"tab_create":{)" + ws + R"(,"at":null,"pane":)" + kSeed + R"(,"tab":null}})"},
      {rq::TabClose{}, R"({"tab_close":{)" + ws + "," + tab + "}}"},
      {rq::TabCloseRemembered{}, R"({"tab_close_remembered":{)" + ws + "," + tab + R"(,"panes":[]}})"},
      {rq::TabReopen{}, R"({"tab_reopen":{)" + ws + R"(,"tab":null}})"},
      {rq::TabRename{}, R"({"tab_rename":{)" + ws + "," + tab + R"(,"name":null}})"},
      {rq::TabMove{}, R"({"tab_move":{)" + ws + "," + tab + R"(,"to":0}})"},
      {rq::TabSetGroup{}, R"({"tab_set_group":{)" + ws + "," + tab + R"(,"group":null,"last_auto":null}})"},
      {rq::WorkspaceSetGroups{}, R"({"workspace_set_groups":{)" + ws + R"(,"groups":{}}})"},
      {rq::TabSetHibernated{}, R"({"tab_set_hibernated":{)" + ws + "," + tab + R"(,"hibernated":false}})"},
      {rq::PaneSplit{},
       R"({"pane_split":{)" + ws + R"(,"pane":0,"axis":"horizontal","ratio":0.5,"new":)" + kSeed +
           R"(,"first":false}})"},
      {rq::PaneClose{}, R"({"pane_close":{)" + ws + R"(,"pane":0}})"},
      {rq::PaneSetRatio{}, R"({"pane_set_ratio":{)" + ws + "," + tab + R"(,"path":[],"ratio":0.5}})"},
      {rq::PaneMove{}, R"({"pane_move":{)" + ws + R"(,"pane":0,"to":0,"axis":"horizontal","first":false}})"},
      {rq::PaneReplace{}, R"({"pane_replace":{)" + ws + R"(,"old":0,"new":)" + kSeed + "}}"},
      {rq::AgentStates{}, R"("agent_states")"},
      {rq::PaneProcs{}, R"({"pane_procs":{"pane_id":0}})"},
      {rq::Routes{}, R"("routes")"},
      {rq::Status{}, R"("status")"},
  };
  // kSize comes from the type, so an alternative added to ControlRequest without a row here fails
  // and is reported by its index.
  expect_every_alternative(rows, ControlRequest::kSize);
  expect_both_ways(rows, request_json, request_from_json);
}

TEST(ControlWireText, EveryReplyHasItsText) {
  // The trees give their own id under the key id, unlike the requests, which say workspace or tab.
  const std::string nil = R"("id":"00000000-0000-0000-0000-000000000000")";
  // Shared by meta and file_meta; in the second it stands one level deeper, under a meta key of
  // its own.
  const std::string meta = R"({"is_dir":false,"is_symlink":false,"len":0,"mtime":null,"readonly":false})";
  // Each row pairs an alternative's index with the text that follows "ok"; the values themselves
  // come from every_reply_ok(). The keys are in snake_case except Leaf in tab_tree, whose capital
  // is part of the wire text.
  const std::vector<std::pair<std::size_t, std::string>> oks = {
      {ReplyOk::Unit, R"("unit")"},
      {ReplyOk::Pong, R"("pong")"},
      {ReplyOk::Entries, R"({"entries":[]})"},
      {ReplyOk::Meta, R"({"meta":)" + meta + "}"},
      {ReplyOk::Bool, R"({"bool":false})"},
      {ReplyOk::Path, R"({"path":""})"},
      {ReplyOk::OptPath, R"({"opt_path":null})"},
      {ReplyOk::FileMeta, R"({"file_meta":{"meta":)" + meta + "}}"},
      {ReplyOk::Hits, R"({"hits":[]})"},
      {ReplyOk::ContentHits, R"({"content_hits":{"hits":[],"truncated":false,"files_searched":0}})"},
      {ReplyOk::Output, R"({"output":{"status":null,"stdout":"","stderr":""}})"},
      {ReplyOk::WatchId, R"({"watch_id":0})"},
      {ReplyOk::Shells, R"({"shells":{"shells":[],"default_name":""}})"},
      {ReplyOk::AgentSessions, R"({"agent_sessions":[]})"},
      {ReplyOk::Attached, R"({"attached":{"took_over_from":null}})"},
      {ReplyOk::MachineTree, R"({"machine_tree":{"workspaces":[],"panes":[]}})"},
      {ReplyOk::WorkspaceTree,
       R"({"workspace_tree":{)" + nil + R"(,"name":null,"last_active":0,"tabs":[],"active_tab":null}})"},
      {ReplyOk::TabTree, R"({"tab_tree":{)" + nil + R"(,"name":null,"root":{"Leaf":{"pane":0}}}})"},
      {ReplyOk::ReopenedTab, R"({"reopened_tab":null})"},
      {ReplyOk::Panes, R"({"panes":[]})"},
      {ReplyOk::AgentStates, R"({"agent_states":[]})"},
      {ReplyOk::PaneProcs, R"({"pane_procs":{"procs":[],"ports":[],"probe":{"state":"ok"}}})"},
      {ReplyOk::Routes, R"({"routes":[]})"},
      {ReplyOk::Status,
       R"({"status":{"pid":0,"uptime_secs":0,"panes":0,"control_version":0,"protocol_version":0,"build":"",)"
       R"("socket":""}})"},
  };
  const std::vector<ReplyOk> every = every_reply_ok();
  std::vector<std::pair<ControlReply, std::string>> rows;
  // Alternative i stands at position i of the vector, so at() fetches the default value for that
  // index, and throws rather than reads past the end. The envelope is added here: "unit" becomes
  // {"ok":"unit"}.
  for (const auto& [index, text] : oks) rows.emplace_back(every.at(index), R"({"ok":)" + text + "}");
  // A reply added without a row makes the counts differ and stops the test.
  ASSERT_EQ(rows.size(), every.size());
  // Confirms that the lookup gave the alternative asked for. This runs before the error row is
  // added, because std::get<ReplyOk> throws on a reply that holds a WireError.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(std::get<ReplyOk>(rows[i].first).index(), oks[i].first);
  // The failing side of a reply, under err in place of ok, with one error kind and message as the
  // sample.
  rows.emplace_back(WireError{WireErrorKind::GitUnavailable, "no git"},
                    R"({"err":{"kind":"git_unavailable","msg":"no git"}})");
  expect_both_ways(rows, reply_json, reply_from_json);
}

TEST(ControlWireText, EveryEventHasItsText) {
  // The default delta of layout is workspace_created with a whole empty workspace inside, and an
  // absent code or json is null. layout_resync has no fields and is a bare string.
  const std::vector<std::pair<ControlEvent, std::string>> rows = {
      {event::Watch{}, R"({"watch":{"id":0,"paths":[]}})"},
      {event::WatchOverflow{}, R"({"watch_overflow":{"id":0}})"},
      {event::GitChunk{}, R"({"git_chunk":{"id":0,"bytes":""}})"},
      {event::GitEnd{}, R"({"git_end":{"id":0,"code":null,"failed":false}})"},
      {event::PaneExited{}, R"({"pane_exited":{"pane_id":0,"code":null}})"},
      {event::AgentStatus{}, R"({"agent_status":{"pane_id":0,"json":null}})"},
      {event::Preempted{}, R"({"preempted":{"workspace":"","by":""}})"},
      {event::GuiOpen{}, R"({"gui_open":{"path":null,"workspace":null}})"},
      {event::Layout{},
       R"({"layout":{"workspace":"","delta":{"workspace_created":{"workspace":{"id":)"
       R"("00000000-0000-0000-0000-000000000000","name":null,"last_active":0,"tabs":[],"active_tab":null}}}}})"},
      {event::LayoutResync{}, R"("layout_resync")"},
  };
  expect_every_alternative(rows, ControlEvent::kSize);
  // Events have no JSON helpers in control_variants.h as requests and replies do, so this test
  // calls to_json and from_json itself, wrapped in lambdas to be passed as arguments.
  expect_both_ways(
      rows, [](const ControlEvent& e) { return to_json(e); },
      [](std::string_view text) { return from_json<ControlEvent>(text); });
}

}  // namespace
}  // namespace wexo::protocol::control
