// The real program as a service (--serve): no window, the API alone on the address and port
// it is given, settings and uploads in the folder it is given, until SIGTERM or SIGINT, with
// the requests already begun finishing first.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/api_server.h"
#include "raw_http_client.h"
#include "spawned_program.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "sys/open_files.h"
#include "text/json.h"

namespace docextract::app::serve_mode_testing {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::TempDir;
using testing_support::environment_without;
using testing_support::free_port;
using testing_support::port_answers;
using testing_support::SpawnedProgram;

// Generous: the program may run under AddressSanitizer on a loaded machine; every wait ends as
// soon as its event comes.
constexpr auto kPatience = 60s;
constexpr char kListening[] = "HTTP API принимает запросы";

httplib::MultipartFormDataItems file_part(const std::string& filename, const std::string& content) {
  return {{"file", content, filename, "application/octet-stream"}};
}

// The built program, run in place (its own folder is the build folder) with its settings and
// uploads in a data folder of the test's, settings pointing at a fake provider.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(data);
    std::filesystem::create_directory(home);
    write_settings(Json::object());
  }

  void write_settings(Json extra) {
    Json settings{{"ai_provider", "openai"},
                  {"ai_api_key", "secret-model-key"},
                  {"ai_endpoint", provider.url() + "/v1"}};
    settings.update(extra);
    testing::write_file(data / "ai_settings.json", settings.dump());
  }

  // Started with standard input at its end at once, as under a service manager.
  std::unique_ptr<SpawnedProgram> start(std::vector<std::string> arguments,
                                        std::vector<std::string> environment = {}) {
    environment.push_back("HOME=" + home.string());
    auto app = std::make_unique<SpawnedProgram>(
        DOCEXTRACT_PROGRAM, arguments,
        environment_without({"HOME", "DISPLAY", "WAYLAND_DISPLAY", "DOCEXTRACT_API_TOKEN"},
                            environment));
    app->close_stdin();
    return app;
  }

  std::unique_ptr<SpawnedProgram> serve(std::vector<std::string> environment = {}) {
    return start({"--serve", "--host", "127.0.0.1", "--port", std::to_string(port), "--base-dir",
                  data.string()},
                 std::move(environment));
  }

  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    return client;
  }

  // An extraction sent on a thread of its own, once its model call has reached the provider.
  std::future<httplib::Result> call_reaching_the_provider() {
    auto running = std::async(std::launch::async, [this] {
      return client().Post("/api/extract_company", file_part("card.txt", "ИНН 7701234567"));
    });
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (provider.request_count() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return running;
  }

  FakeHttpServer provider;
  TempDir dir;
  std::filesystem::path data = dir / "data";
  std::filesystem::path home = dir / "home";
  int port = free_port();
};

