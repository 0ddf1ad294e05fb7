#include "install/log_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace brenlo::install {
namespace {

using Destinations = testing::LogCapture;

TEST(ScriptWriter, OneWriteOfTwoLinesIsOneMessageAndTwoJournalLines) {
  Destinations d;
  ScriptWriter writer(d.targets(), "dns");
  writer.Write("a\nb\n");
  const wizard::LogMessage want{"info", "a\nb", "dns"};
  EXPECT_EQ(d.Viewed(), std::vector{want});
  EXPECT_EQ(d.state.Snapshot().log_buf, std::vector{want});
  EXPECT_EQ(d.JournalLines(), (std::vector<std::string>{"[dns       ] a", "[dns       ] b"}));
  EXPECT_EQ(d.out.str(), "");  // not verbose
}

TEST(ScriptWriter, ChunkOfOnlyLineEndsIsAnEmptyMessageAndNoJournalLine) {
  Destinations d(true);
  ScriptWriter writer(d.targets(), "dns");
  writer.Write("\n\r\n\n");
  const wizard::LogMessage want{"info", "", "dns"};
  EXPECT_EQ(d.Viewed(), std::vector{want});
  EXPECT_EQ(d.state.Snapshot().log_buf, std::vector{want});
  EXPECT_TRUE(d.JournalLines().empty());
  EXPECT_EQ(d.out.str(), "");
}

TEST(ScriptWriter, PartialLineKeepsInnerLineEndsAndVerboseEchoes) {
  Destinations d(true);
  ScriptWriter writer(d.targets(), "x");
  writer.Write("a\n\nb");
  EXPECT_EQ(d.Viewed().at(0).text, "a\n\nb");
  EXPECT_EQ(d.JournalLines(), (std::vector<std::string>{"[x         ] a", "[x         ] ", "[x         ] b"}));
  EXPECT_EQ(d.out.str(), "a\n\nb\n");
}

TEST(Log, RunnerMessagesReachAllThreeAndAlwaysEcho) {
  Destinations d;
  Logf(d.targets(), "error", "users", "✗ Ошибка: %s (%d)", "boom", 7);
  Log(d.targets(), "step", "start", "━━━ Начало установки ━━━");
  const std::vector<wizard::LogMessage> want{{"error", "✗ Ошибка: boom (7)", "users"},
                                             {"step", "━━━ Начало установки ━━━", "start"}};
  EXPECT_EQ(d.Viewed(), want);
  EXPECT_EQ(d.state.Snapshot().log_buf, want);
  EXPECT_EQ(d.JournalLines(),
            (std::vector<std::string>{"[users     ] ✗ Ошибка: boom (7)", "[start     ] ━━━ Начало установки ━━━"}));
  EXPECT_EQ(d.err.str(), "✗ Ошибка: boom (7)\n");
  EXPECT_EQ(d.out.str(), "━━━ Начало установки ━━━\n");
}

TEST(Log, RedactionOnlyAffectsTheJournal) {
  Destinations d(true);
  d.journal.Redact({"s3cr3t-pass"});
  ScriptWriter(d.targets(), "auth").Write("password=s3cr3t-pass\n");
  EXPECT_EQ(d.Viewed().at(0).text, "password=s3cr3t-pass");
  EXPECT_EQ(d.state.Snapshot().log_buf.at(0).text, "password=s3cr3t-pass");
  EXPECT_EQ(d.JournalLines(), std::vector<std::string>{"[auth      ] password=***"});
  EXPECT_EQ(d.out.str(), "password=***\n");
}

TEST(Log, AbsentDestinationsAreSkipped) {
  wizard::State state;
  Log(LogTargets{nullptr, &state, nullptr}, "info", "", "only state");
  ScriptWriter(LogTargets{}, "x").Write("nowhere\n");
  ASSERT_EQ(state.Snapshot().log_buf.size(), 1u);
  EXPECT_EQ(state.Snapshot().log_buf[0].text, "only state");
}

// A viewer that starts while lines are being logged gets each line exactly once: the
// ones before it in its replay, the later ones through its queue, with nothing lost
// or repeated at the seam. Viewers start back to back while a writer logs, so many
// start right between two lines.
TEST(FollowLog, ViewerStartingMidRunSeesEveryLineOnce) {
  // Fewer lines than a viewer's queue holds, so none can be dropped for a slow reader.
  constexpr int kLines = 250;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    wizard::State state;
    Broadcaster broadcaster;
    const LogTargets targets{&broadcaster, &state, nullptr};
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; i < kLines; ++i) Log(targets, "info", "t", std::to_string(i));
      done = true;
    });
    std::vector<LogFollow> followers;
    while (!done && followers.size() < 400) followers.push_back(FollowLog(state, broadcaster));
    writer.join();
    for (size_t f = 0; f < followers.size(); ++f) {
      std::vector<std::string> seen;
      for (const wizard::LogMessage& line : followers[f].replay) seen.push_back(line.text);
      while (std::optional<SubscriberQueue::Message> message = followers[f].queue->TryPop()) {
        seen.push_back((*message)->text);
      }
      ASSERT_EQ(static_cast<int>(seen.size()), kLines) << "viewer " << f << " replayed " << followers[f].replay.size();
      for (int i = 0; i < kLines; ++i) ASSERT_EQ(seen[i], std::to_string(i)) << "viewer " << f << " at " << i;
    }
  }
}

}  // namespace
}  // namespace brenlo::install
