/*
 * Compiles the JSON codec of WinSize, whose four numbers are all required.
 */
#include "records/winsize.h"

#include "json/record.h"

WEXO_JSON_DEFINE(records::WinSize);