TEST_F(ServeTest, ServesWithoutInputOnItsPortAndLogsNoPersonalData) {
  provider.script({testing::chat_completion_reply(R"({"Название": "ООО Ромашка"})")});
  auto app = serve();
  ASSERT_TRUE(app->wait_for_stderr(kListening, kPatience)) << app->err();
  std::this_thread::sleep_for(300ms);  // input at its end must not end a service

  auto reply = client().Post("/api/extract_company",
                             file_part("ivanov_card.txt", "ООО «Ромашка», ИНН 7701234567"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(Json::parse(reply->body)["data"], (Json{{"Название", "ООО Ромашка"}}));
  EXPECT_TRUE(std::filesystem::is_directory(data / "uploads")) << "uploads in --base-dir";
  EXPECT_EQ(testing::count_files(data / "uploads"), 0u);
  EXPECT_EQ(provider.request_count(), 1u) << "settings read from --base-dir";

  auto health = client().Get("/healthz", {{"X-Request-Id", "trace-42"}});
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(health->get_header_value("X-Request-Id"), "trace-42");

  app->send_signal(SIGTERM);
  EXPECT_EQ(app->wait(kPatience), 0) << app->err();
  EXPECT_EQ(app->out(), "");
  const std::string log = app->err();
  EXPECT_NE(log.find(" POST /api/extract_company 200 "), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /healthz 200 "), std::string::npos) << log;
  EXPECT_NE(log.find(" id=trace-42 client=127.0.0.1"), std::string::npos) << log;
  for (const char* secret : {"ivanov", "card", "Ромашка", "7701234567", "secret-model-key"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
  }
}

// SIGTERM during a model call: no new connection is taken, the call finishes and its client
// gets the result, the readiness route says 503 meanwhile, nothing stays in uploads, and the
// program ends with 0.
TEST_F(ServeTest, TermLetsTheRunningRequestFinish) {
  testing::ScriptedReply slow = testing::chat_completion_reply(R"({"ИНН": "7701234567"})");
  // Long enough for the looks below to see the drain on a loaded machine before the call ends.
  slow.delay = 8s;
  provider.script({slow});
  auto app = serve();
  ASSERT_TRUE(app->wait_for_stderr(kListening, kPatience)) << app->err();

  httplib::Client probe = client();  // a kept-alive connection, open before the signal
  probe.set_keep_alive(true);
  auto ready = probe.Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;
  auto running = call_reaching_the_provider();
  ASSERT_EQ(provider.request_count(), 1u) << app->err();
  EXPECT_EQ(testing::count_files(data / "uploads"), 1u)
      << "the document is stored while its call runs";

  app->send_signal(SIGTERM);
  ASSERT_TRUE(app->wait_for_stderr("SIGTERM", kPatience)) << app->err();
  // The signal's line comes a moment before the server begins to drain: a look in between
  // still finds it ready, on the same kept-alive connection.
  httplib::Result draining = probe.Get("/readyz");
  int looks = 1;
  for (; looks <= 350 && draining && draining->status == 200; ++looks) {
    std::this_thread::sleep_for(20ms);
    draining = probe.Get("/readyz");
  }
  ASSERT_TRUE(draining) << httplib::to_string(draining.error()) << " at look " << looks << "\n"
                        << app->err();
  EXPECT_EQ(draining->status, 503) << "not ready while draining";
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !port_answers(port);
    if (!refused) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(refused) << "a new connection after the signal is refused";

  httplib::Result result = running.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200) << result->body;
  EXPECT_EQ(Json::parse(result->body)["data"], (Json{{"ИНН", "7701234567"}}));
  EXPECT_EQ(app->wait(kPatience), 0) << app->err();
  EXPECT_EQ(testing::count_files(data / "uploads"), 0u);
}

// A call that outlasts --drain-seconds is cancelled and answered 503 with Retry-After and the
// stopping message (a load balancer retries it elsewhere), and the program ends soon after the
// drain, its stored copies gone.
TEST_F(ServeTest, CallsOutlastingTheDrainGetRetryableRefusals) {
  testing::ScriptedReply endless = testing::chat_completion_reply("{}");
  endless.delay = 120s;
  provider.script({endless});
  auto app = start({"--serve", "--host", "127.0.0.1", "--port", std::to_string(port), "--base-dir",
                    data.string(), "--drain-seconds", "1"});
  ASSERT_TRUE(app->wait_for_stderr(kListening, kPatience)) << app->err();
  auto running = call_reaching_the_provider();
  ASSERT_EQ(provider.request_count(), 1u) << app->err();

  app->send_signal(SIGTERM);
  httplib::Result result = running.get();
  ASSERT_TRUE(result) << app->err();
  EXPECT_EQ(result->status, 503) << result->body;
  EXPECT_EQ(result->get_header_value("Retry-After"), "5");
  EXPECT_EQ(Json::parse(result->body)["error"], "Сервер останавливается, повторите запрос");
  EXPECT_EQ(app->wait(kPatience), 0) << app->err();
  EXPECT_EQ(testing::count_files(data / "uploads"), 0u);
  EXPECT_NE(app->err().find(" POST /api/extract_company 503 "), std::string::npos) << app->err();
}

// A second signal does not wait for the running requests: they are cancelled, their stored
// copies deleted, and the model call is dropped.
TEST_F(ServeTest, SecondSignalCancelsWhatStillRuns) {
  testing::ScriptedReply endless = testing::chat_completion_reply("{}");
  endless.delay = 120s;
  provider.script({endless});
  auto app = serve();
  ASSERT_TRUE(app->wait_for_stderr(kListening, kPatience)) << app->err();
  auto running = call_reaching_the_provider();
  ASSERT_EQ(provider.request_count(), 1u) << app->err();

  app->send_signal(SIGINT);
  ASSERT_TRUE(app->wait_for_stderr("SIGINT", kPatience)) << app->err();
  app->send_signal(SIGTERM);
  EXPECT_EQ(app->wait(kPatience), 0) << app->err();
  EXPECT_EQ(testing::count_files(data / "uploads"), 0u);
  running.get();  // whatever the client got: the program has ended
  const auto gone = std::chrono::steady_clock::now() + kPatience;
  while (provider.open_connections() > 0 && std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(provider.open_connections(), 0u);
}

// The token from the settings file, or from DOCEXTRACT_API_TOKEN, which then wins.
TEST_F(ServeTest, AccessTokenFromTheSettingsOrTheEnvironment) {
  write_settings({{"api_token", "from-settings"}});
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  struct Run {
    std::vector<std::string> environment;
    std::string accepted, refused;
  };
  for (const Run& run : {Run{{}, "from-settings", "from-env"},
                         Run{{"DOCEXTRACT_API_TOKEN=from-env"}, "from-env", "from-settings"}}) {
    auto app = serve(run.environment);
    ASSERT_TRUE(app->wait_for_stderr(kListening, kPatience)) << app->err();
    httplib::Client api = client();
    for (const std::string& sent : {std::string(), run.refused}) {
      if (!sent.empty()) api.set_bearer_token_auth(sent);
      auto refused = api.Post("/api/extract_company", file_part("a.txt", "x"));
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 401) << sent;
      EXPECT_EQ(refused->get_header_value("WWW-Authenticate"), "Bearer");
      EXPECT_EQ(Json::parse(refused->body)["success"], false);
    }
    api.set_bearer_token_auth(run.accepted);
    auto allowed = api.Post("/api/extract_company", file_part("a.txt", "x"));
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 200) << allowed->body;
    app->send_signal(SIGTERM);
    EXPECT_EQ(app->wait(kPatience), 0);
    for (const char* token : {"from-settings", "from-env"}) {
      EXPECT_EQ(app->err().find(token), std::string::npos) << "the token is never logged";
    }
  }
}

// Replicas configured by their units alone: the environment's settings and the key from a
// credential file reach the provider over the settings file's, and the key is never logged.
TEST_F(ServeTest, SettingsAndTheKeyFromTheEnvironmentReachTheProvider) {
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  const std::filesystem::path key_file = dir.write("ai_api_key", "key-from-file\n");
  std::filesystem::create_directory(dir / "credentials");
  testing::write_file(dir / "credentials" / "ai_api_key", "key-from-credential\n");
  struct Run {
    std::vector<std::string> environment;
    const char* bearer;
    const char* model;
  };
  for (const Run& run : {
           Run{{}, "secret-model-key", "gpt-4o"},
           Run{{"DOCEXTRACT_AI_API_KEY_FILE=" + key_file.string(), "DOCEXTRACT_AI_MODEL=env-model"},
               "key-from-file",
               "env-model"},
           Run{{"CREDENTIALS_DIRECTORY=" + (dir / "credentials").string()},
               "key-from-credential",
               "gpt-4o"},
       }) {
    const size_t before = provider.request_count();
    auto app = serve(run.environment);
    ASSERT_TRUE(app->wait_for_stderr(kListening, kPatience)) << app->err();
    auto reply = client().Post("/api/extract_company", file_part("a.txt", "ИНН 7701234567"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    ASSERT_EQ(provider.request_count(), before + 1);
    const testing::RecordedRequest call = provider.requests().back();
    EXPECT_EQ(call.header("Authorization"), std::string("Bearer ") + run.bearer);
    EXPECT_EQ(call.json()["model"], run.model);
    app->send_signal(SIGTERM);
    EXPECT_EQ(app->wait(kPatience), 0) << app->err();
    EXPECT_EQ(app->err().find(run.bearer), std::string::npos) << "the key is never logged";
  }
}

// A variable or key file that cannot be used: the service runs and says why once, but every
// extraction and the readiness probe get 503 with the reason; no model is asked. The window
// does not start at all.
TEST_F(ServeTest, EnvironmentThatCannotBeUsedRefusesInsteadOfFallingBack) {
  for (const std::string& variable : {std::string("DOCEXTRACT_AI_TIMEOUT=soon"),
                                      "DOCEXTRACT_AI_API_KEY_FILE=" + (dir / "missing").string()}) {
    const std::string name = variable.substr(0, variable.find('='));
    auto app = serve({variable});
    ASSERT_TRUE(app->wait_for_stderr(kListening, kPatience)) << app->err();
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto refused = client().Post("/api/extract_company", file_part("a.txt", "x"));
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 503) << refused->body;
      EXPECT_EQ(refused->get_header_value("Retry-After"), "5");
      const std::string error = Json::parse(refused->body)["error"];
      EXPECT_EQ(error.rfind("Настройки сервиса недоступны: ", 0), 0u) << error;
      EXPECT_NE(error.find(name), std::string::npos) << error;
    }
    auto ready = client().Get("/readyz");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 503) << ready->body;
    app->send_signal(SIGTERM);
    EXPECT_EQ(app->wait(kPatience), 0) << app->err();
    const std::string log = app->err();
    EXPECT_NE(log.find("Настройки сервиса недоступны: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Настройки сервиса недоступны: "),
              log.rfind("Настройки сервиса недоступны: "))
        << "said once:\n"
        << log;
  }
  EXPECT_EQ(provider.request_count(), 0u);

  auto window = start({"--base-dir", data.string()}, {"DOCEXTRACT_AI_PROVIDER=giga"});
  EXPECT_EQ(window->wait(kPatience), 1) << window->err();
  EXPECT_NE(window->err().find("Ошибка запуска: переменная окружения DOCEXTRACT_AI_PROVIDER"),
            std::string::npos)
      << window->err();
}

struct BadArguments {
  std::vector<std::string> arguments;
  const char* says;
};

// Under the open-file limit a desktop session or systemd gives (1024), a thousand idle
// connections never take the process down: they are held or refused, and once they close,
// requests are served.
TEST_F(ServeTest, IdleConnectionsUpToTheOpenFileLimitLeaveItServing) {
  if (sys::raise_open_file_limit() < 1200) GTEST_SKIP() << "this test needs 1200 descriptors";
  constexpr uint64_t kOpenFiles = 1024;
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  auto app = std::make_unique<SpawnedProgram>(
      "/usr/bin/prlimit",
      std::vector<std::string>{
          "--nofile=" + std::to_string(kOpenFiles) + ":" + std::to_string(kOpenFiles),
          DOCEXTRACT_PROGRAM, "--serve", "--host", "127.0.0.1", "--port", std::to_string(port),
          "--base-dir", data.string()},
      environment_without({"HOME", "DISPLAY", "WAYLAND_DISPLAY", "DOCEXTRACT_API_TOKEN"},
                          {"HOME=" + home.string()}));
  app->close_stdin();
  ASSERT_TRUE(app->wait_for_stderr(kListening, kPatience)) << app->err();

  std::vector<std::unique_ptr<testing::RawConnection>> idle;
  const char* sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < 1010; ++i) {
    idle.push_back(std::make_unique<testing::RawConnection>(port, sources[i % 5]));
  }
  // The idle connections it takes leave the reserve and the running requests' descriptors
  // free; the others wait in the listening queue.
  size_t most_open = 0;
  for (int look = 0; look < 20; ++look) {
    std::this_thread::sleep_for(100ms);
    const auto fds = std::filesystem::path("/proc") / std::to_string(app->pid()) / "fd";
    most_open = std::max(most_open, testing::count_files(fds));
  }
  EXPECT_LE(most_open, kOpenFiles - kReservedDescriptors);
  // Meanwhile a request is answered, refused, or left waiting until a descriptor is free: the
  // process stays. Which of them it was does not matter here, so none waits more than 3 s.
  for (int i = 0; i < 3; ++i) {
    httplib::Client meanwhile("127.0.0.1", port);
    meanwhile.set_read_timeout(3, 0);
    (void)meanwhile.Post("/api/extract_company", file_part("card.txt", "ИНН 7701234567"));
  }
  idle.clear();
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i < 3; ++i) {
    auto reply = client().Post("/api/extract_company", file_part("card.txt", "ИНН 7701234567"));
    ASSERT_TRUE(reply) << app->err();
    EXPECT_EQ(reply->status, 200) << reply->body;
  }
  EXPECT_EQ(testing::count_files(data / "uploads"), 0u);
  app->send_signal(SIGTERM);
  EXPECT_EQ(app->wait(kPatience), 0) << app->err();
}

