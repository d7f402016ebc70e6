// The record schemas of protocol/control_request.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/control_request.h"

namespace wexo::json {

// Specialises the schema of one request struct and uses Kind three times: as the specialised type,
// as the record type and, through #Kind, as the record's name. With Stat the name is "Stat", which
// is also what ControlRequest::name() returns for that request, so renaming a struct changes that
// text. The fields are variadic because their list contains commas, and at least one is needed; a
// request without fields is a unit_variant in the table at the end instead. Both macros are
// undefined after the last record, so new records belong above that point.
#define WEXO_REQUEST_RECORD(Kind, ...)                         \
  template <>                                                  \
  inline constexpr auto schema<protocol::control::request::Kind> = \
      record<protocol::control::request::Kind>(#Kind, __VA_ARGS__)
// Kind is repeated in each field because this macro cannot see the argument of the record macro
// around it. The key is passed apart from the member since the two can differ: new_pane travels as
// "new", which C++ reserves and so cannot be a member name. The expansion is a plain
// field<...>(key) expression, so .defaulted() could follow it as in the hello schema; no request
// field uses that now.
#define WEXO_REQUEST_FIELD(Kind, member, key) field<&protocol::control::request::Kind::member>(key)

// A record holds only its name and fields. The tag that selects it, here "read_dir", is given in
// the variant table below, so a new request needs an entry in both places.
WEXO_REQUEST_RECORD(ReadDir, WEXO_REQUEST_FIELD(ReadDir, dir, "dir"), WEXO_REQUEST_FIELD(ReadDir, root, "root"));
WEXO_REQUEST_RECORD(Stat, WEXO_REQUEST_FIELD(Stat, path, "path"));
WEXO_REQUEST_RECORD(Exists, WEXO_REQUEST_FIELD(Exists, path, "path"));
WEXO_REQUEST_RECORD(Canonicalize, WEXO_REQUEST_FIELD(Canonicalize, path, "path"));
WEXO_REQUEST_RECORD(ReadFile, WEXO_REQUEST_FIELD(ReadFile, path, "path"),
                    WEXO_REQUEST_FIELD(ReadFile, max_bytes, "max_bytes"));
WEXO_REQUEST_RECORD(Search, WEXO_REQUEST_FIELD(Search, roots, "roots"), WEXO_REQUEST_FIELD(Search, query, "query"),
                    WEXO_REQUEST_FIELD(Search, limit, "limit"), WEXO_REQUEST_FIELD(Search, max_dirs, "max_dirs"),
                    WEXO_REQUEST_FIELD(Search, show_hidden, "show_hidden"));
// The bounds of this search sit together under the single key "limits", whereas Search spells out
// "limit" and "max_dirs" as keys of its own.
WEXO_REQUEST_RECORD(SearchContent, WEXO_REQUEST_FIELD(SearchContent, roots, "roots"),
                    WEXO_REQUEST_FIELD(SearchContent, query, "query"),
                    WEXO_REQUEST_FIELD(SearchContent, limits, "limits"));
// No field holds the file's contents, so they are not part of this request's JSON. CreateFileNew
// has the same single key, and only the tag tells the two apart.
WEXO_REQUEST_RECORD(WriteFile, WEXO_REQUEST_FIELD(WriteFile, path, "path"));
WEXO_REQUEST_RECORD(CreateFileNew, WEXO_REQUEST_FIELD(CreateFileNew, path, "path"));
WEXO_REQUEST_RECORD(CreateDir, WEXO_REQUEST_FIELD(CreateDir, path, "path"),
                    WEXO_REQUEST_FIELD(CreateDir, recursive, "recursive"));
WEXO_REQUEST_RECORD(Rename, WEXO_REQUEST_FIELD(Rename, from, "from"), WEXO_REQUEST_FIELD(Rename, to, "to"));
WEXO_REQUEST_RECORD(Remove, WEXO_REQUEST_FIELD(Remove, path, "path"),
                    WEXO_REQUEST_FIELD(Remove, recursive, "recursive"));
WEXO_REQUEST_RECORD(RepoRoot, WEXO_REQUEST_FIELD(RepoRoot, path, "path"));
WEXO_REQUEST_RECORD(Git, WEXO_REQUEST_FIELD(Git, cwd, "cwd"), WEXO_REQUEST_FIELD(Git, args, "args"));
// The fields of Git with an id added; a change to how cwd or args are sent has to be made in both
// records.
WEXO_REQUEST_RECORD(GitStream, WEXO_REQUEST_FIELD(GitStream, id, "id"), WEXO_REQUEST_FIELD(GitStream, cwd, "cwd"),
                    WEXO_REQUEST_FIELD(GitStream, args, "args"));
WEXO_REQUEST_RECORD(AgentSessions, WEXO_REQUEST_FIELD(AgentSessions, known_dirs, "known_dirs"));
WEXO_REQUEST_RECORD(WatchOpen, WEXO_REQUEST_FIELD(WatchOpen, dirs, "dirs"));
// WatchOpen sends directories without an id, while this request and WatchClose must name the watch
// they act on.
WEXO_REQUEST_RECORD(WatchSet, WEXO_REQUEST_FIELD(WatchSet, id, "id"), WEXO_REQUEST_FIELD(WatchSet, dirs, "dirs"));
WEXO_REQUEST_RECORD(WatchClose, WEXO_REQUEST_FIELD(WatchClose, id, "id"));
// Attaching and detaching send the workspace under "id", while the tree and layout requests below
// use "workspace". The keys are part of the protocol, so making them uniform would break peers
// that use the present ones.
WEXO_REQUEST_RECORD(WorkspaceAttach, WEXO_REQUEST_FIELD(WorkspaceAttach, id, "id"));
WEXO_REQUEST_RECORD(WorkspaceDetach, WEXO_REQUEST_FIELD(WorkspaceDetach, id, "id"));
WEXO_REQUEST_RECORD(GuiOpen, WEXO_REQUEST_FIELD(GuiOpen, path, "path"),
                    WEXO_REQUEST_FIELD(GuiOpen, workspace, "workspace"));
WEXO_REQUEST_RECORD(WorkspaceTree, WEXO_REQUEST_FIELD(WorkspaceTree, workspace, "workspace"));
// Shares both keys with WorkspaceRename, so the tag is what separates creating from renaming.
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
// TabClose with "panes" added, under a tag of its own.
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
// The member new_pane is sent as "new", so searching for the member's name will not find the key
// in captured JSON. PaneReplace does the same.
WEXO_REQUEST_RECORD(PaneSplit, WEXO_REQUEST_FIELD(PaneSplit, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(PaneSplit, pane, "pane"), WEXO_REQUEST_FIELD(PaneSplit, axis, "axis"),
                    WEXO_REQUEST_FIELD(PaneSplit, ratio, "ratio"), WEXO_REQUEST_FIELD(PaneSplit, new_pane, "new"),
                    WEXO_REQUEST_FIELD(PaneSplit, first, "first"));
WEXO_REQUEST_RECORD(PaneClose, WEXO_REQUEST_FIELD(PaneClose, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(PaneClose, pane, "pane"));
// Has no "pane" key: the target is given by tab and path, unlike PaneSplit, PaneClose and
// PaneMove, which name a pane directly.
WEXO_REQUEST_RECORD(PaneSetRatio, WEXO_REQUEST_FIELD(PaneSetRatio, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(PaneSetRatio, tab, "tab"), WEXO_REQUEST_FIELD(PaneSetRatio, path, "path"),
                    WEXO_REQUEST_FIELD(PaneSetRatio, ratio, "ratio"));
WEXO_REQUEST_RECORD(PaneMove, WEXO_REQUEST_FIELD(PaneMove, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(PaneMove, pane, "pane"), WEXO_REQUEST_FIELD(PaneMove, to, "to"),
                    WEXO_REQUEST_FIELD(PaneMove, axis, "axis"), WEXO_REQUEST_FIELD(PaneMove, first, "first"));
WEXO_REQUEST_RECORD(PaneReplace, WEXO_REQUEST_FIELD(PaneReplace, workspace, "workspace"),
                    WEXO_REQUEST_FIELD(PaneReplace, old, "old"), WEXO_REQUEST_FIELD(PaneReplace, new_pane, "new"));
// Uses the key "pane_id", as PaneAgentState does in the replies, and not the "pane" of the layout
// requests; it carries no workspace either.
WEXO_REQUEST_RECORD(PaneProcs, WEXO_REQUEST_FIELD(PaneProcs, pane_id, "pane_id"));

#undef WEXO_REQUEST_FIELD
#undef WEXO_REQUEST_RECORD

// The variants in declaration order; a struct variant prints with its record's name.
template <>
inline constexpr auto schema<protocol::control::ControlRequest> = [] {
  namespace rq = protocol::control::request;
  // Position links each entry to its alternative, and kDeadlineSecs in control_request_write.cc is
  // indexed the same way: ping is 0 and read_file is 5, which gives 30 seconds. The static_assert
  // there compares only the number of entries, so two swapped lines would still compile with the
  // wrong tag or deadline. Insert a new variant at the same place in the variant, here and in that
  // table. Unit variants pass a second string because they have no record to take a name from. The
  // alias rq stays inside the lambda, so including this header does not add it to wexo::json.
  return tagged<protocol::control::ControlRequest>(
      "ControlRequest", unit_variant("ping", "Ping"), struct_variant<rq::ReadDir>("read_dir"),
      struct_variant<rq::Stat>("stat"), struct_variant<rq::Exists>("exists"),
      struct_variant<rq::Canonicalize>("canonicalize"), struct_variant<rq::ReadFile>("read_file"),
      struct_variant<rq::Search>("search"), struct_variant<rq::SearchContent>("search_content"),
      struct_variant<rq::WriteFile>("write_file"), struct_variant<rq::CreateFileNew>("create_file_new"),
      struct_variant<rq::CreateDir>("create_dir"), struct_variant<rq::Rename>("rename"),
      struct_variant<rq::Remove>("remove"), struct_variant<rq::RepoRoot>("repo_root"),
      struct_variant<rq::Git>("git"), struct_variant<rq::GitStream>("git_stream"), unit_variant("shells", "Shells"),
      struct_variant<rq::AgentSessions>("agent_sessions"), struct_variant<rq::WatchOpen>("watch_open"),
      struct_variant<rq::WatchSet>("watch_set"), struct_variant<rq::WatchClose>("watch_close"),
      struct_variant<rq::WorkspaceAttach>("workspace_attach"),
      struct_variant<rq::WorkspaceDetach>("workspace_detach"), struct_variant<rq::GuiOpen>("gui_open"),
      unit_variant("machine_get", "MachineGet"), struct_variant<rq::WorkspaceTree>("workspace_tree"),
      struct_variant<rq::WorkspaceCreate>("workspace_create"),
      struct_variant<rq::WorkspaceRename>("workspace_rename"),
      struct_variant<rq::WorkspaceRemove>("workspace_remove"), struct_variant<rq::WorkspaceTouch>("workspace_touch"),
      struct_variant<rq::WorkspaceSetActiveTab>("workspace_set_active_tab"),
      struct_variant<rq::TabCreate>("tab_create"), struct_variant<rq::TabClose>("tab_close"),
      struct_variant<rq::TabCloseRemembered>("tab_close_remembered"), struct_variant<rq::TabReopen>("tab_reopen"),
      struct_variant<rq::TabRename>("tab_rename"), struct_variant<rq::TabMove>("tab_move"),
      struct_variant<rq::TabSetGroup>("tab_set_group"),
      struct_variant<rq::WorkspaceSetGroups>("workspace_set_groups"),
      struct_variant<rq::TabSetHibernated>("tab_set_hibernated"), struct_variant<rq::PaneSplit>("pane_split"),
      struct_variant<rq::PaneClose>("pane_close"), struct_variant<rq::PaneSetRatio>("pane_set_ratio"),
      struct_variant<rq::PaneMove>("pane_move"), struct_variant<rq::PaneReplace>("pane_replace"),
      unit_variant("agent_states", "AgentStates"), struct_variant<rq::PaneProcs>("pane_procs"),
      unit_variant("routes", "Routes"), unit_variant("status", "Status"));
}();

}  // namespace wexo::json
