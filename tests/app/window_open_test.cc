#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "app/browser_launcher.h"
#include "app/page_server.h"
#include "app/window_shell.h"
#include "support/stored_name.h"
#include "support/temp_dir.h"

namespace docextract::testing {
namespace {

using namespace std::chrono_literals;

// A base folder with pages, and a folder of stand-in browsers (shell scripts).
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    std::filesystem::create_directories(base_.path() / "web");
    std::filesystem::create_directories(base_.path() / "uploads");
    base_.write("web/index.html", "<!doctype html><title>Окно</title>");
    options_.port = 0;
    options_.search_path = bin_.path().string();
    options_.home_dir = base_.path();
    // A stand-in that dies at once is seen within this even on a loaded machine; one that
    // keeps running or ends well does not wait it out.
    options_.startup_grace = 10s;
  }

  void install_browser(const std::string& name, const std::string& body) {
    const auto path = bin_.write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  std::string open_and_catch() {
    try {
      app::open_window(app::Paths::under(base_.path()), options_);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "";
  }

  std::vector<std::string> recorded_arguments() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(bin_ / "args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir base_;
  TempDir bin_;
  app::WindowOptions options_;
};

TEST_F(WindowTest, NoBrowserFoundIsAWindowThatCannotOpen) {
  const std::string message = open_and_catch();
  EXPECT_NE(message.find("Не найден браузер"), std::string::npos) << message;
}

TEST_F(WindowTest, BrowserDyingAtOnceIsAWindowThatCannotOpen) {
  install_browser("chromium",
                  "printf '%s\\n' \"$@\" > '" + (bin_ / "args").string() + "'\nexit 3\n");
  const std::string message = open_and_catch();
  EXPECT_NE(message.find("код выхода 3"), std::string::npos) << message;

  // The private profile is gone and the page port is free again.
  const auto args = recorded_arguments();
  const auto profile = std::find_if(args.begin(), args.end(), [](const std::string& a) {
    return a.starts_with("--user-data-dir=");
  });
  ASSERT_NE(profile, args.end());
  EXPECT_FALSE(std::filesystem::exists(profile->substr(16)));
}

TEST_F(WindowTest, TakenPortIsAWindowThatCannotOpen) {
  install_browser("chromium", "exit 0\n");
  app::PageServer other(
      base_.path() / "web", "x",
      [](const std::string&, const Json&, std::stop_token) { return std::optional<Json>(); });
  other.start(0);
  options_.port = other.port();
  const std::string message = open_and_catch();
  EXPECT_NE(message.find("порт"), std::string::npos) << message;
}

// The stand-in browser records its arguments and stays open until the test closes it; while it
// is open, the test calls the bridge with the secret from the start URL, as the page would.
TEST_F(WindowTest, WindowGetsSecretInStartUrlAndReturnsWhenClosed) {
  const std::string args_file = (bin_ / "args").string();
  const std::string close_file = (bin_ / "close").string();
  install_browser("google-chrome", "exit 9\n");  // chromium is preferred when both exist
  install_browser("chromium", "printf '%s\\n' \"$@\" > '" + args_file + ".tmp'\nmv '" + args_file +
                                  ".tmp' '" + args_file + "'\nwhile [ ! -e '" + close_file +
                                  "' ]; do sleep 0.05; done\nexit 0\n");

  std::thread page([&] {
    while (!std::filesystem::exists(args_file)) std::this_thread::sleep_for(10ms);
    const auto args = recorded_arguments();
    // --app=http://127.0.0.1:<port>/index.html#token=<32 hex digits>
    const std::string& first = args.at(0);
    const std::string prefix = "--app=http://127.0.0.1:";
    const size_t page_at = first.find("/index.html#token=");
    ASSERT_TRUE(first.starts_with(prefix) && page_at != std::string::npos) << first;
    const std::string port = first.substr(prefix.size(), page_at - prefix.size());
    const std::string token = first.substr(page_at + std::string("/index.html#token=").size());
    ASSERT_TRUE(!port.empty() && port.find_first_not_of("0123456789") == std::string::npos)
        << first;
    ASSERT_TRUE(token.size() == 32 && testing::is_lower_hex(token)) << first;
    httplib::Client client("127.0.0.1", std::stoi(port));
    const auto refused = client.Post("/bridge/py_get_settings", "{}", "application/json");
    const auto answered = client.Post("/bridge/py_get_settings", {{app::kTokenHeader, token}}, "{}",
                                      "application/json");
    write_file(close_file, "");
    ASSERT_TRUE(refused && answered);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(Json::parse(answered->body)["ai_provider"], "openai");
  });
  EXPECT_EQ(open_and_catch(), "");
  page.join();

  const auto args = recorded_arguments();
  for (const char* flag : {"--window-size=1200,850", "--disable-http-cache", "--no-first-run",
                           "--no-default-browser-check", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync"}) {
    EXPECT_NE(std::find(args.begin(), args.end(), flag), args.end()) << flag;
  }
  const auto profile = std::find_if(args.begin(), args.end(), [](const std::string& a) {
    return a.starts_with("--user-data-dir=");
  });
  ASSERT_NE(profile, args.end());
  EXPECT_FALSE(std::filesystem::exists(profile->substr(16)));
}

TEST(BrowserLauncherTest, FindsPreferredExecutableOnSearchPath) {
  TempDir first, second;
  const auto make = [](const TempDir& dir, const char* name, bool executable) {
    const auto path = dir.write(name, "#!/bin/sh\n");
    std::filesystem::permissions(
        path, executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
    return path;
  };
  const std::string search = first.path().string() + "::" + second.path().string();

  EXPECT_EQ(app::find_browser(search), std::nullopt);
  make(first, "chromium", false);  // not executable: skipped
  const auto chrome = make(first, "google-chrome", true);
  EXPECT_EQ(app::find_browser(search), chrome);
  const auto chromium = make(second, "chromium", true);
  EXPECT_EQ(app::find_browser(search), chromium);
}

TEST(BrowserLauncherTest, SandboxIsSwitchedOffOnlyForRoot) {
  const auto as_user = app::browser_arguments("http://127.0.0.1:8000/index.html", "/tmp/p", false);
  const auto as_root = app::browser_arguments("http://127.0.0.1:8000/index.html", "/tmp/p", true);
  EXPECT_EQ(std::count(as_user.begin(), as_user.end(), "--no-sandbox"), 0);
  EXPECT_EQ(std::count(as_root.begin(), as_root.end(), "--no-sandbox"), 1);
  EXPECT_EQ(as_user.front(), "--app=http://127.0.0.1:8000/index.html");
}

}  // namespace
}  // namespace docextract::testing
