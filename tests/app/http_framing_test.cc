// Request heads whose body length two servers could read differently are refused with 400 and
// their connections closed, so that nothing hidden in a body is ever answered as a request.
#include "app/http_framing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api_limits_support.h"
#include "raw_http_client.h"

namespace docextract::app {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(HttpFramingTest, AmbiguousHeadsAreNamed) {
  struct Case {
    const char* label;
    Headers headers;
    bool fault;
  };
  const Case cases[] = {
      {"length alone", {{"Content-Length", "10"}}, false},
      {"chunked alone", {{"Transfer-Encoding", "chunked"}}, false},
      {"the same length twice", {{"Content-Length", "10"}, {"content-length", "10"}}, false},
      {"length and chunked", {{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}, true},
      {"chunked and length, any case",
       {{"transfer-encoding", "chunked"}, {"CONTENT-LENGTH", "3"}},
       true},
      {"two different lengths", {{"Content-Length", "10"}, {"Content-Length", "20"}}, true},
      {"a list of lengths", {{"Content-Length", "10, 20"}}, true},
      {"space before the colon", {{"Content-Length ", "10"}}, true},
      {"tab before the colon", {{"Host\t", "x"}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framing_fault(c.headers).has_value(), c.fault) << c.label;
  }
}

TEST(HttpFramingTest, AmbiguousRequestsGet400AndAClosedConnection) {
  testing::FakeHttpServer provider;
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  LimitedApi api(provider.url());
  // The hidden request would be answered as a second one on a connection kept open.
  const std::string hidden = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string body = "0\r\n\r\n" + hidden;
  const std::string start =
      "POST /api/extract_company HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: multipart/form-data; boundary=x\r\n";
  const struct {
    const char* label;
    std::string request;
  } cases[] = {
      {"Content-Length with Transfer-Encoding",
       start + "Content-Length: " + std::to_string(body.size()) +
           "\r\nTransfer-Encoding: chunked\r\n\r\n" + body},
      {"two different Content-Length", start + "Content-Length: 5\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body},
      {"whitespace before a colon",
       start + "Content-Length : " + std::to_string(body.size()) + "\r\n\r\n" + body},
  };
  for (const auto& c : cases) {
    testing::RawConnection client(api.port);
    ASSERT_TRUE(client.send(c.request)) << c.label;
    const std::string reply = client.read_reply();
    EXPECT_EQ(testing::status_of(reply), 400) << c.label << ": " << reply;
    const Json record = failure_body(reply);
    EXPECT_EQ(record["success"], false) << c.label;
    EXPECT_NE(record.value("error", "").find("Запрос оформлен неверно"), std::string::npos)
        << c.label << ": " << reply;
    EXPECT_TRUE(client.closed_by_server(std::chrono::seconds(5))) << c.label;
  }
  EXPECT_EQ(provider.request_count(), 0u);
  EXPECT_EQ(api.stored_files(), 0u);
}

}  // namespace
}  // namespace docextract::app
