// The service's readiness route (/readyz), for a load balancer or an orchestrator: ready when
// an extraction could succeed here now, that is when the settings can be read and the uploads
// folder takes files. /healthz (api_access.h) only says that the program answers. While the
// service stops, the server itself answers every request with 503.
#pragma once

#include <string_view>

#include "app/http_server.h"
#include "app/paths.h"
#include "app/settings_environment.h"

namespace docextract::app {

inline constexpr std::string_view kReadyPath = "/readyz";

// 200 {"status":"ready"}, or 503 with Retry-After and the failure record that names what is
// missing (settings the environment gives that cannot be used among it).
InboundReply readiness_reply(const Paths& paths, const SettingsEnvironment& environment = {});

}  // namespace docextract::app
