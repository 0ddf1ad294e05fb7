// Records that the installer writes into the state while and after it installs: log
// lines, failed steps and the final report.
#pragma once

#include <cstdint>
#include <string>

#include "wizard/json_codec.h"

namespace brenlo::wizard {

// One log line, used in the state's log, on the WebSocket and in the status answer.
struct LogMessage {
  std::string level;  // "step", "info", "success", "warn" or "error"
  std::string text;   // may hold line ends: script output arrives in chunks
  std::string step;   // step id, "start"/"done" for the opening and closing lines

  static constexpr auto JsonFields() {
    using R = LogMessage;
    return std::tuple{Field("level", &R::level), Field("text", &R::text),
                      Field("step", &R::step, kOmitEmpty)};
  }
  bool operator==(const LogMessage&) const = default;
};

// One failed install step, as kept in the progress file and in the state.
struct StepOutcome {
  std::string id;
  std::string label;
  bool critical = false;
  std::string error;
  std::string repair;
  std::int64_t at = 0;  // seconds since the epoch; 0 in a run's in-memory list

  static constexpr auto JsonFields() {
    using R = StepOutcome;
    return std::tuple{Field("id", &R::id),
                      Field("label", &R::label),
                      Field("critical", &R::critical),
                      Field("error", &R::error, kOmitEmpty),
                      Field("repair", &R::repair, kOmitEmpty),
                      Field("at", &R::at)};
  }
};

struct ReportSystem {
  std::string hostname;
  std::string ip;
  std::string domain;
  std::string iface;

  static constexpr auto JsonFields() {
    using R = ReportSystem;
    return std::tuple{Field("hostname", &R::hostname), Field("ip", &R::ip),
                      Field("domain", &R::domain), Field("iface", &R::iface)};
  }
};

struct ReportUser {
  std::string username;
  std::string password;
  bool sudoer = false;

  static constexpr auto JsonFields() {
    using R = ReportUser;
    return std::tuple{Field("username", &R::username), Field("password", &R::password),
                      Field("sudoer", &R::sudoer)};
  }
};

struct ReportService {
  std::string name;
  std::string status;
  std::string notes;

  static constexpr auto JsonFields() {
    using R = ReportService;
    return std::tuple{Field("name", &R::name), Field("status", &R::status), Field("notes", &R::notes)};
  }
};

struct ReportFile {
  std::string path;  // ZIP entry name, or an absolute path on the node
  std::string content;
  std::string label;
  bool qr = false;  // the page and the archive carry the content as a QR code too

  static constexpr auto JsonFields() {
    using R = ReportFile;
    return std::tuple{Field("path", &R::path), Field("content", &R::content), Field("label", &R::label),
                      Field("qr", &R::qr, kOmitEmpty)};
  }
};

struct ReportVersion {
  std::string module;
  std::string version;
  std::string path;

  static constexpr auto JsonFields() {
    using R = ReportVersion;
    return std::tuple{Field("module", &R::module), Field("version", &R::version), Field("path", &R::path)};
  }
};

struct ReportFailure {
  std::string id;
  std::string label;
  std::string error;
  std::string repair;

  static constexpr auto JsonFields() {
    using R = ReportFailure;
    return std::tuple{Field("id", &R::id), Field("label", &R::label), Field("error", &R::error),
                      Field("repair", &R::repair, kOmitEmpty)};
  }
};

// The final report of an installation.
struct Report {
  ReportSystem system;
  List<ReportUser> users;
  List<ReportService> services;
  List<ReportFile> files;
  List<ReportVersion> versions;
  List<ReportFailure> not_installed;

  static constexpr auto JsonFields() {
    using R = Report;
    return std::tuple{Field("system", &R::system),
                      Field("users", &R::users),
                      Field("services", &R::services),
                      Field("files", &R::files),
                      Field("versions", &R::versions, kOmitEmpty),
                      Field("not_installed", &R::not_installed, kOmitEmpty)};
  }
};

}  // namespace brenlo::wizard
