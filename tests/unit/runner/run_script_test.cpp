// Step operations render and run their scripts through the runner.
#include <gtest/gtest.h>

#include "runner_fixture.h"

namespace brenlo::install::testing {
namespace {

using wizard::Json;
using wizard::LogMessage;

// `Options()` sets `render_only`, so the script is only rendered into `rendered_scripts` under its
// name. `| sh` wraps the value in single quotes, so "a b; rm -rf /" becomes one quoted word. A
// null broadcaster and journal are accepted here.
TEST(RunnerScript, RenderOnlyKeepsTheScriptByName) {
  RunFixture f;
  std::map<std::string, std::string> rendered;
  RunnerOptions options = f.Options();
  options.rendered_scripts = &rendered;
  Runner runner(f.capture.state, nullptr, nullptr, options);
  const Status result = runner.runScript("demo", "echo {{.name | sh}}\n", Json{{"name", "a b; rm -rf /"}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(rendered["demo"], "echo 'a b; rm -rf /'\n");
}

// The two-argument `runScript` looks the script up by name in `options.templates`. A name not in
// the tree fails with a "template parse" error that names it.
TEST(RunnerScript, NamedTemplateComesFromTheTemplateTree) {
  RunFixture f;
  std::map<std::string, std::string> rendered;
  const FileTree templates(std::map<std::string, std::string_view>{{"hello", "#!/bin/bash\necho {{.who | sh}}\n"}});
  RunnerOptions options = f.Options();
  options.rendered_scripts = &rendered;
  options.templates = &templates;
  Runner runner(f.capture.state, nullptr, nullptr, options);
  ASSERT_TRUE(runner.runScript("hello", Json{{"who", "x"}}).ok());
  EXPECT_EQ(rendered["hello"], "#!/bin/bash\necho 'x'\n");
  EXPECT_EQ(runner.runScript("missing", Json::object()).error(), "template parse: no template named missing");
}

// Each case is checked only by the prefix of its error: an unclosed `if` fails in parsing, a field
// absent from the data (`nope`, while only `x` is given) fails in rendering, and a nonzero exit
// reports its status.
TEST(RunnerScript, Errors) {
  struct Case {
    std::string name;
    std::string text;
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {"unparsable", "{{if .x}}\n", "template parse: "},
      {"unknown field", "echo {{.nope | sh}}\n", "template render: "},
      {"failing script", "exit 7\n", "exit status 7"},
  };
  for (const auto& c : cases) {
    RunFixture f;
    RunnerOptions options = f.Options();
    // Turning off `render_only` and giving a temp dir makes the runner actually execute the
    // script, which the exit-status case needs.
    options.render_only = false;
    options.temp_dir = f.capture.dir.path();
    Runner runner(f.capture.state, nullptr, nullptr, options);
    const Status result = runner.runScript("demo", c.text, Json{{"x", 1}});
    EXPECT_FALSE(result.ok()) << c.name;
    // `rfind(prefix, 0)` can only return 0 when the error starts with the prefix; any other result
    // means the prefix is missing or appears later.
    EXPECT_EQ(result.error().rfind(c.want_prefix, 0), 0u) << c.name << ": " << result.error();
  }
}

// In a real run each output line becomes one "info" line tagged with the script's name, so one
// `echo` yields exactly one log line.
TEST(RunnerScript, OutputBecomesLogLinesOfTheScript) {
  RunFixture f;
  RunnerOptions options = f.Options();
  options.render_only = false;
  options.temp_dir = f.capture.dir.path();
  Runner runner(f.capture.state, &f.capture.broadcaster, &f.capture.journal, options);
  ASSERT_TRUE(runner.runScript("demo", "echo {{.word | sh}}\n", Json{{"word", "hello"}}).ok());
  const auto log = f.capture.state.Snapshot().log_buf;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (LogMessage{"info", "hello", "demo"}));
}

// A secret that a step put into the state just before its script runs is masked in
// the journal, also when the pipe is read in the middle of it (a 32 KiB chunk ends
// inside the password here).
TEST(RunnerScript, SecretsOfTheStateAreMaskedInTheJournal) {
  RunFixture f;
  const std::string password = "Gen3rated-Pass-9f2c";
  // The password is placed in the state's users before the script runs; that is where the masking
  // takes the secret from.
  f.Select([&](wizard::StateData& s) { s.users = wizard::List<wizard::OSUser>{wizard::OSUser{.username = "ops", .password = password}}; });
  RunnerOptions options = f.Options();
  options.render_only = false;
  options.temp_dir = f.capture.dir.path();
  Runner runner(f.capture.state, &f.capture.broadcaster, &f.capture.journal, options);
  // The first `printf` writes kScriptChunkSize - 7 spaces with no newline, so the output crosses
  // the chunk boundary on the same line that carries the password.
  const std::string script = "printf '%*s' " + std::to_string(kScriptChunkSize - 7) + " ''\n"
                             "printf 'user ops password %s\\n' {{.pw | sh}}\n";
  ASSERT_TRUE(runner.runScript("users", script, Json{{"pw", password}}).ok());
  // The journal is closed before `j.log` is read, so the test checks what reached the file.
  ASSERT_TRUE(f.capture.journal.Close().ok());
  const std::string journal = ReadFile(f.capture.dir / "j.log");
  // Both the first and the last 8 characters are searched for, so neither piece of a password
  // split across two reads may escape masking.
  EXPECT_EQ(journal.find(password.substr(0, 8)), std::string::npos) << "password reached the journal";
  EXPECT_EQ(journal.find(password.substr(password.size() - 8)), std::string::npos);
  EXPECT_NE(journal.find("user ops password ***"), std::string::npos);
}

}  // namespace
}  // namespace brenlo::install::testing
