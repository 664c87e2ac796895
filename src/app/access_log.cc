#include "app/access_log.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "app/reply_json.h"

namespace docextract::app {
namespace {

// A method is a client's word: only HTTP's own go into the log.
std::string_view logged_method(std::string_view method) {
  constexpr std::array<std::string_view, 9> kKnown = {
      "GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT"};
  for (const std::string_view known : kKnown) {
    if (method == known) return known;
  }
  return "OTHER";
}

std::string utc_time_text(std::chrono::system_clock::time_point at) {
  const auto since_epoch = at.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char time_text[32];
  std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis_text[8];
  std::snprintf(millis_text, sizeof millis_text, ".%03ldZ", millis);
  return std::string(time_text) + millis_text;
}

std::string text_line(const HttpAccess& access, std::chrono::system_clock::time_point at) {
  char duration_text[32];
  std::snprintf(duration_text, sizeof duration_text, "%.3fs",
                std::chrono::duration<double>(access.duration).count());
  std::string line = utc_time_text(at) + " ";
  line += logged_method(access.method);
  line += " ";
  line += access.route.empty() ? "-" : std::string(access.route);
  line += " ";
  line += access.status != 0 ? std::to_string(access.status) : "-";
  line += ' ';
  line += std::to_string(access.body_bytes);
  line += ' ';
  line += duration_text;
  // The id is checked (request_id.h), the client an address and the kind one of ours: none
  // can hold a space or a line feed.
  if (!access.request_id.empty()) line += " id=" + std::string(access.request_id);
  if (!access.client.empty()) line += " client=" + std::string(access.client);
  if (!access.failure_kind.empty()) line += " kind=" + std::string(access.failure_kind);
  return line;
}

std::string json_line(const HttpAccess& access, std::chrono::system_clock::time_point at) {
  Json record{
      {"time", utc_time_text(at)},
      {"method", logged_method(access.method)},
      {"route", access.route.empty() ? "-" : std::string(access.route)},
      {"status", access.status != 0 ? Json(access.status) : Json(nullptr)},
      {"bytes", access.body_bytes},
      {"duration_seconds",
       static_cast<double>(
           std::chrono::duration_cast<std::chrono::milliseconds>(access.duration).count()) /
           1000.0},
      {"request_id", access.request_id},
      {"client", access.client},
      {"kind", access.failure_kind.empty() ? Json(nullptr) : Json(access.failure_kind)},
  };
  std::string line = to_reply_json(record);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

std::string access_log_line(const HttpAccess& access, std::chrono::system_clock::time_point at,
                            LogFormat format) {
  return format == LogFormat::json ? json_line(access, at) : text_line(access, at);
}

void write_access_log(const HttpAccess& access, LogFormat format) {
  const std::string line = access_log_line(access, std::chrono::system_clock::now(), format) + "\n";
  // One write: lines of requests that end at the same time do not mix.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace docextract::app
