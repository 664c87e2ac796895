// The service's access log on stderr: one line per request, as text or (--log-format json) as
// one JSON object. It holds the request's id, its client's address, method, route, status,
// body size, duration and, for a failure, its kind: never a file name, a field or a header
// value.
#pragma once

#include <chrono>
#include <string>

#include "app/http_server.h"

namespace docextract::app {

enum class LogFormat { text, json };

// One line of the access log, without a line feed. Text: the UTC time (ISO 8601), method,
// route, status, body bytes received and duration, then "id=", "client=" and "kind=" for those
// known. JSON: the same as the members time, method, route, status (null: no reply was sent),
// bytes, duration_seconds, request_id, client and kind. A method not among HTTP's own is
// written as OTHER, a route that matched nothing as "-".
std::string access_log_line(const HttpAccess& access, std::chrono::system_clock::time_point at,
                            LogFormat format = LogFormat::text);
// Writes the line of `access` for now on stderr, in one write.
void write_access_log(const HttpAccess& access, LogFormat format = LogFormat::text);

}  // namespace docextract::app
