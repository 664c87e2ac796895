// The route table of the HTTP adapter: which handler a method and a path come to. Pure: no
// sockets, no files (the adapter looks for a static file itself before a GET route).
//
//   HttpRouter router;
//   router.add({RouteKind::exact_post, "/api/extract_passport", handler});
//   const RouteMatch match = router.match("POST", "/api/extract_passport");
//   if (match.verdict == RouteMatch::Verdict::run) match.route->handler(request);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/http_server.h"

namespace docextract::app {

enum class RouteKind {
  exact_post,  // POST to exactly this path (OPTIONS answered as a CORS preflight)
  exact_get,   // GET or HEAD of exactly this path
  post_under,  // POST to any path below this prefix (the rest is the request's subpath)
};

struct Route {
  RouteKind kind;
  std::string path;
  RouteHandler handler;
  bool immediate = false;  // run on the I/O thread as soon as the head is in
};

struct RouteMatch {
  enum class Verdict {
    run,           // `route` takes the request; for GET/HEAD it may be null (see `get`)
    preflight,     // OPTIONS to a POST route: answer the CORS preflight
    wrong_method,  // neither POST nor OPTIONS to a POST route: 405, Allow: POST, OPTIONS
    not_found,     // nothing takes this method and path
  };
  Verdict verdict = Verdict::not_found;
  const Route* route = nullptr;
  bool get = false;  // a GET or HEAD: a static file, where served, comes before `route`
};

class HttpRouter {
 public:
  void add(Route route);

  // What `method` to `path` comes to. A POST route owns its path for every method.
  RouteMatch match(std::string_view method, std::string_view path) const;
  // The route `path` names, whatever the method: a request refused before routing is still
  // counted under it (never under the path itself). Null when none does.
  const Route* named_by(std::string_view path) const;

 private:
  const Route* find(RouteKind kind, std::string_view path) const;

  std::vector<Route> routes_;
};

}  // namespace docextract::app
