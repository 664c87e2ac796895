#include "app/running_notice.h"

#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "app/browser_launcher.h"
#include "text/base64.h"

namespace docextract::app {

std::string running_notice_url(int page_port) {
  const std::string port = std::to_string(page_port);
  const std::string page =
      std::string("<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>") +
      kRunningNoticeTitle +
      "</title><body style=\"font:16px sans-serif;margin:3em;max-width:40em\"><h1>" +
      kRunningNoticeTitle +
      "</h1><p>Окно программы уже открыто: переключитесь на него (оно может быть свёрнуто или "
      "закрыто другими окнами).</p><p>Если открытого окна нет, порт " +
      port +
      " занят: программу запустил другой пользователь этого компьютера или порт занят другой "
      "программой. Завершите её и запустите программу снова.</p><p>Это окно можно "
      "закрыть.</p></body></html>";
  return "data:text/html;charset=utf-8;base64," + text::base64_encode(page);
}

void show_running_notice(const WindowOptions& options) {
  const std::optional<std::filesystem::path> browser = find_browser(options.search_path);
  if (!browser) throw std::runtime_error("Не найден браузер Chrome или Chromium.");
  TempProfileDir profile;
  sys::ChildProcess window = spawn_browser(
      *browser,
      browser_arguments(running_notice_url(options.port), profile.path(), ::geteuid() == 0));
  window.wait();
}

}  // namespace docextract::app
