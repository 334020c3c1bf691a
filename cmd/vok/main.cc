#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "internal/cli/root.h"

int main(int argc, char** argv) {
  int code = vok::cli::Execute(argc, argv);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' leak and race reports run at a normal exit.
  return code;
#else
  // Nothing the program leaves behind needs a destructor at exit (no file,
  // lock or terminal state is left to static objects), while running them
  // faults in a page for each one: a tenth of a short run. The output is
  // flushed by hand instead.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
#endif
}
