// The service's metrics at /metrics: behind the access token, counting what the API answered,
// what the providers did and which documents were read, in a text that Prometheus's own
// checker accepts, and answered while every handler is busy.
#include "app/metrics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_limits_support.h"
#include "api_test_support.h"
#include "app/api_server.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "sys/child_process.h"
#include "sys/fd.h"
#include "sys/program_search.h"

namespace docextract::app::metrics_testing {
namespace {

using testing::FakeHttpServer;
using testing::ScriptedReply;

constexpr const char* kToken = "s3cret-metrics-token";

// The samples of an exposition, each under its name and its labels sorted by name:
// "name{a=\"1\",b=\"2\"}" → value.
std::map<std::string, double> samples_of(const std::string& text) {
  std::map<std::string, double> samples;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.rfind(' ');
    std::string series = line.substr(0, space);
    std::map<std::string, std::string> labels;
    if (const std::size_t open = series.find('{'); open != std::string::npos) {
      std::size_t at = open + 1;
      while (at < series.size() && series[at] != '}') {
        const std::size_t equals = series.find('=', at);
        const std::size_t close = series.find('"', equals + 2);
        labels[series.substr(at, equals - at)] = series.substr(equals + 2, close - equals - 2);
        at = series[close + 1] == ',' ? close + 2 : close + 1;
      }
      series.resize(open);
    }
    std::string key = series + "{";
    for (const auto& [name, value] : labels) {
      key += (key.back() == '{' ? "" : ",") + name + "=\"" + value + "\"";
    }
    samples[key + "}"] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// The value of the sample `name` with exactly `labels`; nothing when the exposition lacks it.
std::optional<double> sample(const std::map<std::string, double>& samples, const std::string& name,
                             const std::map<std::string, std::string>& labels = {}) {
  std::string key = name + "{";
  for (const auto& [label, value] : labels) {
    key += (key.back() == '{' ? "" : ",") + label + "=\"" + value + "\"";
  }
  const auto found = samples.find(key + "}");
  if (found == samples.end()) return std::nullopt;
  return found->second;
}

// The service mode's API, closed by kToken, on a free loopback port.
class MeteredApi {
 public:
  explicit MeteredApi(const Paths& paths, ApiServerLimits limits = {})
      : server_(paths, limits, {.service = true, .environment_token = kToken}) {
    port = server_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_.listen(); });
  }
  ~MeteredApi() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  httplib::Client client(const std::string& token = kToken) const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    if (!token.empty()) client.set_bearer_token_auth(token);
    return client;
  }
  httplib::Result extract(const std::string& file_name, const std::string& token = kToken) const {
    return client(token).Post("/api/extract_company", httplib::MultipartFormDataItems{
                                                          {"file", "ООО Ромашка, ИНН 7707083893",
                                                           file_name, "text/plain"}});
  }
  // The exposition, asked for with the token.
  std::string scrape() const {
    auto reply = client().Get(std::string(kMetricsPath));
    if (!reply || reply->status != 200) {
      ADD_FAILURE() << "GET /metrics: " << (reply ? std::to_string(reply->status) : "no reply");
      return "";
    }
    return reply->body;
  }
  // Scrapes until `settled` holds for the samples (a request answered a moment ago may still
  // be closing on the server's side) or a minute has passed; returns the last exposition.
  template <typename Settled>
  std::string scrape_until(Settled settled) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text = scrape();
    while (!settled(samples_of(text)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      text = scrape();
    }
    return text;
  }
  int port = 0;

 private:
  ApiServer server_;
  std::thread thread_;
};

ScriptedReply provider_refusal(int status) {
  // The client does not retry what the provider says not to.
  return ScriptedReply{.status = status,
                       .body = R"({"error": {"message": "refused"}})",
                       .headers = {{"x-should-retry", "false"}}};
}

