// Who may use the API: the optional access token (from the settings file or the
// environment), the health route of the service mode, and what its access log says.
#include "app/api_access.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "api_test_support.h"
#include "app/api_server.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract::app::access_testing {
namespace {

using testing::FakeHttpServer;

// The API of `base` on a free loopback port with `service` options.
class ServiceApi {
 public:
  ServiceApi(const Paths& paths, ApiServiceOptions service) : server_(paths, {}, service) {
    port = server_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_.listen(); });
  }
  ~ServiceApi() {
    server_.stop();
    thread_.join();
  }
  httplib::Client client(const std::string& token = "") const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    if (!token.empty()) client.set_bearer_token_auth(token);
    return client;
  }
  int port = 0;

 private:
  ApiServer server_;
  std::thread thread_;
};

httplib::MultipartFormDataItems text_file() {
  return {{"file", "ООО Ромашка", "card.txt", "text/plain"}};
}

void add_settings_token(const Paths& paths, const std::string& token) {
  Json settings = Json::parse(testing::read_file(paths.settings_path));
  settings["api_token"] = token;
  testing::write_file(paths.settings_path, settings.dump());
}

struct TokenCase {
  const char* name;
  std::string settings_token;     // "" none in the file
  std::string environment_token;  // "" none
  std::string sent;               // "" no Authorization header
  int status;
};

TEST(ApiAccessTest, RequestsNeedTheTokenOnlyWhenOneIsSet) {
  FakeHttpServer provider;
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  const std::vector<TokenCase> cases = {
      {"no token anywhere: open", "", "", "", 200},
      {"settings token, none sent", "t-file", "", "", 401},
      {"settings token sent", "t-file", "", "t-file", 200},
      {"settings token, wrong one sent", "t-file", "", "t-fil", 401},
      {"environment token sent", "", "t-env", "t-env", 200},
      {"environment wins over the settings", "t-file", "t-env", "t-file", 401},
      {"environment token, settings one not needed", "t-file", "t-env", "t-env", 200},
      {"two tokens: the old one", "", "t-old\r\n\n  t-new  \n", "t-old", 200},
      {"two tokens: the new one", "", "t-old\r\n\n  t-new  \n", "t-new", 200},
      {"two tokens: neither", "", "t-old\nt-new", "t-ne", 401},
      {"two settings tokens: the new one", "t-old\nt-new", "", "t-new", 200},
  };
  for (const TokenCase& c : cases) {
    ApiBase base(provider);
    if (!c.settings_token.empty()) add_settings_token(base.paths, c.settings_token);
    ServiceApi api(base.paths, {.environment_token = c.environment_token});
    auto reply = api.client(c.sent).Post("/api/extract_company", text_file());
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    if (c.status == 401) {
      EXPECT_EQ(reply->get_header_value("WWW-Authenticate"), "Bearer") << c.name;
      const Json failure = Json::parse(reply->body);
      EXPECT_EQ(failure["success"], false);
      EXPECT_NE(failure["error"].get<std::string>().find("Authorization: Bearer"),
                std::string::npos);
      EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), "*");
    }
  }
}

// The token from the environment: the variable, else the file it names, else systemd's
// credential; a named file that cannot be used stops the start instead of leaving the API open.
TEST(ApiAccessTest, TokenFromTheVariableAFileOrACredential) {
  testing::TempDir dir;
  const auto token_file = dir.write("token", "t-file\n");
  std::filesystem::create_directory(dir / "credentials");
  testing::write_file(dir / "credentials" / "api_token", "t-credential");
  struct Case {
    const char* variable;
    std::string file;
    std::string credentials;
    std::string token;  // "!": refused
  };
  const std::string missing = (dir / "missing").string();
  const std::string blank = dir.write("blank", " \n").string();
  // A pipe named by mistake: nobody writes to it, so reading it would hold the start for ever.
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const Case& c : {
           Case{"t-env", token_file.string(), (dir / "credentials").string(), "t-env"},
           Case{nullptr, token_file.string(), (dir / "credentials").string(), "t-file\n"},
           Case{nullptr, "", (dir / "credentials").string(), "t-credential"},
           Case{nullptr, "", dir.path().string(), ""},  // no credential of that name
           Case{nullptr, "", "", ""},
           Case{nullptr, missing, "", "!"},
           Case{nullptr, blank, "", "!"},
           Case{nullptr, fifo, "", "!"},
       }) {
    const auto set = [](const char* name, const std::string& value) {
      if (value.empty()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value.c_str(), 1);
      }
    };
    set(kApiTokenVariable, c.variable != nullptr ? c.variable : "");
    set(kApiTokenFileVariable, c.file);
    set(kCredentialsDirectoryVariable, c.credentials);
    if (c.token == "!") {
      EXPECT_THROW(token_from_environment(), std::runtime_error) << c.file;
    } else {
      EXPECT_EQ(token_from_environment(), c.token) << c.file << " " << c.credentials;
    }
  }
  for (const char* name :
       {kApiTokenVariable, kApiTokenFileVariable, kCredentialsDirectoryVariable}) {
    ::unsetenv(name);
  }
}

