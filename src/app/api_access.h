// Who may use the HTTP API: the optional access token and the health route of the service
// mode (what is written about its use: access_log.h).
//
//   ApiServer server(paths, {}, {.service = true, .environment_token = token_from_environment()});
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/access_log.h"
#include "app/http_server.h"
#include "app/paths.h"
#include "app/settings_environment.h"
#include "app/settings_file.h"

namespace docextract::app {

// The environment variable that may hold the API's access token; it takes precedence over the
// settings file's api_token.
inline constexpr const char* kApiTokenVariable = "DOCEXTRACT_API_TOKEN";
// Or a file holds it: the one this variable names, or systemd's credential (LoadCredential=)
// "api_token" in $CREDENTIALS_DIRECTORY.
inline constexpr const char* kApiTokenFileVariable = "DOCEXTRACT_API_TOKEN_FILE";
inline constexpr const char* kCredentialsDirectoryVariable = "CREDENTIALS_DIRECTORY";
inline constexpr const char* kApiTokenCredential = "api_token";
inline constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;
inline constexpr std::string_view kHealthPath = "/healthz";

struct ApiServiceOptions {
  bool service = false;  // the --serve mode: /healthz and an access log on stderr
  LogFormat log_format = LogFormat::text;
  std::string environment_token = {};  // DOCEXTRACT_API_TOKEN as the program found it; "": none
  std::chrono::seconds drain_time{0};
  std::vector<std::string> trusted_proxies = {};  // see HttpServerOptions::trusted_proxies
  // The settings the environment fixes, as start-up read them; one it could not use (its
  // `problem`) makes every extraction and /readyz answer 503.
  SettingsEnvironment settings_environment = {};
};

// The token the environment gives: kApiTokenVariable's value, else the content of the file
// kApiTokenFileVariable names, else that of the credential kApiTokenCredential; "" when none
// is given. A named file that cannot be read throws std::runtime_error (Russian): the API must
// not start open when a token was meant to close it.
std::string token_from_environment();

// True when `given` is one of the tokens in `accepted`, one a line (blank lines and spaces
// around a token are ignored): while clients move from an old token to a new one, both are
// valid.
bool accepted_token(std::string_view given, std::string_view accepted);

// 503 with Retry-After and «Настройки сервиса недоступны: <why>» for a settings file from
// which no settings can be taken.
InboundReply settings_unusable_reply(const SettingsFile& file);
// The same for settings unusable for another reason (`problem`, Russian).
InboundReply settings_unusable_reply(std::string_view problem);

// Refuses every request with settings_unusable_reply while the settings file cannot be used
// and the environment holds no token (the file might require one). Otherwise lets a request
// through (nothing) when no token is required — neither `environment_token`
// nor the settings' api_token hold one — or when it carries "Authorization: Bearer <token>";
// otherwise 401 with the failure record and "WWW-Authenticate: Bearer". CORS preflights and
// the health and readiness routes and the API's description (openapi.h) always pass.
std::optional<InboundReply> check_api_token(const InboundRequest& request, const Paths& paths,
                                            std::string_view environment_token);

// The health route's reply: 200 {"status":"ok"}.
InboundReply health_reply();

}  // namespace docextract::app
