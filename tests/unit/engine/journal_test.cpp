#include "install/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "test_util.h"

namespace brenlo::install {
namespace {

using testing::FileMode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::regex kOpening("^\n═══ установка запущена \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d) ═══\n");

struct Consoles {
  std::ostringstream out, err;
  JournalOptions Options(std::string path, bool verbose) { return {std::move(path), verbose, &out, &err}; }
};

// The file's content after the opening line.
std::string Body(const std::string& path) {
  const std::string text = ReadFile(path);
  std::smatch match;
  if (!std::regex_search(text, match, kOpening)) return "<no opening line>";
  return match.suffix().str();
}

TEST(JournalFormat, LinesAreTimeStepAndText) {
  struct Case {
    std::string step, text, want;
  } cases[] = {
      {"wireguard", "done", "T [wireguard ] done\n"},
      {"", "x", "T [-         ] x\n"},
      {"admin_services", "x", "T [admin_services] x\n"},
      {"s", "a\nb", "T [s         ] a\nT [s         ] b\n"},
      {"s", "a\n", "T [s         ] a\nT [s         ] \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatJournalLines("T", c.step, c.text), c.want) << c.step << "/" << c.text;
}

TEST(Journal, OpeningLineThenOneFileLinePerTextLine) {
  TempDir dir;
  Consoles consoles;
  const std::string path = dir / "sub/dir/install.log";
  {
    Journal journal(consoles.Options(path, false));
    EXPECT_TRUE(journal.has_file());
    journal.Step({"step", "▶ Пользователи", "users"});
    journal.Raw({"info", "a\nb", "users"});
    EXPECT_TRUE(journal.Close());
  }
  EXPECT_EQ(FileMode(path), 0600u);
  EXPECT_EQ(FileMode(dir / "sub/dir"), 0755u);
  const std::regex body(
      "\\d\\d:\\d\\d:\\d\\d \\[users     \\] ▶ Пользователи\n"
      "\\d\\d:\\d\\d:\\d\\d \\[users     \\] a\n"
      "\\d\\d:\\d\\d:\\d\\d \\[users     \\] b\n");
  EXPECT_TRUE(std::regex_match(Body(path), body)) << ReadFile(path);
}

TEST(Journal, RunsAppendWithTheirOwnOpeningLine) {
  TempDir dir;
  Consoles consoles;
  const std::string path = dir / "install.log";
  for (int run = 0; run < 2; ++run) {
    Journal journal(consoles.Options(path, false));
    journal.Step({"info", "run " + std::to_string(run), ""});
  }
  const std::string text = ReadFile(path);
  const std::regex opening("установка запущена");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), opening), std::sregex_iterator()), 2);
  EXPECT_LT(text.find("run 0"), text.find("run 1"));
}

TEST(Journal, RotatesOnlyFilesAboveTheLimit) {
  struct Case {
    long long size;
    bool rotated;
  } cases[] = {{kJournalRotateAbove, false}, {kJournalRotateAbove + 1, true}, {9LL << 20, true}};
  for (const auto& c : cases) {
    TempDir dir;
    Consoles consoles;
    const std::string path = dir / "install.log";
    WriteFile(path + ".1", "older generation");
    WriteFile(path, std::string(static_cast<size_t>(c.size), 'x'));
    { Journal journal(consoles.Options(path, false)); }
    const auto size = std::filesystem::file_size(path);
    if (c.rotated) {
      EXPECT_EQ(std::filesystem::file_size(path + ".1"), static_cast<uintmax_t>(c.size));
      EXPECT_TRUE(std::regex_search(ReadFile(path), kOpening));
      EXPECT_LT(size, 200u);
    } else {
      EXPECT_EQ(ReadFile(path + ".1"), "older generation");
      EXPECT_GT(size, static_cast<uintmax_t>(c.size));
    }
  }
}

