// Both ends of a connected Unix stream socket pair, for tests that play the other side.
#pragma once

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "base/posix.h"

namespace wexo::protocol {

struct SocketPair {
  UniqueFd a, b;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      ADD_FAILURE() << "socketpair failed";
      return;
    }
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
};

}  // namespace wexo::protocol
