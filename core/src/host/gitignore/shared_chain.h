// The gitignore cache of one host, shared with the host's directory watches: a watch empties it
// when a ".gitignore" changes.
#pragma once

#include <mutex>

#include "host/gitignore/chain.h"

namespace wexo::host {

struct SharedChain {
  std::mutex mutex;
  GitignoreChain chain;
};

}  // namespace wexo::host
