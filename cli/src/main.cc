// Entry of the `wexo` program.
#include "entry.h"

int main(int argc, char** argv) { return wexo::cli::entry(argc, argv); }
