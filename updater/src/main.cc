// Entry of the `wexo-updater` program. Not built yet: print the usage.
#include <cstdio>

int main() {
  std::fputs("Usage: wexo-updater <verify|install> ...\n", stdout);
  return 0;
}
