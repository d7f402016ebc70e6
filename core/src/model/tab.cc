#include "model/tab.h"

#include "json/record.h"

WEXO_JSON_DEFINE(model::Tab);
