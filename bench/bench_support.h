// What the benchmarks share: the command line (lines per run, rounds), the working
// folder and the script that prints the lines.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace brenlo::bench {

struct RunSize {
  int lines;
  int rounds;
};

// "<program> [lines] [rounds]", each at least 1; absent ones keep the defaults.
inline RunSize ParseRunSize(int argc, char** argv, RunSize defaults) {
  if (argc > 1) defaults.lines = std::max(1, std::atoi(argv[1]));
  if (argc > 2) defaults.rounds = std::max(1, std::atoi(argv[2]));
  return defaults;
}

// A fresh private folder under /tmp for one benchmark run.
inline std::string MakeBenchDir() {
  char pattern[] = "/tmp/brenlo-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  return made ? made : "/tmp";
}

// A bash script that prints the given number of numbered lines naming the benchmark.
inline std::string EchoLinesScript(int lines, std::string_view benchmark) {
  return "for ((i = 0; i < " + std::to_string(lines) + "; i++)); do echo \"[bench] line $i of the " +
         std::string(benchmark) + " benchmark\"; done\n";
}

}  // namespace brenlo::bench
