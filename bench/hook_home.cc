// Not a benchmark itself: writes a home directory with every agent's hooks current for the
// desktop application EXE, and a `muse` that lists its plug-in, for doctor_vs_status.sh.
//   hook_home HOME BIN EXE
#include <cstdio>

#include "hook_home_support.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hook_home HOME BIN EXE\n");
    return 2;
  }
  namespace hooks = wexo::cli::testing::hooks;
  hooks::write_home(argv[1], argv[2], hooks::Form::Installed, argv[3]);
  return 0;
}
