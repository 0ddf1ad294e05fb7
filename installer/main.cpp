// brenlo-installer: turns a fresh Ubuntu server into a configured network node.
#include <string>
#include <vector>

#include "cli/startup.h"

int main(int argc, char** argv) {
  brenlo::cli::RememberArgs(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  brenlo::cli::Platform platform = brenlo::cli::RealPlatform();
  return brenlo::cli::Main(args, argv[0], platform);
}
