// Shared pieces of the answers-file tests: a state with something in every kind of
// member, a temporary folder, and the independent python implementation.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/subprocess.h"
#include "wizard/defaults.h"
#include "wizard/json_codec.h"
#include "wizard/state.h"

namespace brenlo::answers::testing {

// A fixed byte stream, so two sample states are equal.
inline Status CountingRandom(std::span<unsigned char> out) {
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 37 + 11);
  return Status::Ok();
}

// Defaults plus answers, secrets, runtime fields and texts that need escaping.
inline wizard::StateData SampleState() {
  wizard::StateData s = wizard::FreshStateData(CountingRandom);
  s.current_step = "vpn";
  s.completed_steps = {"profile", "main_identity"};
  s.system.hostname = "edge-1";
  s.users = {wizard::OSUser{"admin", "S3cret<&>\"é", "/bin/bash", true, "ssh-ed25519 AAAA", true}};
  s.wireguard.private_key = "cHJpdmF0ZS1rZXk=";
  s.main.tls.dns_creds = {{"CF_Token", "tok"}};
  s.installing = true;
  s.done = true;
  s.error = "boom";
  s.log_buf = {wizard::LogMessage{"info", "line", "system"}};
  s.step_failures = {wizard::StepOutcome{"dns", "DNS", false, "failed", "repair dns", 0}};
  s.report.emplace();
  s.report->system.hostname = "edge-1";
  s.installer_port = 8088;
  return s;
}

inline std::unique_ptr<wizard::State> SampleStateObject() {
  return std::make_unique<wizard::State>(SampleState());
}

// The state JSON with the members an answers file does not carry taken out.
inline const char* const kNotExported[] = {"current_step", "completed_steps", "installing", "done",
                                           "error",        "log_buf",         "report",     "installer_port"};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "answers-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Runs the python cross-check tool with `action` on `input`; the output file's bytes.
inline Result<std::string> RunPython(const std::string& action, const std::string& input,
                                     const std::string& password) {
  TempDir dir;
  const auto in = dir.path() / "in", out = dir.path() / "out";
  WriteFile(in, input);
  const auto script = std::filesystem::path(__FILE__).parent_path() / "answers_crypto.py";
  SpawnOptions options;
  options.out = Stream::kInherit;
  options.err = Stream::kInherit;
  auto child = Spawn({"python3", script.string(), action, in.string(), password, out.string()}, options);
  if (!child) return child.AsError();
  if (Status waited = child->Wait(); !waited.ok()) return Wrap("python", waited.AsError());
  return ReadFile(out);
}

}  // namespace brenlo::answers::testing
