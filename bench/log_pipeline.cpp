// Measures the install log pipeline: one script printing many lines through the
// script runner to drained WebSocket-like subscribers, the state log and the journal,
// against the same script writing to /dev/null. Prints one "name: value" line per
// figure.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/subprocess.h"
#include "install/script_runner.h"

namespace {

using brenlo::install::Broadcaster;
using Clock = std::chrono::steady_clock;

// Only lines and rounds come from the command line; subscribers stays at 16, the number written
// into the pipeline label below.
struct Settings {
  int lines = 200000;
  int subscribers = 16;
  int rounds = 3;
};

// CPU time used so far by this process (all its threads), not by bash.
double OwnCPUSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Converts a timeval to seconds: {2, 500000} gives 2.5.
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The same script run by bash with its output thrown away.
double RunRaw(const std::string& dir, const std::string& script) {
  const std::string path = dir + "/raw.sh";
  std::ofstream(path) << script;
  brenlo::SpawnOptions options;
  options.out = brenlo::Stream::kNull;
  options.err = brenlo::Stream::kNull;
  const auto start = Clock::now();
  // The timing covers spawning bash and waiting for it; a failed run is reported but its elapsed
  // time is still returned.
  auto child = brenlo::Spawn({"bash", path}, options);
  if (!child || !child->Wait()) std::fprintf(stderr, "raw run failed\n");
  return Seconds(start);
}

struct PipelineRun {
  double seconds = 0;
  double cpu_seconds = 0;  // the installer's own CPU time for the run
  size_t messages = 0;  // chunks turned into log messages
  size_t dropped = 0;   // messages lost by all subscribers together (full queues)
  size_t journal_lines = 0;
};

// Counts newline bytes, so a last line without a newline is not counted; a missing file gives 0.
size_t CountLines(const std::string& path) {
  std::ifstream in(path);
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

PipelineRun RunPipeline(const std::string& dir, const std::string& script, const Settings& s, int round) {
  Broadcaster broadcaster;
  brenlo::wizard::State state;
  const std::string journal_path = dir + "/journal-" + std::to_string(round) + ".log";
  brenlo::install::Journal journal(brenlo::install::JournalOptions{journal_path, false});
  std::vector<Broadcaster::Queue> queues;
  std::vector<size_t> received(static_cast<size_t>(s.subscribers), 0);
  std::vector<std::thread> readers;
  for (int i = 0; i < s.subscribers; ++i) {
    queues.push_back(broadcaster.Subscribe());
    // Each reader counts what it pops until Pop yields a false value, which the joins below rely
    // on happening after Unsubscribe.
    readers.emplace_back([&, i] {
      while (queues[static_cast<size_t>(i)]->Pop()) ++received[static_cast<size_t>(i)];
    });
  }
  brenlo::install::ScriptRunOptions options;
  options.targets = {&broadcaster, &state, &journal};
  options.temp_dir = dir;
  options.render_only = false;
  const auto start = Clock::now();
  const double cpu_start = OwnCPUSeconds();
  // Blocks until the script ends; the wall time covers only this call, while the CPU time taken
  // after the joins also includes the readers draining their queues.
  const brenlo::Status status = brenlo::install::RunRenderedScript(options, "bench", script);
  PipelineRun run;
  run.seconds = Seconds(start);
  if (!status) std::fprintf(stderr, "pipeline run failed: %s\n", status.error().c_str());
  // Unsubscribing ends the readers' Pop loops, so the joins that follow can return.
  for (auto& q : queues) broadcaster.Unsubscribe(q);
  for (auto& t : readers) t.join();
  run.cpu_seconds = OwnCPUSeconds() - cpu_start;
  journal.Close();
  // Every message either reached subscriber 0 or was dropped from its queue, so the sum is the
  // number broadcast: 900 received plus 100 dropped gives 1000.
  run.messages = received[0] + queues[0]->dropped();
  for (const auto& q : queues) run.dropped += q->dropped();
  run.journal_lines = CountLines(journal_path);
  return run;
}

void Print(const char* name, double value, const char* unit) { std::printf("%s: %.2f %s\n", name, value, unit); }

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  const brenlo::bench::RunSize size = brenlo::bench::ParseRunSize(argc, argv, {s.lines, s.rounds});
  s.lines = size.lines;
  s.rounds = size.rounds;
  const std::string dir = brenlo::bench::MakeBenchDir();
  const std::string script = brenlo::bench::EchoLinesScript(s.lines, "log pipeline");

  std::vector<double> raw, piped, cpu;
  PipelineRun last;
  for (int round = 0; round < s.rounds; ++round) {  // alternate so drift hits both alike
    raw.push_back(RunRaw(dir, script));
    last = RunPipeline(dir, script, s, round);
    piped.push_back(last.seconds);
    cpu.push_back(last.cpu_seconds);
  }
  // After sorting, index size/2 is the median: 3 rounds give index 1.
  std::sort(raw.begin(), raw.end());
  std::sort(piped.begin(), piped.end());
  std::sort(cpu.begin(), cpu.end());
  const double raw_median = raw[raw.size() / 2], piped_median = piped[piped.size() / 2];
  std::printf("lines per run: %d (subscribers %d, rounds %d, medians)\n", s.lines, s.subscribers, s.rounds);
  // Throughput is lines over median seconds: 200000 lines in 0.5 s give 400000 lines/s.
  Print("raw script to /dev/null", s.lines / raw_median, "lines/s");
  Print("pipeline (16 subscribers + state log + journal)", s.lines / piped_median, "lines/s");
  Print("pipeline time / raw time", piped_median / raw_median, "x");
  // Median CPU seconds per line, in microseconds: 2 s over 200000 lines gives 10 us.
  Print("installer CPU time per line (pipeline, all threads)", cpu[cpu.size() / 2] / s.lines * 1e6, "us");
  std::printf("log messages (chunks) in last run: %zu, %.1f lines per message\n", last.messages,
              static_cast<double>(s.lines) / static_cast<double>(std::max<size_t>(1, last.messages)));
  std::printf("messages dropped for full subscriber queues in last run: %zu of %zu\n", last.dropped,
              last.messages * static_cast<size_t>(s.subscribers));
  std::printf("journal lines in last run: %zu (%d script lines + 2 opening lines + lines cut at chunk ends)\n",
              last.journal_lines, s.lines);
  std::filesystem::remove_all(dir);
  return 0;
}
