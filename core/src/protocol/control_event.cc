#include "protocol/control_event.h"

#include "json/record.h"

WEXO_JSON_DEFINE(daemon::control::ControlEvent);
