#include "app/window_shell.h"

#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "app/bridge.h"
#include "app/browser_launcher.h"
#include "app/page_server.h"
#include "sys/program_search.h"
#include "sys/user_dirs.h"
#include "text/random_id.h"

namespace docextract::app {

WindowOptions default_window_options() {
  WindowOptions options;
  options.search_path = std::string(sys::process_search_path());
  options.home_dir = sys::user_home_dir();
  return options;
}

void open_window(const Paths& paths, const WindowOptions& options) {
  const std::filesystem::path start_page = paths.web_dir / "index.html";
  std::error_code error;
  if (!std::filesystem::is_regular_file(start_page, error)) {
    throw std::runtime_error("Не найдена стартовая страница окна: " + start_page.string());
  }

  // The pages reach the operations only with this secret, handed over in the start URL's
  // fragment (which the browser never sends to a server or in a Referer).
  const std::string token = text::uuid4_hex();
  const BridgeContext context{.paths = paths,
                              .home_dir = options.home_dir,
                              .credentials = CredentialStoreId{},
                              .settings_environment = options.settings_environment};
  PageServer server(
      paths.web_dir, token,
      [&context](const std::string& name, const Json& args,
                 std::stop_token cancelled) -> std::optional<Json> {
        const BridgeEntry* entry = find_bridge_entry(name);
        if (entry == nullptr) return std::nullopt;
        BridgeContext call = context;
        call.cancelled = std::move(cancelled);
        return entry->operation(call, args);
      },
      [](const std::string& name) {
        const BridgeEntry* entry = find_bridge_entry(name);
        return entry != nullptr && !entry->waits_turn;
      });
  server.start(options.port);

  const std::optional<std::filesystem::path> browser = find_browser(options.search_path);
  if (!browser) {
    throw std::runtime_error(
        "Не найден браузер Chrome или Chromium, окно программы открыть нельзя. "
        "Установите Chromium или Google Chrome.");
  }

  TempProfileDir profile;
  const std::string start_url =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/index.html#token=" + token;
  sys::ChildProcess window =
      spawn_browser(*browser, browser_arguments(start_url, profile.path(), ::geteuid() == 0));

  if (const std::optional<sys::ExitStatus> early = window.wait_for(options.startup_grace)) {
    if (!early->success()) {
      throw std::runtime_error("Браузер " + browser->string() +
                               " завершился сразу после запуска (" + early->describe() +
                               "), окно программы открыть нельзя.");
    }
  } else {
    window.wait();
  }
  server.stop();
}

void run_window(const Paths& paths, const SettingsEnvironment& environment) {
  WindowOptions options = default_window_options();
  options.settings_environment = environment;
  open_window(paths, options);
}

}  // namespace docextract::app
