// The codec of a transfer job's report, and of a list of them, compiled apart from the SFTP
// operations' (sftp.cc) so that neither file is long to compile.
#include "json/record.h"
#include "protocol/pane/sftp.h"
#include "protocol/pane/sftp_schema_internal.h"

WEXO_JSON_DEFINE(protocol::SftpJobState);
WEXO_JSON_DEFINE(protocol::SftpJobProgress);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::protocol::SftpJobProgress>);
