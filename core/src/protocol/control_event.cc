#include "protocol/control_event.h"

#include "json/record.h"
#include "protocol/control_event_schema.h"

WEXO_JSON_DEFINE(daemon::control::ControlEvent);
