// The wizard's web server: owns the one wizard state and the login sessions, and
// serves the front end, the JSON API and the install log WebSocket over HTTPS (with
// the installer's own CA) or plain HTTP.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "common/result.h"
#include "server/config.h"
#include "wizard/state.h"

namespace brenlo::server {

struct Core;

class Server {
 public:
  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Sets up TLS (unless NoTLS), listens and serves until Shutdown or a failure;
  // returns what ended serving: "tls: ...", the listener's error, or "server closed".
  Status Run();

  // Ends serving: Run stops accepting, lets running handlers finish and returns.
  // Safe from any thread, before, during or after Run.
  void Shutdown();

  // Blocks until Run listens (the bound port) or has failed before that (its error).
  Result<std::uint16_t> WaitListening();

  // The current wizard state object (an import replaces it as a whole).
  std::shared_ptr<wizard::State> state();
  const Config& config() const;

 private:
  void SetListening(Result<std::uint16_t> outcome);

  std::unique_ptr<Core> core_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_requested_ = false;
  bool started_ = false;
  std::optional<Result<std::uint16_t>> listening_;
};

// Creates the server object: a fresh wizard state, no sessions. Opens nothing.
Result<std::unique_ptr<Server>> New(Config config);

}  // namespace brenlo::server
