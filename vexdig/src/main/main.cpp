#include <cstdio>
#include <string>
#include <vector>

#include "main/startup.h"

int main(int argc, char** argv) {
  // Every complete line reaches a reading pipe at once (the chat application follows the
  // progress of `index` that way).
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return vexdig::run_program(std::vector<std::string>(argv, argv + argc));
}
