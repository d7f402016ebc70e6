// The codecs of the enumerations of the SSH description (records/ssh_spec.h): the auth mode, the
// forward kind and the proxy. Kept apart from the records' codecs (ssh_spec.cc) so that the
// engine's instantiations are split over two files that build in parallel.
#include "json/record.h"
#include "records/ssh_spec.h"

WEXO_JSON_DEFINE(records::SshAuthMode);
WEXO_JSON_DEFINE(records::SshForwardKind);
WEXO_JSON_DEFINE(records::SshProxy);
