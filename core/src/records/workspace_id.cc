/*
 * Parses workspace identifiers through the UUID parser, whose error is passed on, and holds the
 * one compiled copy of the JSON member code for these identifier types.
 */
#include "records/workspace_id.h"

#include "json/record.h"
#include "records/model_ids.h"

namespace wexo::records {

Result<WorkspaceId> WorkspaceId::from_str(std::string_view text) {
  Uuid u = WEXO_TRY(Uuid::parse(text));
  return WorkspaceId{u};
}

}  // namespace wexo::records

WEXO_JSON_DEFINE_MEMBER(wexo::records::WorkspaceId);
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::records::WorkspaceId>);
WEXO_JSON_DEFINE_MEMBER(wexo::records::TabId);
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::records::TabId>);
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::records::GroupId>);
