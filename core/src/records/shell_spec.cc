#include "records/shell_spec.h"

#include "json/record.h"

WEXO_JSON_DEFINE(records::ShellSpec);
