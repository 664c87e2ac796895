#include "llm/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "llm_test_support.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract::llm {
namespace {

using testing::FakeHttpServer;
using testing::reply;
using testing::ScriptedReply;

// A loopback port on which nothing listens any more.
int closed_port() {
  FakeHttpServer server;
  return server.port();
}

TEST(HttpClientTest, SendsBodyAndHeadersAndCapturesTheReply) {
  FakeHttpServer server;
  server.script({[] {
    ScriptedReply r = reply(201, "created", "text/plain");
    r.headers = {{"X-Reply", "yes"}};
    return r;
  }()});
  OutboundRequest request;
  request.url = server.url() + "/items?x=1";
  request.headers = {{"Content-Type", "application/json"}, {"X-Token", "abc"}};
  request.body = std::string(1536 * 1024, 'a');  // large enough for libcurl's 100-continue

  OutboundResponse response = http_send(request);

  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "created");
  EXPECT_EQ(response.header("x-reply"), "yes");
  ASSERT_EQ(server.request_count(), 1u);
  auto received = server.requests()[0];
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.path, "/items");
  EXPECT_EQ(received.body, request.body);
  EXPECT_EQ(received.header("X-Token"), "abc");
  EXPECT_EQ(received.header("Expect"), "");
}

TEST(HttpClientTest, RepliesOverTheLimitAreCutOff) {
  constexpr size_t kLimit = 64 * 1024;
  struct Case {
    std::string name;
    ScriptedReply reply;
    bool fits;
  };
  ScriptedReply long_header = reply(200, "{}");
  long_header.headers = {{"X-Padding", std::string(kLimit, 'h')}};
  const std::vector<Case> cases = {
      {"body within", reply(200, std::string(kLimit / 2, 'b')), true},
      {"body over", reply(200, std::string(kLimit + 1, 'b')), false},
      {"error body over", reply(500, std::string(4 * kLimit, 'b')), false},
      {"headers over", long_header, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.script({c.reply});
    OutboundRequest request;
    request.url = server.url() + "/v1/chat/completions";
    request.body = "{}";
    request.max_reply_bytes = kLimit;
    try {
      OutboundResponse response = http_send(request);
      EXPECT_TRUE(c.fits);
      EXPECT_EQ(response.body, c.reply.body);
    } catch (const HttpError& error) {
      EXPECT_FALSE(c.fits);
      const std::string expected =
          "Ответ от 127.0.0.1:" + std::to_string(server.port()) + " слишком большой";
      EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
      EXPECT_FALSE(error.transient());
    }
  }
}

// A body whose production fails half-way, as a picture file that changed size would.
class FailingBody final : public BodySource {
 public:
  uint64_t size() const override { return 1 << 20; }
  size_t read(char* out, size_t max) override {
    if (sent_ >= size() / 2) throw std::runtime_error("Файл изменился во время отправки");
    const size_t count = std::min<uint64_t>(max, size() / 2 - sent_);
    std::fill_n(out, count, 'x');
    sent_ += count;
    return count;
  }
  void seek(uint64_t offset) override { sent_ = offset; }

 private:
  uint64_t sent_ = 0;
};

TEST(HttpClientTest, BodySourceFailureIsReportedWithItsOwnMessage) {
  FakeHttpServer server;
  server.script({reply(200, "{}")});
  FailingBody body;
  OutboundRequest request;
  request.url = server.url() + "/upload";
  request.body_source = &body;
  try {
    http_send(request);
    FAIL() << "a broken body was sent";
  } catch (const HttpError& error) {
    EXPECT_EQ(std::string(error.what()), "Файл изменился во время отправки");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClientTest, SendsMultipartForm) {
  FakeHttpServer server;
  server.script({reply(200, "{}")});
  OutboundRequest request;
  request.url = server.url() + "/files";
  request.form = {{"purpose", "general", "", ""},
                  {"file", std::string("\x00\xff binary", 9), "скан.pdf", "application/pdf"}};

  ASSERT_EQ(http_send(request).status, 200);

  auto parts = server.requests().at(0).parts;
  ASSERT_EQ(parts.size(), 2u);
  for (const auto& part : parts) {
    if (part.name == "file") {
      EXPECT_EQ(part.content, request.form[1].data);
      EXPECT_EQ(part.filename, "скан.pdf");
      EXPECT_EQ(part.content_type, "application/pdf");
    } else {
      EXPECT_EQ(part.name, "purpose");
      EXPECT_EQ(part.content, "general");
    }
  }
}

TEST(HttpClientTest, GetSendsNoBody) {
  FakeHttpServer server;
  server.script({reply(200, "ok")});
  OutboundRequest request;
  request.method = "GET";
  request.url = server.url() + "/x";
  EXPECT_EQ(http_send(request).body, "ok");
  EXPECT_EQ(server.requests().at(0).method, "GET");
}

struct FailureCase {
  std::string name;
  std::string url;
  std::string server_url;
  std::vector<std::pair<std::string, std::string>> headers;
  HttpError::Kind kind;
  std::string message_start;  // followed by libcurl's words in parentheses, where it has any
};

// Failures are Russian, name the server as configured (never its credentials or query) and
// keep libcurl's own words in parentheses.
TEST(HttpClientTest, FailuresAreRussianAndNameTheServer) {
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port());
  FakeHttpServer untrusted{testing::TlsFiles{testing::fixture("tls/server_a.pem").string(),
                                             testing::fixture("tls/server_a.key").string()}};
  const std::vector<FailureCase> cases = {
      {"refused",
       "http://" + closed + "/v1/chat/completions",
       "http://" + closed + "/v1",
       {},
       HttpError::Kind::connect,
       "Не удалось подключиться к серверу модели http://" + closed + "/v1 (Failed to connect"},
      {"refused, server as requested",
       "http://" + closed + "/v1",
       "",
       {},
       HttpError::Kind::connect,
       "Не удалось подключиться к серверу модели http://" + closed + "/v1 ("},
      {"unknown host",
       "http://model-server.invalid/v1/chat/completions",
       "http://model-server.invalid/v1",
       {},
       HttpError::Kind::resolve,
       "Не удалось найти сервер модели http://model-server.invalid/v1 (Could not resolve host"},
      {"untrusted certificate",
       untrusted.url() + "/v1/chat/completions",
       untrusted.url() + "/v1",
       {},
       HttpError::Kind::tls,
       "Не удалось установить защищённое соединение с " + untrusted.url() + "/v1 ("},
      {"no scheme",
       "/v1/chat/completions",
       "",
       {},
       HttpError::Kind::bad_request,
       "Некорректный адрес запроса «/v1/chat/completions» ("},
      {"other scheme",
       "ftp://127.0.0.1/x",
       "",
       {},
       HttpError::Kind::bad_request,
       "Некорректный адрес запроса «ftp://127.0.0.1/x» ("},
      {"header injection",
       "http://" + closed,
       "",
       {{"Authorization", "Bearer a\r\nX-Evil: 1"}},
       HttpError::Kind::bad_request,
       "Недопустимый заголовок HTTP-запроса «Authorization»"},
      {"password hidden",
       "http://user:secret@" + closed + "/v1/chat/completions?key=secret2",
       "http://user:secret@" + closed + "/v1?key=secret3",
       {},
       HttpError::Kind::connect,
       "Не удалось подключиться к серверу модели http://" + closed + "/v1 ("},
      {"password hidden, server as requested",
       "http://user:secret@" + closed + "/?key=secret2",
       "",
       {},
       HttpError::Kind::connect,
       "Не удалось подключиться к серверу модели http://" + closed + "/ ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutboundRequest request;
    request.url = c.url;
    request.server_url = c.server_url;
    request.headers = c.headers;
    try {
      http_send(request);
      ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
      const std::string message = error.what();
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
      if (c.message_start.ends_with("(")) {
        EXPECT_TRUE(message.ends_with(")")) << message;
      }
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

TEST(HttpClientTest, TimeLimitEndsAWaitingRequest) {
  FakeHttpServer server;
  ScriptedReply late = reply(200, "late", "text/plain");
  late.delay = std::chrono::seconds(30);
  server.script({late});
  OutboundRequest request;
  request.url = server.url() + "/slow";
  request.total_timeout_ms = 300;
  auto start = std::chrono::steady_clock::now();
  try {
    http_send(request);
    ADD_FAILURE() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::timeout);
    EXPECT_TRUE(error.transient());
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("Сервер модели " + server.url() + "/slow не ответил за 0,3 с (", 0), 0u)
        << message;
  }
  // Ten times the limit: room for a loaded machine, yet far from the 30 s the reply takes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

TEST(HttpClientTest, UnreadableCertificateFileIsAnError) {
  OutboundRequest request;
  request.url = "https://127.0.0.1:1/";
  request.extra_ca_file = "/nonexistent/ca.pem";
  EXPECT_THROW(http_send(request), HttpError);
}

TEST(HttpClientTest, DisplayUrlDropsCredentialsAndQuery) {
  EXPECT_EQ(url_for_display("https://u:p@api.example.com:8443/v1/chat?key=k#f"),
            "https://api.example.com:8443/v1/chat");
  EXPECT_EQ(url_for_display("/v1/chat/completions"), "/v1/chat/completions");
}

}  // namespace
}  // namespace docextract::llm
