// Entry of the `wexo` program. The command line is not built yet: print the usage.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  std::fputs("Usage: wexo [OPTIONS] [PATH] [COMMAND]\n\nThe verbs are not built yet.\n", stdout);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return 0;
  return argc > 1 ? 2 : 0;
}
