// The real installer binary, started for a black-box test: its command line, extra
// environment entries, and its standard error collected while it runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/subprocess.h"

namespace brenlo::blackbox {

// A fresh folder below /tmp, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A loopback port that was free a moment ago.
std::uint16_t FreePort();

// Waits until the loopback port accepts connections (bounded: ten seconds).
bool Listening(std::uint16_t port);

// The binary with "--no-detach" and the arguments, running until the test ends it.
// `env` entries come before this process's own environment.
class InstallerProcess {
 public:
  InstallerProcess(const std::string& binary, std::vector<std::string> argv, std::vector<std::string> env);
  ~InstallerProcess() { Stop(); }
  InstallerProcess(const InstallerProcess&) = delete;
  InstallerProcess& operator=(const InstallerProcess&) = delete;

  // Ends the process (if it still runs) and returns how it ended.
  Status Stop();
  // Waits for the process to end by itself.
  Status Wait();
  std::string Stderr();
  // Why the process could not be started; "" when it was.
  const std::string& error() const { return error_; }
  pid_t pid() const { return child_.pid(); }

 private:
  Status Reap(bool terminate);

  Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::string stderr_;
  std::string error_;
  bool stopped_ = false;
  Status wait_status_;
};

}  // namespace brenlo::blackbox
