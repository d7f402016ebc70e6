// The control requests' codec: the schema of each request's record, the table of their rows,
// and their reading, writing, debug text, names and default deadlines, with the copying, moving,
// destruction and comparison of a request.
#include "protocol/control/control_request.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "json/record.h"
#include "json/schema.h"

namespace wexo::json {

// Gives one request its schema and turns the struct's own name into the record's name: `Stat`
// becomes a record named "Stat" over request::Stat. That name is also what `ControlRequest::name`
// returns for the request, so renaming a struct changes it as well. Both macros are undefined
// after the last record.
#define WEXO_REQUEST_RECORD(Kind, ...)                         \
  template <>                                                  \
  inline constexpr auto schema<protocol::control::request::Kind> = \
      record<protocol::control::request::Kind>(#Kind, __VA_ARGS__)
// Takes the member and the JSON key separately, since the two may differ, as they do for
// `new_pane`.
#define WEXO_REQUEST_FIELD(Kind, member, key) field<&protocol::control::request::Kind::member>(key)

// The keys are part of the protocol: a member may be renamed freely as long as its key stays. The
// value's type comes from the member pointer, so changing a member's type changes the JSON that is
// read and written. Each record has to be declared before the table of rows below, which refers to
// it by type.
WEXO_REQUEST_RECORD(ReadDir, WEXO_REQUEST_FIELD(ReadDir, dir, "dir"), WEXO_REQUEST_FIELD(ReadDir, root, "root"));
WEXO_REQUEST_RECORD(Stat, WEXO_REQUEST_FIELD(Stat, path, "path"));
WEXO_REQUEST_RECORD(Exists, WEXO_REQUEST_FIELD(Exists, path, "path"));
WEXO_REQUEST_RECORD(Canonicalize, WEXO_REQUEST_FIELD(Canonicalize, path, "path"));
WEXO_REQUEST_RECORD(ReadFile, WEXO_REQUEST_FIELD(ReadFile, path, "path"),
                    WEXO_REQUEST_FIELD(ReadFile, max_bytes, "max_bytes"));
WEXO_REQUEST_RECORD(Search, WEXO_REQUEST_FIELD(Search, roots, "roots"), WEXO_REQUEST_FIELD(Search, query, "query"),
                    WEXO_REQUEST_FIELD(Search, limit, "limit"), WEXO_REQUEST_FIELD(Search, max_dirs, "max_dirs"),
                    WEXO_REQUEST_FIELD(Search, show_hidden, "show_hidden"));
WEXO_REQUEST_RECORD(SearchContent, WEXO_REQUEST_FIELD(SearchContent, roots, "roots"),
                    WEXO_REQUEST_FIELD(SearchContent, query, "query"),
                    WEXO_REQUEST_FIELD(SearchContent, limits, "limits"));
// Only the path is in the JSON. The file's bytes travel as the raw blob of a CONTROL_REQUEST_BLOB
// frame, which this request uses even when there are no bytes, as for an empty file.
WEXO_REQUEST_RECORD(WriteFile, WEXO_REQUEST_FIELD(WriteFile, path, "path"));
WEXO_REQUEST_RECORD(CreateFileNew, WEXO_REQUEST_FIELD(CreateFileNew, path, "path"));
WEXO_REQUEST_RECORD(CreateDir, WEXO_REQUEST_FIELD(CreateDir, path, "path"),
                    WEXO_REQUEST_FIELD(CreateDir, recursive, "recursive"));
WEXO_REQUEST_RECORD(Rename, WEXO_REQUEST_FIELD(Rename, from, "from"), WEXO_REQUEST_FIELD(Rename, to, "to"));
WEXO_REQUEST_RECORD(Remove, WEXO_REQUEST_FIELD(Remove, path, "path"),
                    WEXO_REQUEST_FIELD(Remove, recursive, "recursive"));
WEXO_REQUEST_RECORD(RepoRoot, WEXO_REQUEST_FIELD(RepoRoot, path, "path"));
WEXO_REQUEST_RECORD(Git, WEXO_REQUEST_FIELD(Git, cwd, "cwd"), WEXO_REQUEST_FIELD(Git, args, "args"));
WEXO_REQUEST_RECORD(GitStream, WEXO_REQUEST_FIELD(GitStream, id, "id"), WEXO_REQUEST_FIELD(GitStream, cwd, "cwd"),
                    WEXO_REQUEST_FIELD(GitStream, args, "args"));
WEXO_REQUEST_RECORD(AgentSessions, WEXO_REQUEST_FIELD(AgentSessions, known_dirs, "known_dirs"));
WEXO_REQUEST_RECORD(WatchOpen, WEXO_REQUEST_FIELD(WatchOpen, dirs, "dirs"));
WEXO_REQUEST_RECORD(WatchSet, WEXO_REQUEST_FIELD(WatchSet, id, "id"), WEXO_REQUEST_FIELD(WatchSet, dirs, "dirs"));
WEXO_REQUEST_RECORD(WatchClose, WEXO_REQUEST_FIELD(WatchClose, id, "id"));
WEXO_REQUEST_RECORD(WorkspaceAttach, WEXO_REQUEST_FIELD(WorkspaceAttach, id, "id"));
WEXO_REQUEST_RECORD(WorkspaceDetach, WEXO_REQUEST_FIELD(WorkspaceDetach, id, "id"));
WEXO_REQUEST_RECORD(GuiOpen, WEXO_REQUEST_FIELD(GuiOpen, path, "path"),
                    WEXO_REQUEST_FIELD(GuiOpen, workspace, "workspace"));
WEXO_REQUEST_RECORD(WorkspaceTree, WEXO_REQUEST_FIELD(WorkspaceTree, workspace, "workspace"));
WEXO_REQUEST_RECORD(WorkspaceCreate, WEXO_REQUEST_FIELD(WorkspaceCreate, name, "name"),
                    WEXO_REQUEST_FIELD(WorkspaceCreate, workspace, "workspace"));
WEXO_REQUEST_RECORD(WorkspaceRename, WEXO_REQUEST_FIELD(WorkspaceRename, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(WorkspaceRename, name, "name"));
WEXO_REQUEST_RECORD(WorkspaceRemove, WEXO_REQUEST_FIELD(WorkspaceRemove, workspace, "workspace"));
WEXO_REQUEST_RECORD(WorkspaceTouch, WEXO_REQUEST_FIELD(WorkspaceTouch, workspace, "workspace"));
WEXO_REQUEST_RECORD(WorkspaceSetActiveTab, WEXO_REQUEST_FIELD(WorkspaceSetActiveTab, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(WorkspaceSetActiveTab, tab, "tab"));
WEXO_REQUEST_RECORD(TabCreate, WEXO_REQUEST_FIELD(TabCreate, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(TabCreate, at, "at"), WEXO_REQUEST_FIELD(TabCreate, pane, "pane"),
                    WEXO_REQUEST_FIELD(TabCreate, tab, "tab"));
WEXO_REQUEST_RECORD(TabClose, WEXO_REQUEST_FIELD(TabClose, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(TabClose, tab, "tab"));
WEXO_REQUEST_RECORD(TabCloseRemembered, WEXO_REQUEST_FIELD(TabCloseRemembered, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(TabCloseRemembered, tab, "tab"),
                    WEXO_REQUEST_FIELD(TabCloseRemembered, panes, "panes"));
WEXO_REQUEST_RECORD(TabReopen, WEXO_REQUEST_FIELD(TabReopen, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(TabReopen, tab, "tab"));
WEXO_REQUEST_RECORD(TabRename, WEXO_REQUEST_FIELD(TabRename, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(TabRename, tab, "tab"), WEXO_REQUEST_FIELD(TabRename, name, "name"));
WEXO_REQUEST_RECORD(TabMove, WEXO_REQUEST_FIELD(TabMove, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(TabMove, tab, "tab"), WEXO_REQUEST_FIELD(TabMove, to, "to"));
WEXO_REQUEST_RECORD(TabSetGroup, WEXO_REQUEST_FIELD(TabSetGroup, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(TabSetGroup, tab, "tab"), WEXO_REQUEST_FIELD(TabSetGroup, group, "group"),
                    WEXO_REQUEST_FIELD(TabSetGroup, last_auto, "last_auto"));
WEXO_REQUEST_RECORD(WorkspaceSetGroups, WEXO_REQUEST_FIELD(WorkspaceSetGroups, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(WorkspaceSetGroups, groups, "groups"));
WEXO_REQUEST_RECORD(TabSetHibernated, WEXO_REQUEST_FIELD(TabSetHibernated, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(TabSetHibernated, tab, "tab"),
                    WEXO_REQUEST_FIELD(TabSetHibernated, hibernated, "hibernated"));
// The key is "new", which is a C++ keyword and cannot name a member, hence `new_pane`. PaneReplace
// below does the same.
WEXO_REQUEST_RECORD(PaneSplit, WEXO_REQUEST_FIELD(PaneSplit, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(PaneSplit, pane, "pane"), WEXO_REQUEST_FIELD(PaneSplit, axis, "axis"),
                    WEXO_REQUEST_FIELD(PaneSplit, ratio, "ratio"), WEXO_REQUEST_FIELD(PaneSplit, new_pane, "new"),
                    WEXO_REQUEST_FIELD(PaneSplit, first, "first"));
WEXO_REQUEST_RECORD(PaneClose, WEXO_REQUEST_FIELD(PaneClose, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(PaneClose, pane, "pane"));
WEXO_REQUEST_RECORD(PaneSetRatio, WEXO_REQUEST_FIELD(PaneSetRatio, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(PaneSetRatio, tab, "tab"), WEXO_REQUEST_FIELD(PaneSetRatio, path, "path"),
                    WEXO_REQUEST_FIELD(PaneSetRatio, ratio, "ratio"));
WEXO_REQUEST_RECORD(PaneMove, WEXO_REQUEST_FIELD(PaneMove, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(PaneMove, pane, "pane"), WEXO_REQUEST_FIELD(PaneMove, to, "to"),
                    WEXO_REQUEST_FIELD(PaneMove, axis, "axis"), WEXO_REQUEST_FIELD(PaneMove, first, "first"));
WEXO_REQUEST_RECORD(PaneReplace, WEXO_REQUEST_FIELD(PaneReplace, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(PaneReplace, old, "old"), WEXO_REQUEST_FIELD(PaneReplace, new_pane, "new"));
// The key here is "pane_id", where requests such as PaneClose use "pane". Peers match the exact
// key, so the two spellings cannot be unified on one side only.
WEXO_REQUEST_RECORD(PaneProcs, WEXO_REQUEST_FIELD(PaneProcs, pane_id, "pane_id"));

#undef WEXO_REQUEST_FIELD
#undef WEXO_REQUEST_RECORD

}  // namespace wexo::json

namespace wexo::protocol::control::request {

// One row per request: its alternative, its wire name (and, for a unit variant, its debug name),
// and the seconds a call waits for its reply unless its caller says otherwise: long for bulk file
// work, git and discovery, medium for file edits, attachments and layout edits, short otherwise.
// Each row is bound to its alternative by type, so the rows may stand in any order.
struct Row {
  // What the codec needs to know of the request: its tag on the wire and how its payload is read
  // and written. The schema of ControlRequest copies this part and leaves the deadline behind.
  json::VariantDecl decl;
  // One byte, so a deadline is at most 255 seconds. A larger number passed to the helpers below
  // would wrap around: 300 would become 44. Widen this field and both helpers' parameters before
  // going beyond that.
  std::uint8_t deadline_secs = 0;
};
template <class A>
constexpr Row unit(std::string_view wire, std::string_view debug, std::uint8_t deadline_secs) {
  // A unit alternative has no record schema from which a debug name could be taken, so its row has
  // to supply one.
  return {json::unit_variant<A>(wire, debug), deadline_secs};
}
template <class A>
constexpr Row record(std::string_view wire, std::uint8_t deadline_secs) {
  // No debug name is passed, because the alternative's record schema already holds it. This
  // function makes a row; it is not the json::record that the macros above use.
  return {json::struct_variant<A>(wire), deadline_secs};
}

// This one table feeds both the codec and the default deadlines. A new request needs its struct
// and an alternative in ControlRequest, a record schema above if it has fields, and a row here.
// For example, the `read_file` row binds the wire name to request::ReadFile, whose debug name
// "ReadFile" comes from its schema, and gives a call 30 seconds. Changing a wire name breaks peers
// that still use the old one, while a deadline can change without touching the JSON.
inline constexpr Row kRows[] = {
    unit<Ping>("ping", "Ping", 5),
    record<ReadDir>("read_dir", 5),
    record<Stat>("stat", 5),
    record<Exists>("exists", 5),
    record<Canonicalize>("canonicalize", 5),
    record<ReadFile>("read_file", 30),
    record<Search>("search", 20),
    record<SearchContent>("search_content", 30),
    record<WriteFile>("write_file", 30),
    record<CreateFileNew>("create_file_new", 10),
    record<CreateDir>("create_dir", 10),
    record<Rename>("rename", 10),
    record<Remove>("remove", 10),
    record<RepoRoot>("repo_root", 5),
    record<Git>("git", 20),
    record<GitStream>("git_stream", 20),
    unit<Shells>("shells", "Shells", 20),
    record<AgentSessions>("agent_sessions", 20),
    record<WatchOpen>("watch_open", 5),
    record<WatchSet>("watch_set", 5),
    record<WatchClose>("watch_close", 5),
    record<WorkspaceAttach>("workspace_attach", 10),
    record<WorkspaceDetach>("workspace_detach", 10),
    record<GuiOpen>("gui_open", 5),
    unit<MachineGet>("machine_get", "MachineGet", 10),
    record<WorkspaceTree>("workspace_tree", 10),
    record<WorkspaceCreate>("workspace_create", 10),
    record<WorkspaceRename>("workspace_rename", 10),
    record<WorkspaceRemove>("workspace_remove", 10),
    record<WorkspaceTouch>("workspace_touch", 10),
    record<WorkspaceSetActiveTab>("workspace_set_active_tab", 10),
    record<TabCreate>("tab_create", 10),
    record<TabClose>("tab_close", 10),
    record<TabCloseRemembered>("tab_close_remembered", 10),
    record<TabReopen>("tab_reopen", 10),
    record<TabRename>("tab_rename", 10),
    record<TabMove>("tab_move", 10),
    record<TabSetGroup>("tab_set_group", 10),
    record<WorkspaceSetGroups>("workspace_set_groups", 10),
    record<TabSetHibernated>("tab_set_hibernated", 10),
    record<PaneSplit>("pane_split", 10),
    record<PaneClose>("pane_close", 10),
    record<PaneSetRatio>("pane_set_ratio", 10),
    record<PaneMove>("pane_move", 10),
    record<PaneReplace>("pane_replace", 10),
    unit<AgentStates>("agent_states", "AgentStates", 5),
    record<PaneProcs>("pane_procs", 5),
    unit<Routes>("routes", "Routes", 5),
    unit<Status>("status", "Status", 5),
};

}  // namespace wexo::protocol::control::request

namespace wexo::json {

template <>
inline constexpr auto schema<protocol::control::ControlRequest> = [] {
  namespace rq = protocol::control::request;
  // The number of variants is taken from the table, so adding a row needs no count to be updated
  // here.
  Tagged<protocol::control::ControlRequest, std::size(rq::kRows)> out{"ControlRequest", {}, EofBeforeTag::Value};
  // Copies the rows in their order, so that variant i of the schema and row i of the table
  // describe the same request. `default_deadline` relies on this when it uses a position in the
  // schema as an index into the rows.
  for (std::size_t i = 0; i < std::size(rq::kRows); ++i) out.variants[i] = rq::kRows[i].decl;
  return out;
}();

}  // namespace wexo::json

namespace wexo::protocol::control {

WEXO_FLAT_VARIANT_MEMBERS(ControlRequest, ControlRequest);
WEXO_FLAT_VARIANT_EQUALITY(ControlRequest);

namespace {

using Codec = json::TaggedCodec<ControlRequest>;

// The debug name of each alternative: its record's, or its unit variant's. A table built at
// compile time, where a call through a function per alternative costs the compiler fifty.
template <std::size_t I>
constexpr std::string_view alt_name() {
  using A = typename Codec::template Alt<I>;
  // A request with fields is named by its record schema, so Stat gives "Stat". One without fields,
  // such as Ping, has no schema, and its name comes from the debug text of its row. The test is
  // made at compile time, so the branch that does not apply to an alternative is not instantiated
  // for it.
  if constexpr (json::RecordType<A>) {
    return json::schema<A>.name;
  } else {
    return Codec::decl(I).debug;
  }
}

// Expands the numbers from 0 to N-1 into one name each, in the order of the variant's
// alternatives. Entry i therefore names alternative i wherever its row stands in the table.
constexpr auto kNames = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, Codec::N>{alt_name<I>()...};
}(std::make_index_sequence<Codec::N>{});

}  // namespace

// The name table follows the alternatives, so the variant's index selects the entry directly. The
// result views static text and stays valid after the request is gone.
std::string_view ControlRequest::name() const { return kNames[index()]; }

std::chrono::seconds ControlRequest::default_deadline() const {
  // The deadlines follow the rows, so the alternative's index must first be turned into a row
  // position. For a Git request `kDeclOfAlt` gives 14, counting rows from zero, and that row says
  // 20 seconds. Indexing the rows with `index()` itself would return another request's deadline
  // wherever the two orders differ.
  return std::chrono::seconds(request::kRows[Codec::kDeclOfAlt[index()]].deadline_secs);
}

}  // namespace wexo::protocol::control

// Stands last because the codec is built from the ControlRequest schema, and through it from every
// row and record above.
WEXO_JSON_DEFINE(protocol::control::ControlRequest);
