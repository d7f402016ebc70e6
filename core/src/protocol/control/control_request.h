// The operations a client asks of a server over a control connection: host work on the server's
// machine (files, search, git, shells, past agent sessions, directory watches), the desktop
// application's attachment to workspaces, edits of the workspace layout, and queries. Each is
// written as compact JSON, externally tagged with its snake_case wire name; every field is always
// written, absent values as null. A request is its struct here, among the alternatives below, and
// its row (type, wire name, default deadline) in control_request.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/flat_variant.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"
#include "model/group_key.h"
#include "model/pane_node.h"
#include "model/pane_record.h"
#include "records/host_records.h"
#include "records/model_ids.h"
#include "records/workspace_id.h"

namespace wexo::protocol::control {

namespace request {

using Text = std::string;
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;

struct Ping : json::UnitVariant {};
struct ReadDir {
  Text dir;
  OptText root;
  bool operator==(const ReadDir&) const = default;
};
struct Stat {
  Text path;
  bool operator==(const Stat&) const = default;
};
struct Exists {
  Text path;
  bool operator==(const Exists&) const = default;
};
struct Canonicalize {
  Text path;
  bool operator==(const Canonicalize&) const = default;
};
struct ReadFile {
  Text path;
  std::uint64_t max_bytes = 0;
  bool operator==(const ReadFile&) const = default;
};
struct Search {
  Texts roots;
  Text query;
  std::uint64_t limit = 0;
  std::uint64_t max_dirs = 0;
  bool show_hidden = false;
  bool operator==(const Search&) const = default;
};
struct SearchContent {
  Texts roots;
  records::ContentQuery query;
  records::ContentLimits limits;
  bool operator==(const SearchContent&) const = default;
};
// The file's bytes travel as the frame's blob.
struct WriteFile {
  Text path;
  bool operator==(const WriteFile&) const = default;
};
struct CreateFileNew {
  Text path;
  bool operator==(const CreateFileNew&) const = default;
};
struct CreateDir {
  Text path;
  bool recursive = false;
  bool operator==(const CreateDir&) const = default;
};
struct Rename {
  Text from;
  Text to;
  bool operator==(const Rename&) const = default;
};
struct Remove {
  Text path;
  bool recursive = false;
  bool operator==(const Remove&) const = default;
};
struct RepoRoot {
  Text path;
  bool operator==(const RepoRoot&) const = default;
};
struct Git {
  Text cwd;
  Texts args;
  bool operator==(const Git&) const = default;
};
// Output arrives as git_chunk events and a git_end event under `id`.
struct GitStream {
  std::uint64_t id = 0;
  Text cwd;
  Texts args;
  bool operator==(const GitStream&) const = default;
};
struct Shells : json::UnitVariant {};
struct AgentSessions {
  Texts known_dirs;
  bool operator==(const AgentSessions&) const = default;
};
struct WatchOpen {
  Texts dirs;
  bool operator==(const WatchOpen&) const = default;
};
struct WatchSet {
  std::uint64_t id = 0;
  Texts dirs;
  bool operator==(const WatchSet&) const = default;
};
struct WatchClose {
  std::uint64_t id = 0;
  bool operator==(const WatchClose&) const = default;
};
// The workspace's id as plain text under "id".
struct WorkspaceAttach {
  Text id;
  bool operator==(const WorkspaceAttach&) const = default;
};
struct WorkspaceDetach {
  Text id;
  bool operator==(const WorkspaceDetach&) const = default;
};
struct GuiOpen {
  OptText path;
  std::optional<records::WorkspaceId> workspace;
  bool operator==(const GuiOpen&) const = default;
};
struct MachineGet : json::UnitVariant {};
struct WorkspaceTree {
  records::WorkspaceId workspace;
  bool operator==(const WorkspaceTree&) const = default;
};
struct WorkspaceCreate {
  OptText name;
  std::optional<records::WorkspaceId> workspace;
  bool operator==(const WorkspaceCreate&) const = default;
};
struct WorkspaceRename {
  records::WorkspaceId workspace;
  OptText name;
  bool operator==(const WorkspaceRename&) const = default;
};
struct WorkspaceRemove {
  records::WorkspaceId workspace;
  bool operator==(const WorkspaceRemove&) const = default;
};
struct WorkspaceTouch {
  records::WorkspaceId workspace;
  bool operator==(const WorkspaceTouch&) const = default;
};
struct WorkspaceSetActiveTab {
  records::WorkspaceId workspace;
  records::TabId tab;
  bool operator==(const WorkspaceSetActiveTab&) const = default;
};
struct TabCreate {
  records::WorkspaceId workspace;
  std::optional<std::uint64_t> at;
  model::PaneSeed pane;
  std::optional<records::TabId> tab;
  bool operator==(const TabCreate&) const = default;
};
struct TabClose {
  records::WorkspaceId workspace;
  records::TabId tab;
  bool operator==(const TabClose&) const = default;
};
struct TabCloseRemembered {
  records::WorkspaceId workspace;
  records::TabId tab;
  std::vector<std::uint64_t> panes;
  bool operator==(const TabCloseRemembered&) const = default;
};
struct TabReopen {
  records::WorkspaceId workspace;
  std::optional<records::TabId> tab;
  bool operator==(const TabReopen&) const = default;
};
struct TabRename {
  records::WorkspaceId workspace;
  records::TabId tab;
  OptText name;
  bool operator==(const TabRename&) const = default;
};
struct TabMove {
  records::WorkspaceId workspace;
  records::TabId tab;
  std::uint64_t to = 0;
  bool operator==(const TabMove&) const = default;
};
struct TabSetGroup {
  records::WorkspaceId workspace;
  records::TabId tab;
  std::optional<records::GroupId> group;
  std::optional<model::AutoKey> last_auto;
  bool operator==(const TabSetGroup&) const = default;
};
struct WorkspaceSetGroups {
  records::WorkspaceId workspace;
  model::WorkspaceGroups groups;
  bool operator==(const WorkspaceSetGroups&) const = default;
};
struct TabSetHibernated {
  records::WorkspaceId workspace;
  records::TabId tab;
  bool hibernated = false;
  bool operator==(const TabSetHibernated&) const = default;
};
// `first`: the new pane takes the first side of the split.
struct PaneSplit {
  records::WorkspaceId workspace;
  std::uint64_t pane = 0;
  model::Axis axis = model::Axis::Horizontal;
  float ratio = 0.5f;
  model::PaneSeed new_pane;
  bool first = false;
  bool operator==(const PaneSplit&) const = default;
};
struct PaneClose {
  records::WorkspaceId workspace;
  std::uint64_t pane = 0;
  bool operator==(const PaneClose&) const = default;
};
// `path` names the split whose ratio changes; empty for the root.
struct PaneSetRatio {
  records::WorkspaceId workspace;
  records::TabId tab;
  model::Path path;
  float ratio = 0.5f;
  bool operator==(const PaneSetRatio&) const = default;
};
struct PaneMove {
  records::WorkspaceId workspace;
  std::uint64_t pane = 0;
  std::uint64_t to = 0;
  model::Axis axis = model::Axis::Horizontal;
  bool first = false;
  bool operator==(const PaneMove&) const = default;
};
struct PaneReplace {
  records::WorkspaceId workspace;
  std::uint64_t old = 0;
  model::PaneSeed new_pane;
  bool operator==(const PaneReplace&) const = default;
};
struct AgentStates : json::UnitVariant {};
struct PaneProcs {
  std::uint64_t pane_id = 0;
  bool operator==(const PaneProcs&) const = default;
};
struct Routes : json::UnitVariant {};
struct Status : json::UnitVariant {};

}  // namespace request

struct ControlRequest
    : FlatVariant<request::Ping, request::ReadDir, request::Stat, request::Exists, request::Canonicalize,
                   request::ReadFile, request::Search, request::SearchContent, request::WriteFile,
                   request::CreateFileNew, request::CreateDir, request::Rename, request::Remove, request::RepoRoot,
                   request::Git, request::GitStream, request::Shells, request::AgentSessions, request::WatchOpen,
                   request::WatchSet, request::WatchClose, request::WorkspaceAttach, request::WorkspaceDetach,
                   request::GuiOpen, request::MachineGet, request::WorkspaceTree, request::WorkspaceCreate,
                   request::WorkspaceRename, request::WorkspaceRemove, request::WorkspaceTouch,
                   request::WorkspaceSetActiveTab, request::TabCreate, request::TabClose,
                   request::TabCloseRemembered, request::TabReopen, request::TabRename, request::TabMove,
                   request::TabSetGroup, request::WorkspaceSetGroups, request::TabSetHibernated, request::PaneSplit,
                   request::PaneClose, request::PaneSetRatio, request::PaneMove, request::PaneReplace,
                   request::AgentStates, request::PaneProcs, request::Routes, request::Status> {
  using FlatVariant::FlatVariant;
  ControlRequest() = default;
  // Copying, moving, destroying and comparing compiled once, in control_request.cc.
  WEXO_FLAT_VARIANT_MEMBERS_DECL(ControlRequest);
  bool operator==(const ControlRequest&) const;

  // The UpperCamelCase name of the variant ("WorkspaceCreate"), for messages about its reply.
  std::string_view name() const;
  // How long a call waits for the reply unless its caller says otherwise.
  std::chrono::seconds default_deadline() const;
  // write_file travels in a blob frame even when it has no bytes to carry.
  bool always_blob() const { return holds_alternative<request::WriteFile>(*this); }
};

}  // namespace wexo::protocol::control

WEXO_JSON_DECLARE(protocol::control::ControlRequest);
