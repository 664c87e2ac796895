#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include "app/api_server.h"
#include "app/http_server.h"
#include "app/paths.h"
#include "app/running_notice.h"
#include "app/settings_environment.h"
#include "app/settings_file.h"
#include "app/window_shell.h"
#include "sys/abandoned_files.h"
#include "sys/open_files.h"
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

// Creates `folder` and its parents as needed; `folder` itself, and `private_from` down to it,
// end up open to the user alone (documents and settings of one user are no business of
// another). Throws with a Russian message naming `what`.
void create_private_folder(const std::filesystem::path& folder,
                           const std::filesystem::path& private_from, const std::string& what) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error && std::filesystem::is_directory(folder, error)) {
    for (std::filesystem::path step = folder;; step = step.parent_path()) {
      std::filesystem::permissions(step, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      if (error || step == private_from || !step.has_relative_path()) break;
    }
    if (!error) return;
  }
  const std::string reason = error ? error.message() : "на этом месте находится файл, а не папка";
  throw std::runtime_error("не удалось создать " + what + " «" + folder.string() + "»: " + reason);
}

// The paths for `options`: the settings and uploads in the folder given with --base-dir (which
// must exist), beside a program run from its own writable folder, or in the user's folders.
// Throws with a Russian message.
Paths paths_for(const StartOptions& options) {
  const std::filesystem::path program_dir = sys::executable_dir();
  const std::filesystem::path home = sys::user_home_dir();
  PathChoice choice{.program_dir = program_dir,
                    .data_dir = sys::program_data_dir(program_dir),
                    .program_dir_writable = sys::folder_writable(program_dir),
                    .base_dir_given = {},
                    .config_home = sys::xdg_config_home(home),
                    .runtime_dir = sys::xdg_runtime_dir(),
                    .cache_home = sys::xdg_cache_home(home)};
  if (!options.base_dir.empty()) {
    std::error_code error;
    choice.base_dir_given = std::filesystem::canonical(options.base_dir, error);
    if (error || !std::filesystem::is_directory(choice.base_dir_given, error)) {
      throw std::runtime_error("папка данных «" + options.base_dir.string() +
                               "» не найдена: создайте её или укажите другую в --base-dir");
    }
  }
  const Paths paths = choose_paths(choice);
  if (paths.per_user && (choice.config_home.empty() || choice.cache_home.empty())) {
    throw std::runtime_error(
        "не найдена домашняя папка пользователя для настроек и загрузок: задайте переменную "
        "HOME или укажите папку в --base-dir");
  }
  return paths;
}

// The folders the paths need: uploads/ beside the program or in --base-dir; in the user's
// folders the settings folder and the uploads folder with their "docextract" parents, all
// private to the user.
void create_folders(const Paths& paths) {
  if (!paths.per_user) {
    create_upload_dir(paths.upload_dir);
    return;
  }
  create_private_folder(paths.base_dir, paths.base_dir, "папку настроек");
  create_private_folder(paths.upload_dir, paths.upload_dir.parent_path(), "папку для загрузок");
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
  // Settings the environment gives that cannot be used leave the service running, refusing
  // every extraction (and /readyz) with the reason, which is said here once.
  SettingsEnvironment environment = read_settings_environment();
  if (!environment.problem.empty()) {
    std::cerr << kSettingsUnusablePrefix << environment.problem << std::endl;
  }
  try {
    signals.emplace();  // before the server's threads start: they leave the signals to it
    // Connections and requests are cut to what the open-file limit allows, as in the window:
    // with the defaults a thousand idle clients would leave no descriptor for the next request.
    server.emplace(
        paths, limits_for_open_files(sys::open_file_limit()),
        ApiServiceOptions{.service = true,
                          .log_format = options.json_log ? LogFormat::json : LogFormat::text,
                          .environment_token = token_from_environment(),
                          .drain_time = std::chrono::seconds(options.drain_seconds),
                          .trusted_proxies = options.trusted_proxies,
                          .settings_environment = std::move(environment)});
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

// The notice window of a second start; false when it could not be shown.
bool show_notice_of_running_program() {
  try {
    show_running_notice(default_window_options());
    return true;
  } catch (const std::exception& error) {
    std::cerr << "Не удалось открыть окно программы: " << error.what() << std::endl;
    return false;
  }
}

}  // namespace

void run_program(const StartOptions& options) {
  Paths paths;
  std::string token;
  SettingsEnvironment environment;
  try {
    if (!options.serve) {
      token = token_from_environment();
      // The window offers no way round a variable it cannot use: say so before it opens.
      environment = read_settings_environment();
      if (!environment.problem.empty()) throw std::runtime_error(environment.problem);
    }
    paths = paths_for(options);
    create_folders(paths);
    // What an earlier run left behind (it crashed or was killed while it held documents);
    // uploads that another running instance holds stay.
    sys::remove_unheld_files(paths.upload_dir);
  } catch (const std::exception& error) {
    std::cerr << "Ошибка запуска: " << error.what() << std::endl;
    end_process(EXIT_FAILURE);
  }
  if (options.serve) run_service(paths, options);

  std::thread([paths, options, token, environment] {
    run_api_server(
        paths, options.host, options.port,
        ApiServiceOptions{.environment_token = token, .settings_environment = environment});
  }).detach();

  bool window_failed = false;
  try {
    run_window(paths, environment);
  } catch (const PortTakenError& error) {
    // Most likely the program started before holds the port: say so where the user looks.
    std::cerr << kRunningNoticeTitle << ". " << error.what() << std::endl;
    window_failed = !show_notice_of_running_program();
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
