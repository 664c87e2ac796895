// The program's command line: how it runs (window, or service with --serve), where the API
// listens and where its settings and uploads live.
//
//   CommandLine command = parse_command_line({argv + 1, argv + argc});
//   if (command.action == CommandLine::Action::refuse) { print(command.error); exit(2); }
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace docextract::app {

inline constexpr std::string_view kProgramVersion = "1.0.0";
inline constexpr std::string_view kDefaultApiHost = "0.0.0.0";
inline constexpr int kDefaultApiPort = 5000;
// How long a stopping service lets the requests begun finish, by default and at most.
inline constexpr int kDefaultDrainSeconds = 30;
inline constexpr int kMaxDrainSeconds = 3600;
// Exit status for a command line the program does not understand.
inline constexpr int kBadArgumentsStatus = 2;

struct StartOptions {
  bool serve = false;  // no window: the API alone, until SIGTERM or SIGINT
  std::string host = std::string(kDefaultApiHost);
  int port = kDefaultApiPort;
  std::filesystem::path base_dir;  // "": chosen at start-up (see choose_paths)
  int drain_seconds = kDefaultDrainSeconds;
  // --trusted-proxy, each as a canonical address text.
  std::vector<std::string> trusted_proxies;
  bool json_log = false;  // --log-format json: the access log as one JSON object a line
};

struct CommandLine {
  enum class Action { run, help, version, refuse };
  Action action = Action::run;
  StartOptions options;
  std::string error;  // for refuse: what is wrong, in Russian
};

// Reads the arguments after the program's name. "--name value" and "--name=value" are both
// understood.
CommandLine parse_command_line(std::span<char* const> arguments);

// The text of --help and of --version, each ending in a line feed.
std::string help_text();
std::string version_text();

// Parses the command line; prints the help or the version and exits 0, or prints the error
// with a hint and exits with kBadArgumentsStatus. Returns the options to run with.
StartOptions start_options_or_exit(int argc, char** argv);

}  // namespace docextract::app
