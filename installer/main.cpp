// brenlo-installer: turns a fresh Ubuntu server into a configured network node.
#include <cstdio>

int main() {
  std::fputs(
      "brenlo-installer: the web wizard is not part of this build yet; "
      "nothing was started.\n",
      stderr);
  return 1;
}
