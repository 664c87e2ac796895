// Who the server's clients are: behind a reverse proxy, connections from a trusted proxy are
// not held to one address's share, and the client of their requests is the last hop of
// X-Forwarded-For (from anywhere else that header is the client's word and changes nothing);
// clients over IPv6.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <thread>
#include <vector>

#include "app/client_address.h"
#include "app/http_server.h"
#include "raw_http_client.h"

namespace docextract::app::proxy_testing {
namespace {

using std::chrono::seconds;
using testing::RawConnection;

TEST(ClientAddressTest, TheLastForwardedHopCountsOnlyFromATrustedProxy) {
  const std::vector<std::string> trusted = {"10.0.0.5", "fd00::5"};
  struct Case {
    const char* peer;
    std::optional<std::string_view> forwarded_for;
    const char* client;
  };
  for (const Case& c : {
           Case{"10.0.0.5", "203.0.113.7", "203.0.113.7"},
           Case{"10.0.0.5", "198.51.100.1, 203.0.113.7",
                "203.0.113.7"},  // earlier hops: the client's
           Case{"10.0.0.5", " 2001:DB8::0001 ", "2001:db8::1"},
           Case{"fd00::5", "203.0.113.7", "203.0.113.7"},
           Case{"10.0.0.5", "203.0.113.7, not-an-address", "10.0.0.5"},
           Case{"10.0.0.5", std::nullopt, "10.0.0.5"},
           Case{"10.0.0.6", "203.0.113.7", "10.0.0.6"},  // not trusted: the header is ignored
       }) {
    EXPECT_EQ(client_of(c.peer, c.forwarded_for, trusted), c.client)
        << c.peer << " " << c.forwarded_for.value_or("(none)");
  }
  EXPECT_EQ(canonical_address("::ffff:127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(canonical_address("127.0.0.1:80"), std::nullopt);
  EXPECT_EQ(canonical_address(""), std::nullopt);
}

TEST(HttpServerProxyTest, ATrustedProxyIsExemptFromThePerAddressLimitAndNamesTheClient) {
  HttpServer server(
      HttpServerOptions{.max_connections_per_address = 2, .trusted_proxies = {"127.0.0.2"}});
  server.get("/who", [](const InboundRequest& request) {
    return InboundReply{200, std::string(request.client_address), "text/plain", {}};
  });
  const int port = server.bind("127.0.0.1", 0);
  std::thread serving([&server] { server.listen(); });
  const std::string request =
      "GET /who HTTP/1.1\r\nHost: t\r\nX-Forwarded-For: 198.51.100.1, 203.0.113.7\r\n\r\n";

  // Five connections at once from the trusted proxy: all served, each for the forwarded client.
  std::vector<std::unique_ptr<RawConnection>> proxied;
  for (int i = 0; i < 5; ++i) {
    proxied.push_back(std::make_unique<RawConnection>(port, "127.0.0.2"));
    ASSERT_TRUE(proxied.back()->send(request));
  }
  for (auto& connection : proxied) {
    const std::string reply = connection->read_reply();
    EXPECT_EQ(testing::status_of(reply), 200) << reply;
    EXPECT_EQ(testing::body_of(reply), "203.0.113.7");
  }

  // Another address keeps its share, and its own X-Forwarded-For is not believed.
  RawConnection first(port, "127.0.0.3");
  RawConnection second(port, "127.0.0.3");
  ASSERT_TRUE(first.send(request));
  EXPECT_EQ(testing::body_of(first.read_reply()), "127.0.0.3");
  RawConnection third(port, "127.0.0.3");
  EXPECT_TRUE(third.closed_by_server(seconds(10))) << "over the share of 127.0.0.3";
  EXPECT_FALSE(second.closed_by_server(std::chrono::milliseconds(200)));

  server.stop();
  serving.join();
}

// An IPv6 address is listened on like an IPv4 one, and its clients are named in IPv6 form.
TEST(HttpServerProxyTest, ListensOnIPv6Loopback) {
  HttpServer server(HttpServerOptions{});
  server.get("/who", [](const InboundRequest& request) {
    return InboundReply{200, std::string(request.client_address), "text/plain", {}};
  });
  int port = 0;
  try {
    port = server.bind("::1", 0);
  } catch (const std::runtime_error& error) {
    GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
  }
  std::thread serving([&server] { server.listen(); });
  httplib::Client client("::1", port);
  auto reply = client.Get("/who");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "::1");
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace docextract::app::proxy_testing
