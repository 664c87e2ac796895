// Who may use the HTTP API: the optional access token and the health route of the service
// mode (what is written about its use: access_log.h).
//
//   ApiServer server(paths, {}, {.service = true, .environment_token = token_from_environment()});
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/access_log.h"
#include "app/http_server.h"
#include "app/paths.h"
#include "app/settings_file.h"

namespace docextract::app {

// The environment variable that may hold the API's access token; it takes precedence over the
// settings file's api_token.
inline constexpr const char* kApiTokenVariable = "DOCEXTRACT_API_TOKEN";
inline constexpr std::string_view kHealthPath = "/healthz";

struct ApiServiceOptions {
  bool service = false;  // the --serve mode: /healthz and an access log on stderr
  LogFormat log_format = LogFormat::text;
  std::string environment_token = {};  // DOCEXTRACT_API_TOKEN as the program found it; "": none
  std::chrono::seconds drain_time{0};
  std::vector<std::string> trusted_proxies = {};  // see HttpServerOptions::trusted_proxies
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
// the health and readiness routes always pass.
std::optional<HttpReply> check_api_token(const HttpRequest& request, const Paths& paths,
                                         std::string_view environment_token);

// The health route's reply: 200 {"status":"ok"}.
HttpReply health_reply();

}  // namespace docextract::app
