// The real program installed as a package lays it out (<prefix>/bin/docextract, its pages in
// <prefix>/share/docextract/web): each user's settings and uploads live in that user's own
// folders, private to them, and --base-dir still wins. Run from its build folder, the program
// keeps them beside itself (the other start-up and service tests).
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "spawned_program.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "text/json.h"

namespace docextract::app::installed_layout_testing {
namespace {

using namespace std::chrono_literals;
using std::filesystem::path;
using testing::FakeHttpServer;
using testing::TempDir;
using testing_support::environment_without;
using testing_support::free_port;
using testing_support::SpawnedProgram;

// Generous: the program may run under AddressSanitizer on a loaded machine; every wait ends as
// soon as its event comes.
constexpr auto kPatience = 60s;
constexpr char kListening[] = "HTTP API принимает запросы";

unsigned mode_of(const path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

class InstalledLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const path built(DOCEXTRACT_PROGRAM);
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share/docextract");
    std::filesystem::copy_file(built, prefix / "bin/docextract");
    std::filesystem::copy(built.parent_path() / "web", prefix / "share/docextract/web",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    provider.script({testing::chat_completion_reply(R"({"Название": "ООО Ромашка"})")});
  }

  void write_settings(const path& folder) {
    std::filesystem::create_directories(folder);
    testing::write_file(folder / "ai_settings.json", Json{{"ai_provider", "openai"},
                                                          {"ai_api_key", "test-key"},
                                                          {"ai_endpoint", provider.url() + "/v1"}}
                                                         .dump());
  }

  // The installed program as a service on a free port, with `environment` on top of HOME, and
  // one extraction through it; returns the provider's request count afterwards.
  void serve_and_extract(std::vector<std::string> arguments, std::vector<std::string> environment) {
    const int port = free_port();
    arguments.insert(arguments.end(),
                     {"--serve", "--host", "127.0.0.1", "--port", std::to_string(port)});
    environment.push_back("HOME=" + home.string());
    SpawnedProgram app(
        (prefix / "bin/docextract").string(), arguments,
        environment_without({"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME",
                             "DISPLAY", "WAYLAND_DISPLAY", "DOCEXTRACT_API_TOKEN"},
                            environment));
    app.close_stdin();
    ASSERT_TRUE(app.wait_for_stderr(kListening, kPatience)) << app.err();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const auto reply = client.Post(
        "/api/extract_company",
        httplib::MultipartFormDataItems{{"file", "ООО «Ромашка»", "card.txt", "text/plain"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(Json::parse(reply->body)["success"], true) << "settings found: " << reply->body;
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait(kPatience), 0) << app.err();
    // Nothing of the user's lands beside the program.
    EXPECT_FALSE(std::filesystem::exists(prefix / "bin/uploads"));
    EXPECT_FALSE(std::filesystem::exists(prefix / "bin/ai_settings.json"));
  }

  FakeHttpServer provider;
  TempDir dir;
  path prefix = dir / "usr";
  path home = dir / "home";
  path runtime = dir / "run-user";
};

TEST_F(InstalledLayoutTest, SettingsInTheConfigFolderUploadsInTheRuntimeFolder) {
  const path config = dir / "config";
  write_settings(config / "docextract");
  serve_and_extract({},
                    {"XDG_CONFIG_HOME=" + config.string(), "XDG_RUNTIME_DIR=" + runtime.string()});
  EXPECT_TRUE(std::filesystem::is_directory(runtime / "docextract/uploads"));
  EXPECT_EQ(mode_of(runtime / "docextract"), 0700u);
  EXPECT_EQ(mode_of(runtime / "docextract/uploads"), 0700u);
  EXPECT_EQ(mode_of(config / "docextract"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(home / ".cache"));
}

TEST_F(InstalledLayoutTest, WithoutXdgVariablesTheHomeFoldersServe) {
  write_settings(home / ".config/docextract");
  serve_and_extract({}, {});
  EXPECT_TRUE(std::filesystem::is_directory(home / ".cache/docextract/uploads"));
  EXPECT_EQ(mode_of(home / ".cache/docextract"), 0700u);
  EXPECT_EQ(mode_of(home / ".cache/docextract/uploads"), 0700u);
  EXPECT_EQ(mode_of(home / ".config/docextract"), 0700u);
}

TEST_F(InstalledLayoutTest, BaseDirWins) {
  const path data = dir / "data";
  write_settings(data);
  serve_and_extract({"--base-dir", data.string()}, {"XDG_RUNTIME_DIR=" + runtime.string()});
  EXPECT_TRUE(std::filesystem::is_directory(data / "uploads"));
  EXPECT_FALSE(std::filesystem::exists(runtime / "docextract"));
  EXPECT_FALSE(std::filesystem::exists(home / ".config"));
}

}  // namespace
}  // namespace docextract::app::installed_layout_testing
