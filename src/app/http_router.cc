#include "app/http_router.h"

#include <utility>

namespace docextract::app {

void HttpRouter::add(Route route) { routes_.push_back(std::move(route)); }

const Route* HttpRouter::find(RouteKind kind, std::string_view path) const {
  for (const Route& route : routes_) {
    if (route.kind != kind) continue;
    if (kind == RouteKind::post_under) {
      // The prefix alone is not a path below it.
      if (path.size() > route.path.size() && path.starts_with(route.path)) return &route;
    } else if (path == route.path) {
      return &route;
    }
  }
  return nullptr;
}

RouteMatch HttpRouter::match(std::string_view method, std::string_view path) const {
  using Verdict = RouteMatch::Verdict;
  if (const Route* route = find(RouteKind::exact_post, path)) {
    if (method == "POST") return {Verdict::run, route};
    if (method == "OPTIONS") return {Verdict::preflight, route};
    return {Verdict::wrong_method, route};
  }
  if (method == "GET" || method == "HEAD") {
    const Route* route = find(RouteKind::exact_get, path);
    return {Verdict::run, route, /*get=*/true};
  }
  if (method == "POST") {
    if (const Route* route = find(RouteKind::post_under, path)) return {Verdict::run, route};
  }
  return {};
}

const Route* HttpRouter::named_by(std::string_view path) const {
  for (const RouteKind kind :
       {RouteKind::exact_post, RouteKind::exact_get, RouteKind::post_under}) {
    if (const Route* route = find(kind, path)) return route;
  }
  return nullptr;
}

}  // namespace docextract::app
