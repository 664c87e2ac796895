// The service's metrics, served at /metrics in the Prometheus text format. This is the only
// file that knows prometheus-cpp (its core: the registry, counters, gauges, histograms and the
// text serializer); the reply goes out through the program's own HTTP server.
//
// Counters grow as requests end (count_request, fed by the server's access hook) and as the
// services of requests report their model calls and documents (service_events); the gauges
// are read from the server and the document workers when the metrics are asked for. Every
// label value comes from a fixed set: a route pattern or "other", a status code, a provider,
// an outcome, a format, a state. Never a path, a file name, a field or a token.
//
//   Metrics metrics;
//   ai.events = &metrics.service_events();
//   metrics.count_request(access);
//   InboundReply reply = metrics_reply(metrics.exposition(server.load(), workers_usage()));
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/http_server.h"
#include "intake/worker_pool.h"
#include "service/service_events.h"

namespace docextract::app {

inline constexpr std::string_view kMetricsPath = "/metrics";
// The media type of the Prometheus text format.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One request answered, or abandoned by its client (status 0): counted by route and status,
  // its duration observed by route.
  void count_request(const HttpAccess& access) noexcept;
  // The callbacks a request's AIService reports to (AIService::events); they live as long as
  // this object.
  const service::ServiceEvents& service_events() const { return events_; }
  // Every metric in the text format, the gauges set to `load` and `workers`.
  std::string exposition(const HttpLoad& load, const intake::WorkerUsage& workers);

 private:
  struct Families;
  std::unique_ptr<Families> families_;
  service::ServiceEvents events_;
};

// The reply that carries `exposition`: 200, the text format's media type.
InboundReply metrics_reply(std::string exposition);

}  // namespace docextract::app