// A success, a provider's 429 and 500, a document of a format not accepted, a wrong token and
// an unknown path: what an operator watches for.
void send_mixed_traffic(FakeHttpServer& provider, const MeteredApi& api) {
  provider.script({testing::chat_completion_reply(R"({"ok": 1})"), provider_refusal(429),
                   provider_refusal(500)});
  for (int i = 0; i < 3; ++i) {
    auto reply = api.extract("Иванов_card.txt");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
  }
  auto unsupported = api.extract("Иванов_card.exe");
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(unsupported->status, 500) << unsupported->body;
  auto refused = api.extract("Иванов_card.txt", "wrong-token");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto unknown = api.client().Get("/private/Ivanov-passport.pdf");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST(MetricsTest, CountsRequestsProviderOutcomesAndDocuments) {
  FakeHttpServer provider;
  ApiBase base(provider);
  MeteredApi api(base.paths);
  send_mixed_traffic(provider, api);
  if (HasFatalFailure()) return;

  for (const std::string token : {"", "wrong-token"}) {
    auto refused = api.client(token).Get(std::string(kMetricsPath));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << "token «" << token << "»";
    EXPECT_EQ(refused->body.find("docextract_"), std::string::npos);
  }
  auto reply = api.client().Get(std::string(kMetricsPath));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->get_header_value("Content-Type"), kMetricsContentType);
  const std::string text = api.scrape_until([](const std::map<std::string, double>& samples) {
    return sample(samples, "docextract_requests_in_flight") == 1;
  });
  const auto samples = samples_of(text);

  struct Expected {
    std::string name;
    std::map<std::string, std::string> labels;
    double value;
  };
  const std::string extract = "/api/extract_company";
  const std::vector<Expected> expected = {
      {"docextract_http_requests_total", {{"route", extract}, {"status", "200"}}, 3},
      {"docextract_http_requests_total", {{"route", extract}, {"status", "500"}}, 1},
      {"docextract_http_requests_total", {{"route", extract}, {"status", "401"}}, 1},
      {"docextract_http_requests_total", {{"route", "other"}, {"status", "404"}}, 1},
      {"docextract_http_requests_total", {{"route", "/metrics"}, {"status", "401"}}, 2},
      {"docextract_http_request_duration_seconds_count", {{"route", extract}}, 5},
      {"docextract_http_request_duration_seconds_bucket", {{"route", extract}, {"le", "600"}}, 5},
      {"docextract_provider_requests_total", {{"provider", "openai"}, {"outcome", "ok"}}, 1},
      {"docextract_provider_requests_total",
       {{"provider", "openai"}, {"outcome", "rate_limit"}},
       1},
      {"docextract_provider_requests_total", {{"provider", "openai"}, {"outcome", "server"}}, 1},
      {"docextract_documents_parsed_total", {{"format", "txt"}, {"outcome", "ok"}}, 3},
      {"docextract_documents_parsed_total", {{"format", "other"}, {"outcome", "failed"}}, 1},
      // The scrape itself is the one request under way.
      {"docextract_requests_in_flight", {}, 1},
      {"docextract_requests_waiting", {}, 0},
      {"docextract_document_workers", {{"state", "busy"}}, 0},
      {"docextract_document_workers", {{"state", "waiting"}}, 0},
  };
  for (const Expected& e : expected) {
    const std::optional<double> value = sample(samples, e.name, e.labels);
    ASSERT_TRUE(value) << e.name << " missing from\n" << text;
    EXPECT_EQ(*value, e.value) << e.name << " " << ::testing::PrintToString(e.labels);
  }
  EXPECT_TRUE(sample(samples, "docextract_document_workers", {{"state", "idle"}}));
  EXPECT_EQ(provider.request_count(), 3u) << "the refused request never reached the provider";
  for (const char* secret : {"Иванов", "card", "exe", "private", "Ivanov", kToken, "wrong-token"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  }
}

// What the server never sees in the normal course: a client that left before its reply, and a
// route that matched nothing, are counted under fixed names; a model call abandoned with its
// request is "cancelled", not a failure of the provider.
TEST(MetricsTest, UnansweredAndUnroutedRequestsKeepFixedLabels) {
  Metrics metrics;
  metrics.count_request({.method = "GET", .route = "", .status = 0});
  metrics.service_events().provider_called(
      "gigachat", service::provider_outcome(false, service::FailureKind::timeout,
                                            /*cancelled=*/true));
  metrics.service_events().document_read("pdf", service::kOutcomeBusy);
  const auto samples = samples_of(
      metrics.exposition({.in_flight = 7, .waiting = 3}, {.busy = 4, .idle = 1, .waiting = 2}));
  EXPECT_EQ(
      sample(samples, "docextract_http_requests_total", {{"route", "other"}, {"status", "none"}}),
      1);
  EXPECT_EQ(sample(samples, "docextract_provider_requests_total",
                   {{"provider", "gigachat"}, {"outcome", "cancelled"}}),
            1);
  EXPECT_EQ(sample(samples, "docextract_documents_parsed_total",
                   {{"format", "pdf"}, {"outcome", "busy"}}),
            1);
  EXPECT_EQ(sample(samples, "docextract_requests_in_flight"), 7);
  EXPECT_EQ(sample(samples, "docextract_requests_waiting"), 3);
  EXPECT_EQ(sample(samples, "docextract_document_workers", {{"state", "busy"}}), 4);
  EXPECT_EQ(sample(samples, "docextract_document_workers", {{"state", "idle"}}), 1);
  EXPECT_EQ(sample(samples, "docextract_document_workers", {{"state", "waiting"}}), 2);
}

// With the setting reask on, each time the model is asked again is counted by its reason.
TEST(MetricsTest, CountsReasksByReason) {
  FakeHttpServer provider;
  ApiBase base(provider);
  testing::write_file(base.paths.settings_path, Json{{"ai_provider", "openai"},
                                                     {"ai_api_key", "test-key"},
                                                     {"ai_endpoint", provider.url() + "/v1"},
                                                     {"reask", true}}
                                                    .dump());
  MeteredApi api(base.paths);
  // Prose, then a partial answer with a wrong INN, then the right one; then a partial answer
  // asked about once, the same again.
  provider.script({testing::chat_completion_reply("Реквизиты: ООО Ромашка"),
                   testing::chat_completion_reply(R"({"inn": "7707083894"})"),
                   testing::chat_completion_reply(R"({"inn": "7707083893"})"),
                   testing::chat_completion_reply(R"({"inn": "7707083893"})")});
  for (int i = 0; i < 2; ++i) {
    auto reply = api.extract("card.txt");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
  }
  const auto samples = samples_of(api.scrape());
  for (const char* reason : {"no_json", "schema", "checks"}) {
    EXPECT_EQ(sample(samples, "docextract_reasks_total", {{"reason", reason}}), 1) << reason;
  }
  EXPECT_EQ(sample(samples, "docextract_provider_requests_total",
                   {{"provider", "openai"}, {"outcome", "ok"}}),
            5);
  EXPECT_EQ(provider.request_count(), 5u);
}

// promtool's verdict on `exposition`, read from its standard input: its exit status and what
// it printed.
struct Verdict {
  bool passed = false;
  std::string output;
};

Verdict promtool_check(const std::filesystem::path& promtool, const std::string& exposition) {
  testing::TempDir dir;
  const sys::Fd input(::open(dir.write("metrics.txt", exposition).c_str(), O_RDONLY | O_CLOEXEC));
  int pipe_ends[2];
  EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  sys::Fd read_end(pipe_ends[0]);
  sys::Fd write_end(pipe_ends[1]);
  sys::SpawnOptions options;
  options.stdin_fd = input.get();
  options.stdout_fd = write_end.get();
  options.stderr_fd = write_end.get();
  sys::ChildProcess child = sys::ChildProcess::spawn(promtool, {"check", "metrics"}, options);
  write_end.reset();
  const auto deadline = sys::Clock::now() + std::chrono::seconds(60);
  Verdict verdict;
  EXPECT_TRUE(sys::read_until_closed(read_end.get(), deadline, verdict.output, 1 << 20));
  const std::optional<sys::ExitStatus> status = child.wait_until(deadline);
  verdict.passed = status && status->success();
  return verdict;
}

TEST(MetricsTest, ExpositionPassesPromtool) {
  const std::optional<std::filesystem::path> promtool =
      sys::find_program("promtool", sys::process_search_path(), sys::EmptyPathEntry::skipped);
  if (!promtool) {
    GTEST_SKIP() << "promtool not found (Debian package prometheus; scripts/install-deps.sh "
                    "--tests installs it)";
  }
  FakeHttpServer provider;
  ApiBase base(provider);
  MeteredApi api(base.paths);
  send_mixed_traffic(provider, api);
  if (HasFatalFailure()) return;
  const std::string exposition = api.scrape();
  ASSERT_NE(exposition.find("docextract_http_request_duration_seconds_bucket"), std::string::npos);
  const Verdict verdict = promtool_check(*promtool, exposition);
  EXPECT_TRUE(verdict.passed) << verdict.output << "\n" << exposition;
  EXPECT_EQ(verdict.output, "") << "lint findings";
}

// A scrape answers while every handler is busy and the queue holds a request: the very moment
// an operator looks.
TEST(MetricsTest, AnswersWhileEveryHandlerIsBusy) {
  SlowProvider provider(std::chrono::minutes(5));
  testing::TempDir dir;
  const Paths paths = Paths::under(dir.path());
  std::filesystem::create_directory(paths.upload_dir);
  testing::write_file(paths.settings_path, Json{{"ai_provider", "openai"},
                                                {"ai_api_key", "test-key"},
                                                {"ai_endpoint", provider.url() + "/v1"}}
                                               .dump());
  MeteredApi api(paths, ApiServerLimits{.jobs = 1, .waiting_jobs = 4});
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&api] { (void)api.extract("a.txt"); });
  }
  const auto samples = samples_of(api.scrape_until([&provider](const auto& samples) {
    return provider.calls() == 1 && sample(samples, "docextract_requests_waiting") == 1 &&
           sample(samples, "docextract_requests_in_flight") == 3;
  }));
  EXPECT_EQ(sample(samples, "docextract_requests_waiting"), 1);
  EXPECT_EQ(sample(samples, "docextract_requests_in_flight"), 3)
      << "the running extraction, the waiting one and the scrape";
  EXPECT_EQ(provider.calls(), 1);
  api.stop();  // cancels both extractions
  for (std::thread& client : clients) client.join();
}

}  // namespace
}  // namespace docextract::app::metrics_testing
