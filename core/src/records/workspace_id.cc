#include "records/workspace_id.h"

namespace wexo::records {

Result<WorkspaceId> WorkspaceId::from_str(std::string_view text) {
  Uuid u = WEXO_TRY(Uuid::parse(text));
  return WorkspaceId{u};
}

}  // namespace wexo::records
