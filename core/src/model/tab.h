// One tab of a workspace as the server reports it.
#pragma once

#include <optional>
#include <string>

#include "base/box.h"
#include "model/group_key.h"
#include "records/model_ids.h"
#include "model/pane_node.h"
#include "json/declare.h"
#include "json/schema.h"

namespace wexo::model {

struct Tab {
  records::TabId id;  // a fresh v4 id when the server sent none
  std::optional<std::string> name;
  std::optional<records::GroupId> group;  // a pinned group of the same workspace
  std::optional<AutoKey> last_auto;  // assigned by the server
  PaneNode root;
  bool hibernated = false;

  bool operator==(const Tab&) const;
};

}  // namespace wexo::model

WEXO_BOX_COMPILED(model::Tab);

namespace wexo::json {

template <>
inline constexpr auto schema<model::Tab> = record<model::Tab>(
    "Tab", field<&model::Tab::id>("id").defaulted_with(records::TabId::fresh),
    field<&model::Tab::name>("name").defaulted(),
    field<&model::Tab::group>("group").defaulted().skip_if_empty(),
    field<&model::Tab::last_auto>("last_auto").defaulted().skip_if_empty(),
    field<&model::Tab::root>("root"),
    field<&model::Tab::hibernated>("hibernated").defaulted().skip_if_empty());

}  // namespace wexo::json

WEXO_JSON_DECLARE(model::Tab);
