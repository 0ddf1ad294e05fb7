/*
 * Checks the command-line parser: its defaults, the flag spellings it accepts, which argument
 * positions it marks as carrying a password, its error messages, and help. ParseOutcome holds
 * either parsed options, or a message with an exit status: 2 for a parse error and 0 for help. The
 * tests read the options only after asserting they are present. The second argument of
 * ParseOptions is the program name, which help prints exactly as given.
 */
#include <gtest/gtest.h>

#include "cli/options.h"

namespace brenlo::cli {
namespace {

// No arguments: listen on all addresses at port 8088, login admin, an empty password, the default
// log path, and every switch off.
TEST(Options, Defaults) {
  const ParseOutcome parsed = ParseOptions({}, "inst");
  ASSERT_TRUE(parsed.options);
  const Options& o = *parsed.options;
  EXPECT_EQ(o.ip, "0.0.0.0");
  EXPECT_EQ(o.port, 8088);
  EXPECT_EQ(o.login, "admin");
  EXPECT_EQ(o.password, "");
  EXPECT_EQ(o.log_file, "/var/log/brenlo-installer.log");
  EXPECT_FALSE(o.no_tls || o.verbose || o.no_detach);
}

// Each case parses its own arguments and runs its own check; a failed parse prints the arguments
// and the message.
TEST(Options, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const Options&)> check;
  };
  const std::vector<Case> cases = {
      {{"--port", "9000"}, [](const Options& o) { EXPECT_EQ(o.port, 9000); }},
      {{"-port=9001"}, [](const Options& o) { EXPECT_EQ(o.port, 9001); }},
      {{"--ip=10.0.0.5", "-login", "root"},
       [](const Options& o) {
         EXPECT_EQ(o.ip, "10.0.0.5");
         EXPECT_EQ(o.login, "root");
       }},
      {{"--no-tls", "-verbose", "--no-detach=true"},
       [](const Options& o) { EXPECT_TRUE(o.no_tls && o.verbose && o.no_detach); }},
      {{"--no-tls=false", "-verbose=0"}, [](const Options& o) { EXPECT_FALSE(o.no_tls || o.verbose); }},
      // A value may itself start with a dash when it is the next argument.
      {{"--password", "-secret-"}, [](const Options& o) { EXPECT_EQ(o.password, "-secret-"); }},
      {{"--log-file="}, [](const Options& o) { EXPECT_EQ(o.log_file, ""); }},
      // Parsing stops at the first non-option: "component" after an option is just that.
      {{"--no-tls", "component", "--port", "1"},
       [](const Options& o) {
         // The port keeps its default because "--port 1" came after the first non-option and
         // landed in rest.
         EXPECT_EQ(o.port, 8088);
         EXPECT_EQ(o.rest, (std::vector<std::string>{"component", "--port", "1"}));
       }},
      // A bare boolean does not take the next argument.
      {{"--no-tls", "false"},
       [](const Options& o) {
         // "false" is not read as the switch's value; it ends parsing and goes to rest.
         EXPECT_TRUE(o.no_tls);
         EXPECT_EQ(o.rest, (std::vector<std::string>{"false"}));
       }},
      {{"--", "--port", "1"}, [](const Options& o) { EXPECT_EQ(o.port, 8088); }},
      {{"--answers", "a.brenlocfg", "--answers-password", "pw", "--components", "wg_admin,firewall"},
       [](const Options& o) {
         EXPECT_EQ(o.answers, "a.brenlocfg");
         EXPECT_EQ(o.answers_password, "pw");
         EXPECT_EQ(o.components, "wg_admin,firewall");
       }},
  };
  for (const auto& c : cases) {
    const ParseOutcome parsed = ParseOptions(c.args, "inst");
    ASSERT_TRUE(parsed.options) << testing::PrintToString(c.args) << parsed.message;
    c.check(*parsed.options);
  }
}

// secret_args holds zero-based positions: 2 and 3 for "--password pw", 4 for "-password=pw2", and
// 5 and 6 for "--answers-password -apw". Positions 0, 1 and 7 carry no secret. The later password,
// pw2, wins, and "-apw" is taken as a value despite its dash.
TEST(Options, RemembersWhichArgumentsCarriedAPassword) {
  const std::vector<std::string> args = {"--port", "9000", "--password", "pw", "-password=pw2",
                                         "--answers-password", "-apw", "--no-tls"};
  const ParseOutcome parsed = ParseOptions(args, "inst");
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->password, "pw2");
  EXPECT_EQ(parsed.options->answers_password, "-apw");
  EXPECT_EQ(parsed.options->secret_args, (std::set<size_t>{2, 3, 4, 5, 6}));
}

// Every error gives no options, status 2, and a message whose first line names the problem,
// followed by the usage text and the flag list; "-pass" is not taken as a short form of
// "-password".
TEST(Options, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-pass", "x"}, "flag provided but not defined: -pass"},
      {{"--port"}, "flag needs an argument: -port"},
      {{"--port", "eighty"}, "invalid value \"eighty\" for flag -port: parse error"},
      {{"--port=1.5"}, "invalid value \"1.5\" for flag -port: parse error"},
      {{"--no-tls=maybe"}, "invalid boolean value \"maybe\" for -no-tls: parse error"},
  };
  for (const auto& c : cases) {
    const ParseOutcome parsed = ParseOptions(c.args, "inst");
    ASSERT_FALSE(parsed.options) << c.first_line;
    EXPECT_EQ(parsed.exit_status, 2);
    // Only the text up to the first newline is compared; with no newline, find gives npos and the
    // whole message is used.
    EXPECT_EQ(parsed.message.substr(0, parsed.message.find('\n')), c.first_line);
    EXPECT_NE(parsed.message.find("Usage:"), std::string::npos);
    // The flag list shows each flag with its value type, such as "-port int".
    EXPECT_NE(parsed.message.find("  -port int\n"), std::string::npos);
  }
}

// All three spellings give status 0 and no options. rfind(..., 0) == 0 checks that the message
// starts with the title and a usage line holding the full program path as given.
TEST(Options, HelpIsUsageWithStatusZero) {
  for (const char* help : {"-h", "--help", "-help"}) {
    const ParseOutcome parsed = ParseOptions({help}, "/usr/local/bin/inst");
    ASSERT_FALSE(parsed.options);
    EXPECT_EQ(parsed.exit_status, 0);
    EXPECT_EQ(parsed.message.rfind("Brenlo Installer\n\nUsage:\n  /usr/local/bin/inst [--ip <ip>]", 0), 0u);
    EXPECT_NE(parsed.message.find("  /usr/local/bin/inst --answers <file.brenlocfg> [--answers-password <pw>]\n"),
              std::string::npos);
    EXPECT_NE(parsed.message.find("Ход установки пишется в консоль и в /var/log/brenlo-installer.log "
                                  "(см. --log-file, --verbose).\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace brenlo::cli
