// Who may use the HTTP API and what is written about its use: the optional access token, the
// health route and the access log of the service mode.
//
//   ApiServer server(paths, {}, {.service = true, .environment_token = token_from_environment()});
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/http_server.h"
#include "app/paths.h"
#include "app/settings_file.h"

namespace docextract::app {

// The environment variable that may hold the API's access token; it takes precedence over the
// settings file's api_token.
inline constexpr const char* kApiTokenVariable = "DOCEXTRACT_API_TOKEN";
inline constexpr std::string_view kHealthPath = "/healthz";
// The service's stop: requests begun before it get this long to finish.
inline constexpr std::chrono::seconds kServiceDrainTime{30};

struct ApiServiceOptions {
  bool service = false;           // the --serve mode: /healthz and an access log on stderr
  std::string environment_token;  // DOCEXTRACT_API_TOKEN as the program found it; "": none
  std::chrono::seconds drain_time{0};
};

// The value of kApiTokenVariable, "" when it is not set.
std::string token_from_environment();

// True when `given` equals `expected`, taking a time that does not depend on where they differ.
bool same_token(std::string_view given, std::string_view expected);

// 503 with Retry-After and «Настройки сервиса недоступны: <why>» for a settings file from
// which no settings can be taken.
HttpReply settings_unusable_reply(const SettingsFile& file);

// Refuses every request with settings_unusable_reply while the settings file cannot be used
// and the environment holds no token (the file might require one). Otherwise lets a request
// through (nothing) when no token is required — neither `environment_token`
// nor the settings' api_token hold one — or when it carries "Authorization: Bearer <token>";
// otherwise 401 with the failure record and "WWW-Authenticate: Bearer". CORS preflights and
// the health route always pass.
std::optional<HttpReply> check_api_token(const HttpRequest& request, const Paths& paths,
                                         std::string_view environment_token);

// The health route's reply: 200 {"status":"ok"}.
HttpReply health_reply();

// One line of the access log, without a line feed: the UTC time (ISO 8601), method, route,
// status, body bytes received and duration. Never a file name, a field or a header value.
std::string access_log_line(const HttpAccess& access, std::chrono::system_clock::time_point at);
// Writes the line of `access` for now on stderr, in one write.
void write_access_log(const HttpAccess& access);

}  // namespace docextract::app
