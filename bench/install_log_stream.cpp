// Measures the live install log under many viewers: a step script prints many lines
// while WebSocket viewers follow the log, some reading everything and some never
// reading at all, against the same installation with nobody watching. Prints one
// "name: value" line per figure.
#include <stdlib.h>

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
#include "http_client_support.h"
#include "install/runner.h"
#include "server/server.h"
#include "wizard/json_text.h"

namespace {

using namespace brenlo;
using namespace brenlo::server;
using namespace brenlo::server::testing;
using Clock = std::chrono::steady_clock;

struct Settings {
  int lines = 100000;
  int readers = 40;
  int stalled = 10;  // viewers that never read
  int rounds = 3;
};

// Returns the kB number that follows the given /proc/self/status prefix, or 0 when the file or the
// field is absent; for example "VmRSS:    51234 kB" gives 51234, because stol skips the leading
// spaces and stops at " kB".
long RSSKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// Shared by the main thread, the serving thread and the step callback; script_seconds and finished
// are atomic because the step runs on a server thread while the main thread polls finished.
struct Installation {
  std::unique_ptr<Server> server;
  std::thread serving;
  Endpoint endpoint;
  std::string token;
  std::atomic<double> script_seconds{0};
  std::atomic<bool> finished{false};
};

// A plain-HTTP server on loopback whose only step runs the script.
bool StartServer(Installation& run, const std::string& dir, const std::string& script) {
  Config config;
  config.listen_addr = "127.0.0.1:0";
  config.login = "admin";
  config.password = "bench-password";
  config.no_tls = true;
  config.payload_root = dir + "/payloads";
  config.journal_path = dir + "/journal.log";
  auto options = std::make_shared<install::RunnerOptions>();
  // A fresh progress file per round: a completed step would be skipped next time.
  static int round = 0;
  options->progress_path = dir + "/progress-" + std::to_string(++round) + ".json";
  options->temp_dir = dir;
  options->render_only = false;
  // The "users" operation is replaced by a timed run of the script; it holds run by reference, so
  // the Installation must outlive the server, which RunRound ensures by joining serving before it
  // returns. finished is set after script_seconds, so a reader that sees finished also sees the
  // time.
  options->operations["users"] = [&run, script](install::Runner& runner) -> Status {
    const auto start = Clock::now();
    Status status = runner.runScript("bench", script, wizard::Json::object());
    run.script_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.finished = true;
    return status;
  };
  config.runner_options = std::move(options);
  Result<std::unique_ptr<Server>> made = New(std::move(config));
  if (!made) return false;
  run.server = std::move(made).value();
  // Run blocks, so it gets its own thread; listen_addr asks for port 0, and WaitListening reports
  // the port actually bound.
  run.serving = std::thread([&run] { (void)run.server->Run(); });
  Result<std::uint16_t> port = run.server->WaitListening();
  if (!port) return false;
  run.endpoint.port = *port;
  // The same token serves as the WebSocket query parameter and as the bearer header for starting
  // the install.
  Result<std::string> token = Login(run.endpoint, "admin", "bench-password");
  if (!token) return false;
  run.token = *token;
  return true;
}

struct RoundResult {
  double script_seconds = 0;
  std::vector<size_t> lines_seen;  // per reading viewer, script lines received
  long rss_peak_kib = 0;
};

// Counts the lines in the "text" of a "bench" step message as its newlines, plus one when the text
// ends without a newline: "a\nb" gives 2, "a\nb\n" gives 2 and "" gives 0. Unparsable messages and
// those of other steps count 0.
size_t ScriptLines(const std::string& message) {
  Result<wizard::Json> parsed = wizard::ParseJson(message);
  if (!parsed || (*parsed)["step"] != "bench") return 0;
  const std::string text = (*parsed)["text"];
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + (text.empty() || text.back() == '\n' ? 0 : 1);
}

RoundResult RunRound(const std::string& dir, const std::string& script, int readers, int stalled) {
  Installation run;
  RoundResult result;
  if (!StartServer(run, dir, script)) {
    std::fprintf(stderr, "server did not start\n");
    return result;
  }
  const std::string target = "/ws/install?token=" + run.token;
  // These clients connect but never call Next, so what they are sent is never read; they stay open
  // until idle.clear() after the script ends.
  std::vector<std::unique_ptr<WebSocketClient>> idle;
  for (int i = 0; i < stalled; ++i) {
    if (auto client = WebSocketClient::Connect(run.endpoint, target, {})) idle.push_back(std::move(client).value());
  }
  // Sized before any thread starts, so each reader writes only its own slot and needs no lock.
  result.lines_seen.assign(static_cast<size_t>(readers), 0);
  std::atomic<int> connected{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> reading;
  for (int i = 0; i < readers; ++i) {
    reading.emplace_back([&, i] {
      auto client = WebSocketClient::Connect(run.endpoint, target, {});
      // Counted even when Connect fails, so the wait loop below cannot hang; such a reader keeps a
      // count of 0.
      ++connected;
      if (!client) return;
      while (!stop) {
        // The 100 ms timeout gives an empty optional, so the loop rechecks stop; an error ends the
        // reader.
        Result<std::optional<std::string>> message = (*client)->Next(std::chrono::milliseconds(100));
        if (!message) return;
        if (message->has_value()) result.lines_seen[static_cast<size_t>(i)] += ScriptLines(**message);
      }
    });
  }
  while (connected < readers) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const HeaderList bearer = {{"Authorization", "Bearer " + run.token}};
  (void)Fetch(run.endpoint, "POST", "/api/install/start", bearer);
  // Samples the whole process's resident memory every 10 ms until the step callback reports the
  // script done.
  while (!run.finished) {
    result.rss_peak_kib = std::max(result.rss_peak_kib, RSSKiB("VmRSS:"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let readers drain
  stop = true;
  for (std::thread& thread : reading) thread.join();
  result.script_seconds = run.script_seconds;
  idle.clear();
  run.server->Shutdown();
  run.serving.join();
  return result;
}

// Takes the upper middle for an even count: {1,2,3,4} gives 3. rounds is at least 1, so the vector
// is never empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  const brenlo::bench::RunSize size = brenlo::bench::ParseRunSize(argc, argv, {s.lines, s.rounds});
  s.lines = size.lines;
  s.rounds = size.rounds;
  const std::string dir = brenlo::bench::MakeBenchDir();
  const std::string script = brenlo::bench::EchoLinesScript(s.lines, "install log stream");

  std::vector<double> alone, stalled_only, watched;
  RoundResult last;
  const long rss_start = RSSKiB("VmRSS:");
  // The stalled-only run uses this same total, so its figure compares with the watched run at an
  // equal number of viewers.
  const int viewers = s.readers + s.stalled;
  for (int round = 0; round < s.rounds; ++round) {  // alternate so drift hits all alike
    alone.push_back(RunRound(dir, script, 0, 0).script_seconds);
    stalled_only.push_back(RunRound(dir, script, 0, viewers).script_seconds);
    // Only the last watched round keeps its per-reader counts and memory peak for the report
    // below.
    last = RunRound(dir, script, s.readers, s.stalled);
    watched.push_back(last.script_seconds);
  }
  const double alone_median = Median(alone), watched_median = Median(watched);
  std::printf("script lines per run: %d (viewers: %d reading, %d never reading; rounds %d, medians)\n", s.lines,
              s.readers, s.stalled, s.rounds);
  std::printf("step time, nobody watching: %.3f s\n", alone_median);
  std::printf("step time, %d viewers that never read: %.3f s\n", viewers, Median(stalled_only));
  std::printf("step time, %d viewers (%d reading in this process): %.3f s\n", viewers, s.readers, watched_median);
  std::printf("watched / alone: %.2f x\n", watched_median / alone_median);
  // readers is fixed at 40, so lines_seen is not empty here.
  const auto [fewest, most] = std::minmax_element(last.lines_seen.begin(), last.lines_seen.end());
  std::printf("script lines received per reading viewer (last round): min %zu, max %zu of %d\n", *fewest, *most,
              s.lines);
  std::printf("resident memory: %ld KiB at start, peak %ld KiB during the last watched run\n", rss_start,
              last.rss_peak_kib);
  std::printf("resident memory after all rounds: %ld KiB\n", RSSKiB("VmRSS:"));
  std::filesystem::remove_all(dir);
  return 0;
}
