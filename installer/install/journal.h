// The install journal: a file on disk that keeps every line of every install run,
// with secrets masked, plus the console echo of those lines.
#pragma once

#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "wizard/runtime_records.h"

namespace brenlo::install {

inline constexpr std::string_view kDefaultJournalPath = "/var/log/brenlo-installer.log";
// An existing journal larger than this is moved aside to "<path>.1" when opened.
inline constexpr long long kJournalRotateAbove = 8 * 1024 * 1024 - 1;

struct JournalOptions {
  std::string path;  // empty: console only
  bool verbose = false;  // echo raw script output to the console as well
  std::ostream* out = &std::cout;  // console
  std::ostream* err = &std::cerr;  // error console and opening warnings
};

class Journal {
 public:
  // Opens (creating or rotating) the file and writes the run's opening line. Never
  // fails: a folder or file that cannot be used leaves a console-only journal and
  // one warning on the error console.
  explicit Journal(JournalOptions options);
  Journal(const std::string& path, bool verbose) : Journal(JournalOptions{path, verbose}) {}
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Texts masked as "***" from now on; texts of 5 bytes or fewer after trimming are
  // ignored, and so is a text registered before. Masks apply in registration order;
  // a line that is exactly one of the texts is not written at all. A text of several
  // lines also masks each of its lines (a key printed line by line).
  void Redact(const std::vector<std::string>& texts);

  // A runner message: always echoed to the console.
  void Step(const wizard::LogMessage& message);
  // A chunk of script output: echoed only when verbose. A chunk that ends inside a
  // line (`ends_line` false) may end inside a secret, so its last bytes are held
  // back until the next chunk, a runner message or Close, and masked together with
  // what follows them.
  void Raw(const wizard::LogMessage& message, bool ends_line = true);

  // Closes the file and returns the close error; afterwards only the console is written.
  Status Close();

  bool has_file() const;

 private:
  void open(const std::string& path);
  void write(const wizard::LogMessage& message, bool echo);
  void writeLocked(const wizard::LogMessage& message, bool echo);
  void flushHeldLocked();
  size_t safeCutLocked(std::string_view text, size_t cut) const;
  std::string redactLocked(std::string text) const;
  bool isSecretLocked(std::string_view text) const;

  mutable std::mutex mutex_;
  int fd_ = -1;
  std::ostream* out_;
  std::ostream* err_;
  bool verbose_;
  std::vector<std::string> secrets_;
  size_t longest_secret_ = 0;
  // Script output held back because it may be the start of a secret.
  wizard::LogMessage held_;
};

// The journal's file lines for one message: "HH:MM:SS [step      ] text" per line
// of the text ("-" for an empty step). Exposed for the format's tests.
std::string FormatJournalLines(std::string_view clock, std::string_view step, std::string_view text);

}  // namespace brenlo::install
