#include "host/host.h"

#include "base/unicode.h"

namespace wexo::host {

std::string stdout_trimmed(const Output& output) {
  return std::string(unicode::trim(unicode::lossy(output.stdout.bytes)));
}

std::string stderr_trimmed(const Output& output) {
  return std::string(unicode::trim(unicode::lossy(output.stderr.bytes)));
}

}  // namespace wexo::host
