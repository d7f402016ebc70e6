// A workspace's tab grouping: user-made pinned groups and the automatic groups that the server
// forms by repository path or SSH host. The client only carries these values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/ids.h"

namespace wexo::model {

struct PinnedGroup {
  GroupId id;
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

// The wire form of an automatic key: both variants hold text.
struct AutoKeyWire {
  enum class Kind : std::uint8_t { Repo, SshHost };
  Kind kind = Kind::Repo;
  std::string text;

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
