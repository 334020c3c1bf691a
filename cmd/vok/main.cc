#include "internal/cli/root.h"

int main(int argc, char** argv) { return vok::cli::Execute(argc, argv); }
