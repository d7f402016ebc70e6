// The reading of control requests; their writing, debug text and names are in
// control_request_write.cc.
#include "protocol/control/control_request.h"

#include "json/record.h"
#include "protocol/control/control_request_schema_internal.h"

WEXO_JSON_DEFINE_READ(protocol::control::ControlRequest);
