// The command line the program runs with (refusals are checked on the real program in
// serve_mode_test.cc).
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace docextract::app::command_line_testing {
namespace {

CommandLine parse(std::vector<std::string> arguments) {
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  return parse_command_line(pointers);
}

TEST(CommandLineTest, DefaultsAreTheWindowOnPort5000OfEveryInterface) {
  const CommandLine command = parse({});
  EXPECT_EQ(command.action, CommandLine::Action::run);
  EXPECT_FALSE(command.options.serve);
  EXPECT_EQ(command.options.host, "0.0.0.0");
  EXPECT_EQ(command.options.port, 5000);
  EXPECT_TRUE(command.options.base_dir.empty());
}

TEST(CommandLineTest, OptionsTakeTheirValueApartOrAfterAnEqualsSign) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--serve", "--host", "127.0.0.1", "--port", "5001", "--base-dir", "/var/lib/d"},
           {"--host=127.0.0.1", "--base-dir=/var/lib/d", "--port=5001", "--serve"}}) {
    const CommandLine command = parse(arguments);
    ASSERT_EQ(command.action, CommandLine::Action::run) << command.error;
    EXPECT_TRUE(command.options.serve);
    EXPECT_EQ(command.options.host, "127.0.0.1");
    EXPECT_EQ(command.options.port, 5001);
    EXPECT_EQ(command.options.base_dir, "/var/lib/d");
  }
}

TEST(CommandLineTest, ServiceOptionsForDeployment) {
  const CommandLine command =
      parse({"--serve", "--host", "::", "--drain-seconds", "5", "--trusted-proxy", "10.0.0.5",
             "--trusted-proxy=::ffff:10.0.0.6", "--log-format", "json"});
  ASSERT_EQ(command.action, CommandLine::Action::run) << command.error;
  EXPECT_EQ(command.options.host, "::");
  EXPECT_EQ(command.options.drain_seconds, 5);
  EXPECT_EQ(command.options.trusted_proxies, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
  EXPECT_TRUE(command.options.json_log);
  EXPECT_EQ(parse({"--host", "::1"}).options.host, "::1");
  EXPECT_EQ(parse({}).options.drain_seconds, kDefaultDrainSeconds);
  EXPECT_FALSE(parse({}).options.json_log);
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--drain-seconds", "-1"},
                                             {"--drain-seconds", "3601"},
                                             {"--trusted-proxy", "proxy.lan"},
                                             {"--log-format", "xml"},
                                             {"--host", "[::1]"}}) {
    EXPECT_EQ(parse(bad).action, CommandLine::Action::refuse) << bad[0] << " " << bad[1];
  }
}

TEST(CommandLineTest, HelpAndVersionWinOverEverythingAfterThem) {
  EXPECT_EQ(parse({"--help", "--bogus"}).action, CommandLine::Action::help);
  EXPECT_EQ(parse({"-h"}).action, CommandLine::Action::help);
  EXPECT_EQ(parse({"--version"}).action, CommandLine::Action::version);
  EXPECT_EQ(parse({"--bogus", "--help"}).action, CommandLine::Action::refuse);
  EXPECT_NE(help_text().find("--serve"), std::string::npos);
  EXPECT_EQ(version_text(), "docextract " + std::string(kProgramVersion) + "\n");
}

}  // namespace
}  // namespace docextract::app::command_line_testing
