// Every destination of install log lines, with the journal in a temporary folder,
// for tests that look at what each destination received.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "install/log_sink.h"
#include "test_util.h"

namespace brenlo::install::testing {

struct LogCapture {
  TempDir dir;
  std::ostringstream out, err;
  Broadcaster broadcaster;
  Broadcaster::Queue queue = broadcaster.Subscribe();
  wizard::State state;
  Journal journal;

  explicit LogCapture(bool verbose = false) : journal(JournalOptions{dir / "j.log", verbose, &out, &err}) {}
  LogTargets targets() { return {&broadcaster, &state, &journal}; }

  // What a live viewer received so far.
  std::vector<wizard::LogMessage> Viewed() {
    std::vector<wizard::LogMessage> seen;
    while (auto m = queue->TryPop()) seen.push_back(**m);
    return seen;
  }
  // Journal file lines after the opening line, without their time.
  std::vector<std::string> JournalLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir / "j.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line.find("═══") != std::string::npos) continue;
      lines.push_back(line.substr(9));
    }
    return lines;
  }
};

}  // namespace brenlo::install::testing
