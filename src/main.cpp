// The executable's entry: all of the shell lives in talvoro_lib.
#include "src/lib/startup.hpp"

int main() {
  talvoro::run();
  return 0;
}
