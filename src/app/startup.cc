#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include "app/api_server.h"
#include "app/paths.h"
#include "app/window_shell.h"
#include "sys/abandoned_files.h"
#include "sys/stop_signals.h"
#include "sys/user_dirs.h"

namespace docextract::app {
namespace {

// Creates UPLOAD_DIR (not its parent); an existing folder is fine. Throws with a Russian
// message otherwise.
void create_upload_dir(const std::filesystem::path& upload_dir) {
  std::error_code error;
  std::filesystem::create_directory(upload_dir, error);
  if (!error && std::filesystem::is_directory(upload_dir, error)) return;
  const std::string reason = error ? error.message() : "на этом месте находится файл, а не папка";
  throw std::runtime_error("не удалось создать папку для загрузок «" + upload_dir.string() +
                           "»: " + reason);
}

// The paths for `options`: everything beside the program, or the settings and uploads in the
// folder given with --base-dir (which must exist). Throws with a Russian message.
Paths paths_for(const StartOptions& options) {
  const std::filesystem::path program_dir = sys::executable_dir();
  if (options.base_dir.empty()) return Paths::under(program_dir);
  std::error_code error;
  const std::filesystem::path base = std::filesystem::canonical(options.base_dir, error);
  if (error || !std::filesystem::is_directory(base, error)) {
    throw std::runtime_error("папка данных «" + options.base_dir.string() +
                             "» не найдена: создайте её или укажите другую в --base-dir");
  }
  return Paths::apart(program_dir, base);
}

// Ends the process at once: the detached API thread ends with it, and no static object is
// destroyed under its feet.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// The service: the API alone until SIGTERM or SIGINT; then the requests begun get
// options.drain_seconds to finish, a second signal cancels them at once.
[[noreturn]] void run_service(const Paths& paths, const StartOptions& options) {
  std::optional<sys::StopSignals> signals;
  std::optional<ApiServer> server;
  try {
    signals.emplace();  // before the server's threads start: they leave the signals to it
    server.emplace(
        paths, ApiServerLimits{},
        ApiServiceOptions{.service = true,
                          .log_format = options.json_log ? LogFormat::json : LogFormat::text,
                          .environment_token = token_from_environment(),
                          .drain_time = std::chrono::seconds(options.drain_seconds),
                          .trusted_proxies = options.trusted_proxies});
    server->bind(options.host, options.port);
  } catch (const std::exception& error) {
    std::cerr << "HTTP API не запущен. " << error.what() << std::endl;
    end_process(EXIT_FAILURE);
  }
  const bool v6 = options.host.find(':') != std::string::npos;
  std::cerr << "docextract: HTTP API принимает запросы на " << (v6 ? "[" : "") << options.host
            << (v6 ? "]" : "") << ":" << options.port << std::endl;
  std::thread([&signals, &server, drain = options.drain_seconds] {
    for (bool first = true;; first = false) {
      const int signal = signals->wait();
      std::cerr << "docextract: получен сигнал " << (signal == SIGINT ? "SIGINT" : "SIGTERM")
                << (first ? ": новые запросы не принимаются, начатые получают до " +
                                std::to_string(drain) + " с"
                          : ": начатые запросы отменяются")
                << std::endl;
      server->stop();
    }
  }).detach();
  try {
    server->listen();
  } catch (const std::exception& error) {
    std::cerr << "HTTP API не запущен. " << error.what() << std::endl;
    end_process(EXIT_FAILURE);
  }
  std::cerr << "docextract: служба остановлена" << std::endl;
  end_process(EXIT_SUCCESS);
}

}  // namespace

void run_program(const StartOptions& options) {
  Paths paths;
  std::string token;
  try {
    if (!options.serve) token = token_from_environment();
    paths = paths_for(options);
    create_upload_dir(paths.upload_dir);
    // What an earlier run left behind (it crashed or was killed while it held documents);
    // uploads that another running instance holds stay.
    sys::remove_unheld_files(paths.upload_dir);
  } catch (const std::exception& error) {
    std::cerr << "Ошибка запуска: " << error.what() << std::endl;
    end_process(EXIT_FAILURE);
  }
  if (options.serve) run_service(paths, options);

  std::thread([paths, options, token] {
    run_api_server(paths, options.host, options.port,
                   ApiServiceOptions{.environment_token = token});
  }).detach();

  bool window_failed = false;
  try {
    run_window(paths);
  } catch (const std::exception& error) {
    std::cerr << "Не удалось открыть окно программы: " << error.what() << std::endl;
    window_failed = true;
  }

  if (window_failed) {
    // The API keeps answering while the prompt waits; end of input counts as the line.
    std::cout << "Нажмите Enter для выхода..." << std::flush;
    std::string line;
    std::getline(std::cin, line);
  }
  std::cout << "=== Программа завершена ===" << std::endl;
  end_process(EXIT_SUCCESS);
}

}  // namespace docextract::app
