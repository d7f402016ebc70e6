// A workspace's tab grouping: user-made pinned groups and the automatic groups that the server
// forms by repository path or SSH host. The client only carries these values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/model_ids.h"
#include "json/declare.h"
#include "json/schema.h"

namespace wexo::model {

struct PinnedGroup {
  records::GroupId id;  // required: a pinned group never gets a fresh id
  std::optional<std::string> name;
  std::optional<std::string> folder;
  bool collapsed = false;

  bool operator==(const PinnedGroup&) const = default;
};

// Compares file-system paths held as bytes component by component, without touching the file
// system: "/src/app", "/src//app", "/src/./app" and "/src/app/" are equal; ".." is kept as a
// component and "." is kept only at the start of a relative path.
bool same_path(std::string_view a, std::string_view b);

// An automatic group key.
struct AutoKey {
  struct Repo {
    std::string path;  // the path's bytes, not necessarily UTF-8
    bool operator==(const Repo& o) const { return same_path(path, o.path); }
  };
  struct SshHost {
    std::string host;
    bool operator==(const SshHost&) const = default;
  };
  std::variant<Repo, SshHost> value;

  bool operator==(const AutoKey&) const = default;
};

// The wire form of an automatic key: {"repo": text} or {"ssh_host": text}.
struct AutoKeyWire : std::variant<std::string, std::string> {
  using variant::variant;

  // A repository path that is not UTF-8 becomes text by the lossy conversion.
  static AutoKeyWire from(AutoKey key);
  AutoKey into_key() &&;
};

struct WorkspaceGroups {
  std::vector<PinnedGroup> pinned;
  std::vector<AutoKey> auto_collapsed;
  bool ungrouped_collapsed = false;

  // True exactly for the default grouping: nothing pinned, nothing collapsed.
  bool is_empty() const { return *this == WorkspaceGroups{}; }
  bool operator==(const WorkspaceGroups&) const = default;
};

}  // namespace wexo::model

namespace wexo::json {

template <>
inline constexpr auto schema<model::PinnedGroup> = record<model::PinnedGroup>(
    "PinnedGroup", field<&model::PinnedGroup::id>("id"),
    field<&model::PinnedGroup::name>("name").defaulted().skip_if_empty(),
    field<&model::PinnedGroup::folder>("folder").defaulted().skip_if_empty(),
    field<&model::PinnedGroup::collapsed>("collapsed").defaulted().skip_if_empty());

template <>
inline constexpr auto schema<model::AutoKeyWire> = tagged<model::AutoKeyWire>(
    "AutoKeyWire", newtype_variant("repo", "Repo"), newtype_variant("ssh_host", "SshHost"));

// Read and written in its wire form.
template <>
struct Codec<model::AutoKey> {
  static Decoded<model::AutoKey> read(Reader& r);
  static Decoded<model::AutoKey> from_value(const Value& v);
  static void write(Writer& w, const model::AutoKey& k);
  static Value to_value(const model::AutoKey& k);
};
template <>
struct Footprint<model::AutoKey> {
  static std::size_t owned(const model::AutoKey& k);
};

template <>
inline constexpr auto schema<model::WorkspaceGroups> = record<model::WorkspaceGroups>(
    "WorkspaceGroups", field<&model::WorkspaceGroups::pinned>("pinned").defaulted().skip_if_empty(),
    field<&model::WorkspaceGroups::auto_collapsed>("auto_collapsed").defaulted().skip_if_empty(),
    field<&model::WorkspaceGroups::ungrouped_collapsed>("ungrouped_collapsed").defaulted().skip_if_empty());

}  // namespace wexo::json

WEXO_JSON_DECLARE(model::PinnedGroup);
WEXO_JSON_DECLARE(model::AutoKeyWire);
WEXO_JSON_DECLARE(model::WorkspaceGroups);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::model::AutoKey>);

namespace wexo {

// `Repo("/src/app")` (bytes that are not UTF-8 as \xNN) or `SshHost("box")`.
template <>
struct Debug<model::AutoKey> {
  static void fmt(DebugFormatter& f, const model::AutoKey& k);
};

}  // namespace wexo