TEST_F(ServeTest, BadArgumentsAreRefusedWithStatusTwo) {
  const std::vector<BadArguments> cases = {
      {{"--bogus"}, "неизвестный параметр «--bogus»"},
      {{"document.pdf"}, "неизвестный параметр «document.pdf»"},
      {{"--serve", "--port"}, "у параметра --port нет значения"},
      {{"--port", "0"}, "порт «0» неверен"},
      {{"--port=70000"}, "порт «70000» неверен"},
      {{"--port", "50a"}, "порт «50a» неверен"},
      {{"--host", "localhost"}, "адрес «localhost» неверен"},
      {{"--base-dir="}, "у параметра --base-dir пустое значение"},
  };
  for (const BadArguments& bad : cases) {
    auto app = start(bad.arguments);
    EXPECT_EQ(app->wait(kPatience), 2) << bad.says;
    EXPECT_NE(app->err().find(bad.says), std::string::npos) << app->err();
    EXPECT_NE(app->err().find("docextract --help"), std::string::npos) << app->err();
    EXPECT_EQ(app->out(), "");
  }
}

TEST_F(ServeTest, HelpVersionAndAMissingDataFolder) {
  auto help = start({"--serve", "--help"});
  EXPECT_EQ(help->wait(kPatience), 0);
  EXPECT_NE(help->out().find("Использование: docextract"), std::string::npos) << help->out();
  EXPECT_NE(help->out().find("--base-dir ПАПКА"), std::string::npos) << help->out();

  auto version = start({"--version"});
  EXPECT_EQ(version->wait(kPatience), 0);
  EXPECT_EQ(version->out().rfind("docextract ", 0), 0u) << version->out();

  auto missing =
      start({"--serve", "--port", std::to_string(port), "--base-dir", (dir / "nowhere").string()});
  EXPECT_EQ(missing->wait(kPatience), 1);
  EXPECT_NE(missing->err().find("не найдена"), std::string::npos) << missing->err();
}

// With the defaults the service takes port 5000 on every interface, and nothing answers on
// the window's port 8000.
TEST_F(ServeTest, DefaultPortAndNoPageServerFixedPort) {
  auto app = start({"--serve", "--base-dir", data.string()});
  ASSERT_TRUE(app->wait_for_stderr("0.0.0.0:5000", kPatience)) << app->err();
  httplib::Client api("127.0.0.1", 5000);
  auto health = api.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_FALSE(port_answers(8000));
  app->send_signal(SIGINT);
  EXPECT_EQ(app->wait(kPatience), 0);
}

}  // namespace
}  // namespace docextract::app::serve_mode_testing