// Settings that cannot be read never open the API: whoever may hold the token, the request is
// refused with 503 and never reaches a model, and the API stays responsive.
TEST(ApiAccessTest, UnusableSettingsRefuseInsteadOfServingOpenly) {
  FakeHttpServer provider;
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  struct Case {
    const char* name;
    void (*spoil)(const std::filesystem::path& settings);
    ApiServiceOptions options;
  };
  const Case cases[] = {
      {"a token in a file with a trailing comma, service",
       [](const std::filesystem::path& p) {
         testing::write_file(p, R"({"ai_provider": "openai", "api_token": "t-file",})");
       },
       {.service = true, .environment_token = {}}},
      {"a pipe in place of the file, window mode",
       [](const std::filesystem::path& p) {
         std::filesystem::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       {}},
      {"/dev/zero in place of the file, service with a token from the environment",
       [](const std::filesystem::path& p) {
         std::filesystem::remove(p);
         std::filesystem::create_symlink("/dev/zero", p);
       },
       {.service = true, .environment_token = "t-env"}},
  };
  for (const Case& c : cases) {
    ApiBase base(provider);
    c.spoil(base.paths.settings_path);
    ServiceApi api(base.paths, c.options);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto started = std::chrono::steady_clock::now();
      auto reply = api.client("t-env").Post("/api/extract_company", text_file());
      ASSERT_TRUE(reply) << c.name;
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
      EXPECT_EQ(reply->status, 503) << c.name << ": " << reply->body;
      EXPECT_NE(reply->get_header_value("Retry-After"), "") << c.name;
      EXPECT_NE(Json::parse(reply->body)["error"].get<std::string>().find(
                    "Настройки сервиса недоступны: файл "),
                std::string::npos)
          << reply->body;
    }
  }
  EXPECT_EQ(provider.request_count(), 0u);
}

TEST(ApiAccessTest, PreflightAndHealthNeedNoToken) {
  FakeHttpServer provider;
  ApiBase base(provider);
  ServiceApi api(base.paths, {.service = true, .environment_token = "t-env"});
  httplib::Client client = api.client();
  auto preflight =
      client.Options("/api/extract_company", {{"Origin", "http://hr.example"},
                                              {"Access-Control-Request-Method", "POST"},
                                              {"Access-Control-Request-Headers", "authorization"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "authorization");

  auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "{\"status\":\"ok\"}\n");
}

TEST(ApiAccessTest, HealthRouteOnlyInTheServiceMode) {
  FakeHttpServer provider;
  ApiBase base(provider);
  ServiceApi api(base.paths, {});
  auto health = api.client().Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 404);
}

TEST(ApiAccessTest, AccessLogLineHoldsNoPersonalData) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797430800123));
  EXPECT_EQ(access_log_line({.method = "POST",
                             .route = "/api/extract_passport",
                             .status = 200,
                             .body_bytes = 123456,
                             .duration = std::chrono::milliseconds(2004)},
                            at),
            "2026-12-16T14:20:00.123Z POST /api/extract_passport 200 123456 2.004s");
  EXPECT_EQ(access_log_line({.method = "GET", .route = "", .status = 0}, at),
            "2026-12-16T14:20:00.123Z GET - - 0 0.000s")
      << "an unrouted path is not written (it may be anything a client sent)";
}

