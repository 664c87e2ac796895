// The failure record shared by providers, extraction results, window operations and the
// HTTP API: {"success": false, "error": message}.
#pragma once

#include <string_view>

#include "text/json.h"

namespace docextract::service {

inline Json failure_record(std::string_view message) {
  return Json{{"success", false}, {"error", message}};
}

}  // namespace docextract::service
