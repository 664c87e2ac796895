#include "app/http_router.h"

#include <gtest/gtest.h>

namespace docextract::app {
namespace {

InboundReply reply_of(const char* body) {
  InboundReply reply;
  reply.body = body;
  return reply;
}

HttpRouter sample_router() {
  HttpRouter router;
  router.add({RouteKind::exact_post, "/api/extract_passport",
              [](const InboundRequest&) { return reply_of("passport"); }});
  router.add(
      {RouteKind::exact_get, "/healthz", [](const InboundRequest&) { return reply_of("health"); }});
  router.add({RouteKind::exact_get, "/metrics",
              [](const InboundRequest&) { return reply_of("metrics"); }, /*immediate=*/true});
  router.add(
      {RouteKind::post_under, "/api/", [](const InboundRequest&) { return reply_of("bridge"); }});
  return router;
}

TEST(HttpRouterTest, MethodAndPathComeToOneVerdict) {
  using Verdict = RouteMatch::Verdict;
  struct Case {
    const char* method;
    const char* path;
    Verdict verdict;
    const char* handler;  // the body of the route's reply; nullptr: no route
    bool get;
  };
  const HttpRouter router = sample_router();
  for (const Case& c : {
           Case{"POST", "/api/extract_passport", Verdict::run, "passport", false},
           // A POST route owns its path: the exact route wins over the prefix route.
           Case{"OPTIONS", "/api/extract_passport", Verdict::preflight, "passport", false},
           Case{"GET", "/api/extract_passport", Verdict::wrong_method, "passport", false},
           Case{"PUT", "/api/extract_passport", Verdict::wrong_method, "passport", false},
           Case{"GET", "/healthz", Verdict::run, "health", true},
           Case{"HEAD", "/healthz", Verdict::run, "health", true},
           Case{"POST", "/healthz", Verdict::not_found, nullptr, false},
           // A GET without a route may still be a static file: the adapter looks.
           Case{"GET", "/index.html", Verdict::run, nullptr, true},
           Case{"POST", "/api/py_get_settings", Verdict::run, "bridge", false},
           // The prefix alone is not a path below it; a GET never reaches a POST prefix.
           Case{"POST", "/api/", Verdict::not_found, nullptr, false},
           Case{"GET", "/api/py_get_settings", Verdict::run, nullptr, true},
           Case{"DELETE", "/elsewhere", Verdict::not_found, nullptr, false},
           // Paths compare exactly: no case folding, no trailing slash.
           Case{"POST", "/API/extract_passport", Verdict::not_found, nullptr, false},
           Case{"GET", "/healthz/", Verdict::run, nullptr, true},
       }) {
    const RouteMatch match = router.match(c.method, c.path);
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(match.verdict, c.verdict);
    EXPECT_EQ(match.get, c.get);
    if (c.handler == nullptr) {
      EXPECT_EQ(match.route, nullptr);
    } else {
      ASSERT_NE(match.route, nullptr);
      EXPECT_EQ(match.route->handler(InboundRequest{}).body, c.handler);
    }
  }
}

TEST(HttpRouterTest, RefusalsAreCountedUnderTheRouteThePathNames) {
  const HttpRouter router = sample_router();
  ASSERT_NE(router.named_by("/metrics"), nullptr);
  EXPECT_TRUE(router.named_by("/metrics")->immediate);
  EXPECT_EQ(router.named_by("/api/extract_passport")->path, "/api/extract_passport");
  EXPECT_EQ(router.named_by("/api/py_save_json")->path, "/api/");
  EXPECT_EQ(router.named_by("/nowhere"), nullptr);
}

}  // namespace
}  // namespace docextract::app
