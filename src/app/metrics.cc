#include "app/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <chrono>
#include <utility>

namespace docextract::app {
namespace {

// The route label of a request that matched no route: its path is the client's, never written.
constexpr const char* kOtherRoute = "other";
// The status label of a request whose client left before its reply.
constexpr const char* kNoStatus = "none";

// From a probe's few milliseconds to a model call's ten minutes (every request is answered
// within service::kRequestDeadline, 540 s).
const prometheus::Histogram::BucketBoundaries& duration_buckets() {
  static const prometheus::Histogram::BucketBoundaries buckets = {
      0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 30, 60, 120, 240, 360, 480, 600};
  return buckets;
}

}  // namespace

struct Metrics::Families {
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& requests =
      prometheus::BuildCounter()
          .Name("docextract_http_requests_total")
          .Help("HTTP requests answered, by route and status (status none: the client left first)")
          .Register(registry);
  prometheus::Family<prometheus::Histogram>& durations =
      prometheus::BuildHistogram()
          .Name("docextract_http_request_duration_seconds")
          .Help("Time from a request's head to its reply, by route")
          .Register(registry);
  prometheus::Family<prometheus::Gauge>& in_flight_family =
      prometheus::BuildGauge()
          .Name("docextract_requests_in_flight")
          .Help("Requests begun and not yet answered")
          .Register(registry);
  prometheus::Gauge& in_flight = in_flight_family.Add({});
  prometheus::Family<prometheus::Gauge>& waiting_family =
      prometheus::BuildGauge()
          .Name("docextract_requests_waiting")
          .Help("Requests admitted and waiting for a free handler")
          .Register(registry);
  prometheus::Gauge& waiting = waiting_family.Add({});
  prometheus::Family<prometheus::Counter>& provider_calls =
      prometheus::BuildCounter()
          .Name("docextract_provider_requests_total")
          .Help(
              "Model calls (retries included), by provider and outcome (ok, cancelled or the "
              "failure's kind)")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& reasks =
      prometheus::BuildCounter()
          .Name("docextract_reasks_total")
          .Help(
              "Times the model was asked again (the setting reask), by reason: no_json, schema "
              "or checks")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& documents =
      prometheus::BuildCounter()
          .Name("docextract_documents_parsed_total")
          .Help("Documents turned into what the model reads, by format and outcome")
          .Register(registry);
  prometheus::Family<prometheus::Gauge>& workers =
      prometheus::BuildGauge()
          .Name("docextract_document_workers")
          .Help(
              "Document workers reading (busy) and started but unused (idle), and documents "
              "waiting for a turn to be read (waiting)")
          .Register(registry);
  prometheus::Gauge& workers_busy = workers.Add({{"state", "busy"}});
  prometheus::Gauge& workers_idle = workers.Add({{"state", "idle"}});
  prometheus::Gauge& workers_waiting = workers.Add({{"state", "waiting"}});
};

Metrics::Metrics() : families_(std::make_unique<Families>()) {
  Families& families = *families_;
  // A metric lost is better than a request failed: nothing here throws into the service.
  events_.provider_called = [&families](std::string_view provider, std::string_view outcome) {
    try {
      families.provider_calls
          .Add({{"provider", std::string(provider)}, {"outcome", std::string(outcome)}})
          .Increment();
    } catch (...) {
    }
  };
  events_.reasked = [&families](std::string_view reason) {
    try {
      families.reasks.Add({{"reason", std::string(reason)}}).Increment();
    } catch (...) {
    }
  };
  events_.document_read = [&families](std::string_view format, std::string_view outcome) {
    try {
      families.documents.Add({{"format", std::string(format)}, {"outcome", std::string(outcome)}})
          .Increment();
    } catch (...) {
    }
  };
}

Metrics::~Metrics() = default;

void Metrics::count_request(const HttpAccess& access) noexcept {
  try {
    const std::string route = access.route.empty() ? kOtherRoute : std::string(access.route);
    const std::string status = access.status != 0 ? std::to_string(access.status) : kNoStatus;
    families_->requests.Add({{"route", route}, {"status", status}}).Increment();
    families_->durations.Add({{"route", route}}, duration_buckets())
        .Observe(std::chrono::duration<double>(access.duration).count());
  } catch (...) {
  }
}

std::string Metrics::exposition(const HttpLoad& load, const intake::WorkerUsage& workers) {
  Families& families = *families_;
  families.in_flight.Set(static_cast<double>(load.in_flight));
  families.waiting.Set(static_cast<double>(load.waiting));
  families.workers_busy.Set(static_cast<double>(workers.busy));
  families.workers_idle.Set(static_cast<double>(workers.idle));
  families.workers_waiting.Set(static_cast<double>(workers.waiting));
  return prometheus::TextSerializer().Serialize(families.registry.Collect());
}

InboundReply metrics_reply(std::string exposition) {
  return InboundReply{200, std::move(exposition), kMetricsContentType, {}};
}

}  // namespace docextract::app
