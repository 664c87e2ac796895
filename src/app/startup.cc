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

// Ends the process at once: the detached API thread ends with it, and no static object is
// destroyed under its feet.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

void run_program() {
  Paths paths;
  try {
    paths = Paths::under(sys::executable_dir());
    create_upload_dir(paths.upload_dir);
    // What an earlier run left behind (it crashed or was killed while it held documents);
    // uploads that another running instance holds stay.
    sys::remove_unheld_files(paths.upload_dir);
  } catch (const std::exception& error) {
    std::cerr << "Ошибка запуска: " << error.what() << std::endl;
    end_process(EXIT_FAILURE);
  }

  std::thread([paths] { run_api_server(paths); }).detach();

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