TEST(Journal, RedactsSecretsLongerThanFiveBytes) {
  struct Case {
    std::vector<std::string> secrets;
    std::string text, want_body_text;
  } cases[] = {
      {{"12345"}, "pw 12345", "pw 12345"},
      {{"123456"}, "pw 123456 and 123456", "pw *** and ***"},
      {{"  abcde  "}, "[  abcde  ]", "[  abcde  ]"},  // five bytes after trimming
      {{" abcdef "}, "[ abcdef ]", "[***]"},          // registered untrimmed
      {{"secret-long", "secret"}, "secret-long secret", "*** ***"},
      {{"secret", "secret-long"}, "pw=secret-long", "pw=***-long"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Consoles consoles;
    const std::string path = dir / "install.log";
    {
      Journal journal(consoles.Options(path, false));
      journal.Redact(c.secrets);
      journal.Step({"info", c.text, "s"});
    }
    const std::string body = Body(path);
    ASSERT_NE(body.find("] "), std::string::npos) << c.text;
    EXPECT_EQ(body.substr(body.find("] ") + 2), c.want_body_text + "\n") << c.text;
    EXPECT_EQ(consoles.out.str(), c.want_body_text + "\n");
  }
}

TEST(Journal, LineThatIsOnlyASecretIsWrittenNowhere) {
  TempDir dir;
  Consoles consoles;
  const std::string path = dir / "install.log";
  {
    Journal journal(consoles.Options(path, true));
    journal.Redact({"hunter22"});
    journal.Step({"error", "hunter22", "s"});
    journal.Raw({"info", "hunter22", "s"});
  }
  EXPECT_EQ(Body(path), "");
  EXPECT_EQ(consoles.out.str(), "");
  EXPECT_EQ(consoles.err.str(), "");
}

// Script output arrives in chunks cut wherever the pipe was read: a secret cut in two
// must still be masked whole, at every cut.
TEST(Journal, SecretCutBetweenTwoChunksIsMaskedWhole) {
  const std::string secret = "S3cr3t-Pa55word";
  const std::string text = "login ok, password " + secret + " stored";
  for (size_t cut = 1; cut < text.size(); ++cut) {
    TempDir dir;
    Consoles consoles;
    const std::string path = dir / "install.log";
    {
      Journal journal(consoles.Options(path, false));
      journal.Redact({secret, "another-secret-text"});
      journal.Raw({"info", text.substr(0, cut), "users"}, false);
      journal.Raw({"info", text.substr(cut), "users"}, true);
    }
    std::string joined;  // the file's texts without their time and step columns
    std::istringstream lines(Body(path));
    for (std::string line; std::getline(lines, line);) joined += line.substr(line.find("] ") + 2);
    EXPECT_EQ(joined, "login ok, password *** stored") << "cut at " << cut;
  }
}

// What is held back is written by the next runner message or by Close, never lost.
TEST(Journal, HeldBackOutputIsWrittenLater) {
  TempDir dir;
  Consoles consoles;
  const std::string path = dir / "install.log";
  {
    Journal journal(consoles.Options(path, false));
    journal.Redact({"long-secret-value"});
    journal.Raw({"info", "progress 50% long-sec", "users"}, false);
    journal.Step({"success", "✓ done", "users"});
    journal.Raw({"info", "tail without line end: long-s", "users"}, false);
  }
  // The last longest-secret-minus-one bytes of a chunk wait for what follows them.
  std::vector<std::string> texts;
  std::istringstream lines(Body(path));
  for (std::string line; std::getline(lines, line);) texts.push_back(line.substr(line.find("] ") + 2));
  EXPECT_EQ(texts, (std::vector<std::string>{"progr", "ess 50% long-sec", "✓ done", "tail without ", "line end: long-s"}));
}

// A key is registered whole; printed line by line, each of its lines is masked too.
TEST(Journal, EachLineOfAMultiLineSecretIsMasked) {
  TempDir dir;
  Consoles consoles;
  const std::string path = dir / "install.log";
  {
    Journal journal(consoles.Options(path, false));
    journal.Redact({"-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEG\nCCqGSM49AwEHBG0wawIBAQQg\n-----END PRIVATE KEY-----\n"});
    journal.Raw({"info", "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEG\nCCqGSM49AwEHBG0wawIBAQQg", "x"});
  }
  const std::string body = Body(path);
  EXPECT_EQ(body.find("MIGHAgEAMBMGByqGSM49AgEG"), std::string::npos) << body;
  EXPECT_EQ(body.find("CCqGSM49AwEHBG0wawIBAQQg"), std::string::npos) << body;
  EXPECT_NE(body.find("BEGIN PRIVATE KEY"), std::string::npos) << "the armour is no secret";
}

TEST(Journal, ConsoleEchoFollowsVerboseAndLevel) {
  struct Case {
    bool verbose;
    bool raw;
    std::string level;
    std::string want_out, want_err;
  } cases[] = {
      {false, false, "step", "m\n", ""},  {false, false, "error", "", "m\n"}, {false, true, "info", "", ""},
      {false, true, "error", "", ""},     {true, true, "info", "m\n", ""},    {true, true, "error", "", "m\n"},
      {true, false, "warn", "m\n", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Consoles consoles;
    const std::string path = dir / "install.log";
    {
      Journal journal(consoles.Options(path, c.verbose));
      wizard::LogMessage m{c.level, "m", "s"};
      c.raw ? journal.Raw(m) : journal.Step(m);
    }
    EXPECT_EQ(consoles.out.str(), c.want_out) << c.verbose << c.raw << c.level;
    EXPECT_EQ(consoles.err.str(), c.want_err) << c.verbose << c.raw << c.level;
    EXPECT_NE(Body(path).find("] m\n"), std::string::npos);  // the file gets it either way
  }
}

TEST(Journal, UnusableFolderOrFileFallsBackToConsole) {
  TempDir dir;
  WriteFile(dir / "plain-file", "");
  std::filesystem::create_directory(dir / "a-folder");
  struct Case {
    std::string path, warning;
  } cases[] = {
      {dir / "plain-file/sub/install.log", "предупреждение: каталог для журнала недоступен ("},
      {dir / "a-folder", "предупреждение: журнал " + (dir / "a-folder") + " недоступен ("},
  };
  for (const auto& c : cases) {
    Consoles consoles;
    Journal journal(consoles.Options(c.path, false));
    EXPECT_FALSE(journal.has_file());
    EXPECT_EQ(consoles.err.str().rfind(c.warning, 0), 0u) << consoles.err.str();
    EXPECT_NE(consoles.err.str().find("); журнал только в консоли\n"), std::string::npos);
    journal.Step({"info", "still shown", ""});
    EXPECT_EQ(consoles.out.str(), "still shown\n");
  }
}

TEST(Journal, AfterCloseOnlyTheConsoleIsWritten) {
  TempDir dir;
  Consoles consoles;
  const std::string path = dir / "install.log";
  Journal journal(consoles.Options(path, false));
  journal.Step({"info", "before", ""});
  EXPECT_TRUE(journal.Close());
  journal.Step({"info", "after", ""});
  EXPECT_NE(ReadFile(path).find("before"), std::string::npos);
  EXPECT_EQ(ReadFile(path).find("after"), std::string::npos);
  EXPECT_EQ(consoles.out.str(), "before\nafter\n");
  EXPECT_TRUE(journal.Close());
}

TEST(Journal, EmptyPathIsConsoleOnlyWithoutWarning) {
  Consoles consoles;
  Journal journal(consoles.Options("", false));
  EXPECT_FALSE(journal.has_file());
  journal.Step({"info", "x", ""});
  EXPECT_EQ(consoles.out.str(), "x\n");
  EXPECT_EQ(consoles.err.str(), "");
}

}  // namespace
}  // namespace brenlo::install
