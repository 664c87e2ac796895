#include "app/api_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "api_test_support.h"
#include "extraction/document_types.h"
#include "intake/intake_error.h"
#include "support/fake_http_server.h"
#include "support/stored_name.h"
#include "support/temp_dir.h"

namespace docextract::app {
namespace {

using std::chrono::steady_clock;
using testing::FakeHttpServer;
using testing::TempDir;

constexpr char kNoFileReply[] =
    "{\"error\":\"\\u0424\\u0430\\u0439\\u043b \\u043d\\u0435 \\u043f\\u0435\\u0440\\u0435"
    "\\u0434\\u0430\\u043d\",\"success\":false}\n";

size_t files_in(const std::filesystem::path& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Sends `request` as it is and returns everything the server answers (headers and a body of
// the announced length).
std::string raw_exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
      const size_t end = answer.find("\r\n\r\n");
      const size_t length_at = answer.find("Content-Length: ");
      if (end != std::string::npos && length_at != std::string::npos &&
          answer.size() >= end + 4 + std::stoul(answer.substr(length_at + 16))) {
        break;
      }
    }
  }
  ::close(fd);
  return answer;
}

httplib::MultipartFormDataItems file_part(const std::string& filename, const std::string& content,
                                          const std::string& name = "file") {
  return {{name, content, filename, "application/octet-stream"}};
}

class ApiServerTest : public ::testing::Test {
 protected:
  FakeHttpServer provider;
  ApiBase base{provider};
  RunningApi api{base.paths};
  httplib::Client client = api.client();
};

TEST_F(ApiServerTest, CompanyExtractionFromTextFile) {
  provider.script(
      {testing::chat_completion_reply(R"({"Название": "ООО Ромашка", "ИНН": "7701"})")});
  auto res = client.Post("/api/extract_company",
                         file_part("Реквизиты company.txt", "ООО «Ромашка», ИНН 7701"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
  const Json reply = Json::parse(res->body);
  ASSERT_EQ(reply["success"], true) << res->body;
  EXPECT_EQ(reply["data"],
            (Json{{"ИНН", "7701"}, {"Название", "ООО Ромашка"}}));  // as sent: sorted
  const std::string stored = reply["file_name"];
  EXPECT_TRUE(testing::is_stored_name(stored, "_company.txt")) << "Cyrillic words vanish";
  // The document reached the provider, and no copy is left.
  ASSERT_EQ(provider.request_count(), 1u);
  EXPECT_NE(provider.requests()[0].body.find("7701"), std::string::npos);
  EXPECT_EQ(files_in(base.paths.upload_dir), 0u);
}

TEST_F(ApiServerTest, ReplyBytesAreSortedCompactAndAsciiEscaped) {
  provider.script({testing::chat_completion_reply(
      R"({"Фамилия": "Ёлкин", "Адрес": {"Город": "Москва", "Дом": 1}, "list": [3, 1]})")});
  auto res = client.Post("/api/extract_company", file_part("a.txt", "text"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string stored = Json::parse(res->body)["file_name"];
  EXPECT_EQ(res->body,
            "{\"data\":{\"list\":[3,1],"
            "\"\\u0410\\u0434\\u0440\\u0435\\u0441\":{\"\\u0413\\u043e\\u0440\\u043e\\u0434\":"
            "\"\\u041c\\u043e\\u0441\\u043a\\u0432\\u0430\",\"\\u0414\\u043e\\u043c\":1},"
            "\"\\u0424\\u0430\\u043c\\u0438\\u043b\\u0438\\u044f\":"
            "\"\\u0401\\u043b\\u043a\\u0438\\u043d\"},"
            "\"file_name\":\"" +
                stored + "\",\"success\":true}\n");
}

TEST_F(ApiServerTest, ProviderFailureIsStatus200WithFailureRecord) {
  testing::ScriptedReply overloaded;
  overloaded.status = 500;
  overloaded.body = R"({"error": {"message": "overloaded"}})";
  provider.script({overloaded});
  auto res = client.Post("/api/extract_invoice", file_part("invoice.txt", "Счёт № 1"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const Json reply = Json::parse(res->body);
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(reply["error"].is_string() && !reply["error"].get<std::string>().empty());
  EXPECT_EQ(files_in(base.paths.upload_dir), 0u);
}

TEST_F(ApiServerTest, MissingFileIsStatus400) {
  struct Case {
    const char* name;
    httplib::MultipartFormDataItems items;
  };
  const std::vector<Case> cases = {
      {"no parts at all", {}},
      {"another field only", file_part("a.txt", "x", "document")},
      {"empty file name, with content", file_part("", "content")},
  };
  for (const auto& c : cases) {
    auto res = client.Post("/api/extract_passport", c.items);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 400) << c.name;
    EXPECT_EQ(res->body, kNoFileReply) << c.name;
  }
  auto bare = client.Post("/api/extract_passport", "", "application/json");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 400);
  EXPECT_EQ(bare->body, kNoFileReply);
  EXPECT_EQ(provider.request_count(), 0u);
}

TEST_F(ApiServerTest, FirstFilePartWins) {
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  httplib::MultipartFormDataItems items = {{"file", "first document", "first.txt", "text/plain"},
                                           {"file", "second document", "second.txt", "text/plain"}};
  auto res = client.Post("/api/extract_company", items);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string stored = Json::parse(res->body)["file_name"];
  EXPECT_TRUE(testing::is_stored_name(stored, "_first.txt")) << stored;
  EXPECT_NE(provider.requests()[0].body.find("first document"), std::string::npos);
}

TEST_F(ApiServerTest, IntakeErrorsAreStatus500AndLeaveNoCopy) {
  struct Case {
    std::string filename;
    std::string expected_error;
  };
  const std::vector<Case> cases = {
      {"scan.xyz", "Неподдерживаемый формат файла: .xyz"},
      {"паспорт.jpg", "Неподдерживаемый формат файла: "},  // sanitises to "jpg": no extension
  };
  for (const auto& c : cases) {
    auto res = client.Post("/api/extract_passport", file_part(c.filename, "bytes"));
    ASSERT_TRUE(res) << c.filename;
    EXPECT_EQ(res->status, 500) << c.filename;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(res->body), (Json{{"error", c.expected_error}, {"success", false}}))
        << c.filename;
    EXPECT_EQ(files_in(base.paths.upload_dir), 0u) << c.filename;
  }
  EXPECT_EQ(provider.request_count(), 0u);
}

TEST_F(ApiServerTest, PathPartsOfTheClientNameAreDropped) {
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  auto res = client.Post("/api/extract_passport", file_part("../../x.png", "\x89PNG\r\n\x1a\n"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string stored = Json::parse(res->body)["file_name"];
  EXPECT_TRUE(testing::is_stored_name(stored, "_x.png")) << stored;
  EXPECT_FALSE(std::filesystem::exists(base.dir.path().parent_path() / "x.png"));
  EXPECT_EQ(files_in(base.paths.upload_dir), 0u);
}

TEST_F(ApiServerTest, MissingUploadFolderIsStatus500WithMessage) {
  std::filesystem::remove(base.paths.upload_dir);
  auto res = client.Post("/api/extract_company", file_part("a.txt", "text"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  const Json reply = Json::parse(res->body);
  EXPECT_EQ(reply["success"], false);
  EXPECT_NE(reply["error"].get<std::string>().find("Не удалось сохранить"), std::string::npos);
}

TEST_F(ApiServerTest, MethodsPathsAndCrossOriginRequests) {
  auto get = client.Get("/api/extract_company");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_NE(get->get_header_value("Allow").find("POST"), std::string::npos);
  EXPECT_EQ(Json::parse(get->body)["success"], false);

  auto unknown = client.Post("/api/extract_unknown", file_part("a.txt", "x"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(Json::parse(unknown->body)["success"], false);

  httplib::Headers preflight = {{"Origin", "http://example.org"},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "X-Custom, Content-Type"}};
  auto options = client.Options("/api/extract_etk", preflight);
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->status == 204 || options->status == 200) << options->status;
  EXPECT_EQ(options->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(options->get_header_value("Access-Control-Allow-Methods").find("POST"),
            std::string::npos);
  EXPECT_EQ(options->get_header_value("Access-Control-Allow-Headers"), "X-Custom, Content-Type");
}

TEST_F(ApiServerTest, EveryBuiltDocumentTypeHasARoute) {
  for (const extraction::DocumentType& type : extraction::document_types()) {
    auto res =
        client.Post("/api/extract_" + std::string(type.key), httplib::MultipartFormDataItems{});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << type.key;  // routed: the handler asked for the file
  }
}

TEST_F(ApiServerTest, OversizedRequestIsRefusedWith413BeforeItIsRead) {
  // Only the announced length counts: the server answers before the body arrives.
  const std::string reply =
      raw_exchange(api.port(),
                   "POST /api/extract_company HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: multipart/form-data; boundary=xyz\r\n"
                   "Content-Length: " +
                       std::to_string(kMaxRequestBytes + 1) + "\r\n\r\n--xyz\r\n");
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply;
  const Json body = Json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["success"], false);
  EXPECT_NE(body["error"].get<std::string>().find("256"), std::string::npos);
  EXPECT_EQ(files_in(base.paths.upload_dir), 0u);
}

TEST_F(ApiServerTest, SlowModelCallsDoNotHoldUpEachOther) {
  // Beyond the library's default of 8 workers: 24 calls of 4 s each would take three rounds,
  // 12 s, there. One round it must be, with as much again to spare for a loaded machine.
  constexpr auto kModelTime = std::chrono::seconds(4);
  testing::ScriptedReply slow = testing::chat_completion_reply(R"({"ok": 1})");
  slow.delay = kModelTime;
  provider.script({slow});
  constexpr int kRequests = 24;
  std::vector<std::thread> clients;
  std::vector<std::string> stored(kRequests);
  std::atomic<int> succeeded{0};
  const auto started = steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client c = api.client();
      auto res =
          c.Post("/api/extract_company", file_part("same name.txt", "text " + std::to_string(i)));
      if (res && res->status == 200) {
        const Json reply = Json::parse(res->body);
        if (reply["success"] == true) {
          stored[i] = reply["file_name"];
          ++succeeded;
          return;
        }
      }
      stored[i] = "failed " + std::to_string(i) + ": " +
                  (res ? res->body : httplib::to_string(res.error()));
    });
  }
  for (auto& t : clients) t.join();
  const auto elapsed = steady_clock::now() - started;
  EXPECT_EQ(succeeded.load(), kRequests) << ::testing::PrintToString(stored);
  EXPECT_LT(elapsed, 2 * kModelTime);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(std::unique(stored.begin(), stored.end()), stored.end())
      << "the same client name never collides";
  EXPECT_EQ(files_in(base.paths.upload_dir), 0u);
}

TEST_F(ApiServerTest, CopyIsRemovedWhenTheClientGivesUp) {
  testing::ScriptedReply slow = testing::chat_completion_reply(R"({"ok": 1})");
  // The client gives up after 1 s, the model answers after 4: room on both sides for a loaded
  // machine to store the copy before the client leaves and to look while the call runs.
  slow.delay = std::chrono::seconds(4);
  provider.script({slow});
  httplib::Client impatient("127.0.0.1", api.port());
  impatient.set_read_timeout(1, 0);
  auto res = impatient.Post("/api/extract_company", file_part("a.txt", "text"));
  EXPECT_FALSE(res);
  // The copy goes as soon as the client has gone, not when the model call ends.
  const auto deadline = steady_clock::now() + std::chrono::seconds(2);
  while (files_in(base.paths.upload_dir) != 0 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(files_in(base.paths.upload_dir), 0u);
  EXPECT_EQ(provider.request_count(), 1u) << "the model call had begun";
}

// _handle_api_extract on its own, with operations that look at the stored copy.
class HandleApiExtractTest : public ::testing::Test {
 protected:
  TempDir dir;
  Paths paths = Paths::under(dir.path());
  void SetUp() override { std::filesystem::create_directory(paths.upload_dir); }
};

TEST_F(HandleApiExtractTest, OperationSeesTheUploadedBytesUnderTheStoredName) {
  const std::string bytes("binary\0bytes\xff", 13);
  std::string seen_path, seen_bytes;
  const FormPart file{"file", "Скан договора v2.pdf", bytes};
  InboundReply reply = _handle_api_extract(paths, file, [&](const std::string& path) {
    seen_path = path;
    seen_bytes = testing::read_file(path);
    return service::ExtractionResult{
        true, Json{{"k", "v"}}, std::filesystem::path(path).filename().string(), {}};
  });
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(seen_bytes, bytes);
  EXPECT_EQ(std::filesystem::path(seen_path).parent_path(), paths.upload_dir);
  const std::string name = std::filesystem::path(seen_path).filename();
  EXPECT_TRUE(testing::is_stored_name(name, "_v2.pdf")) << name;
  EXPECT_FALSE(std::filesystem::exists(seen_path));
}

TEST_F(HandleApiExtractTest, RaisedErrorsBecomeStatus500AndTheCopyIsGone) {
  std::string seen_path;
  const FormPart file{"file", "a.txt", "x"};
  InboundReply reply =
      _handle_api_extract(paths, file, [&](const std::string& path) -> service::ExtractionResult {
        seen_path = path;
        throw intake::IntakeError("Не удалось прочитать файл");
      });
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(Json::parse(reply.body),
            (Json{{"error", "Не удалось прочитать файл"}, {"success", false}}));
  EXPECT_FALSE(seen_path.empty());
  EXPECT_FALSE(std::filesystem::exists(seen_path));

  // Errors that are not exceptions of the standard library still leave no copy behind.
  EXPECT_THROW(_handle_api_extract(paths, file,
                                   [&](const std::string& path) -> service::ExtractionResult {
                                     seen_path = path;
                                     throw 42;
                                   }),
               int);
  EXPECT_FALSE(std::filesystem::exists(seen_path));
  EXPECT_EQ(files_in(paths.upload_dir), 0u);
}

TEST_F(HandleApiExtractTest, OperationThatDeletesTheCopyItselfIsFine) {
  const FormPart file{"file", "a.txt", "x"};
  InboundReply reply = _handle_api_extract(paths, file, [&](const std::string& path) {
    std::filesystem::remove(path);
    return service::ExtractionResult{false, Json(), {}, "Ошибка провайдера"};
  });
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body), (Json{{"error", "Ошибка провайдера"}, {"success", false}}));
}

TEST(ApiServerPortTest, TakenPortIsReportedInRussian) {
  TempDir dir;
  ApiServer first(Paths::under(dir.path()));
  const int port = first.bind("127.0.0.1", 0);
  ApiServer second(Paths::under(dir.path()));
  try {
    second.bind("127.0.0.1", port);
    FAIL() << "a taken port must be refused";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("порт"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace docextract::app
