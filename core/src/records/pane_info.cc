/*
 * Compiles the JSON codecs of PaneInfo and DaemonVersion; the path codec is included for the cwd.
 */
#include "records/pane_info.h"

#include "json/path_codec.h"
#include "json/record.h"

WEXO_JSON_DEFINE(records::PaneInfo);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::records::PaneInfo>);
WEXO_JSON_DEFINE(records::DaemonVersion);
