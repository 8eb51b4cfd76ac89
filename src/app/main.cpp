#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"

// The terminal reads no command-line arguments.
int main() {
  int code = app::run();
  std::fflush(stdout);
  std::fflush(stderr);
  // Reader and print threads may still run; end without tearing down statics under them.
  std::_Exit(code);
}