// The id, the client and the kind of a failure follow; a method that is not HTTP's own is
// OTHER; the JSON form carries the same.
TEST(ApiAccessTest, AccessLogLineNamesTheRequestItsClientAndItsFailure) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797430800123));
  const HttpAccess failed{.method = "POST",
                          .route = "/api/extract_passport",
                          .status = 200,
                          .body_bytes = 10,
                          .duration = std::chrono::milliseconds(1500),
                          .request_id = "req-1.a_B",
                          .client = "203.0.113.7",
                          .failure_kind = "timeout"};
  EXPECT_EQ(access_log_line(failed, at),
            "2026-12-16T14:20:00.123Z POST /api/extract_passport 200 10 1.500s id=req-1.a_B "
            "client=203.0.113.7 kind=timeout");
  const Json expected{{"time", "2026-12-16T14:20:00.123Z"},
                      {"method", "POST"},
                      {"route", "/api/extract_passport"},
                      {"status", 200},
                      {"bytes", 10},
                      {"duration_seconds", 1.5},
                      {"request_id", "req-1.a_B"},
                      {"client", "203.0.113.7"},
                      {"kind", "timeout"}};
  const Json logged = Json::parse(access_log_line(failed, at, LogFormat::json));
  EXPECT_EQ(logged.size(), expected.size()) << logged;
  for (const auto& [name, value] : expected.items()) EXPECT_EQ(logged[name], value) << name;
  const HttpAccess odd{.method = "BREW\nX", .route = "", .status = 0, .request_id = "r"};
  EXPECT_EQ(access_log_line(odd, at), "2026-12-16T14:20:00.123Z OTHER - - 0 0.000s id=r");
  const Json record = Json::parse(access_log_line(odd, at, LogFormat::json));
  EXPECT_EQ(record["method"], "OTHER");
  EXPECT_TRUE(record["status"].is_null());
  EXPECT_TRUE(record["kind"].is_null());
}

// Ready only when an extraction could succeed: settings that can be read, an uploads folder
// to store the document in. No token is asked for.
TEST(ApiAccessTest, ReadinessNamesWhatIsMissing) {
  FakeHttpServer provider;
  ApiBase base(provider);
  add_settings_token(base.paths, "t");
  ServiceApi api(base.paths, {.service = true});
  auto ready = api.client().Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;
  EXPECT_EQ(ready->body, "{\"status\":\"ready\"}\n");

  std::filesystem::remove_all(base.paths.upload_dir);
  auto no_uploads = api.client().Get("/readyz");
  ASSERT_TRUE(no_uploads);
  EXPECT_EQ(no_uploads->status, 503);
  EXPECT_NE(no_uploads->body.find("uploads"), std::string::npos) << no_uploads->body;
  EXPECT_EQ(no_uploads->get_header_value("Retry-After"), "5");
  std::filesystem::create_directory(base.paths.upload_dir);

  testing::write_file(base.paths.settings_path, "{\"api_token\": \"t\",}");
  auto broken = api.client().Get("/readyz");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 503);
  EXPECT_EQ(Json::parse(broken->body)["error"].get<std::string>().rfind(
                "Настройки сервиса недоступны: ", 0),
            0u)
      << broken->body;
  auto health = api.client().Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << "liveness does not depend on the settings";
}

// Every reply carries the request's id: the client's own when it is a plain short token,
// otherwise a new one for each request.
TEST(ApiAccessTest, EveryReplyCarriesTheRequestId) {
  FakeHttpServer provider;
  ApiBase base(provider);
  add_settings_token(base.paths, "t");
  ServiceApi api(base.paths, {.service = true});
  const std::string kept(64, 'a');
  struct Case {
    std::string sent;  // "": none
    bool kept;
  };
  for (const Case& c : {Case{"abc-1.2_Z", true}, Case{kept, true}, Case{kept + "a", false},
                        Case{"a b", false}, Case{"", false}, Case{"ид", false}}) {
    httplib::Headers headers;
    if (!c.sent.empty()) headers.emplace("X-Request-Id", c.sent);
    auto health = api.client().Get("/healthz", headers);
    auto refused = api.client().Post("/api/extract_company", headers, text_file());
    ASSERT_TRUE(health && refused);
    EXPECT_EQ(refused->status, 401);
    const std::string first = health->get_header_value("X-Request-Id");
    const std::string second = refused->get_header_value("X-Request-Id");
    if (c.kept) {
      EXPECT_EQ(first, c.sent);
      EXPECT_EQ(second, c.sent);
    } else {
      EXPECT_EQ(first.size(), 32u) << c.sent;
      EXPECT_EQ(second.size(), 32u) << c.sent;
      EXPECT_NE(first, second) << "each request gets its own";
    }
  }
}

}  // namespace
}  // namespace docextract::app::access_testing
