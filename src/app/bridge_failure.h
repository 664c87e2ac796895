// The failure record the window's operations return, with the kind of failure added, so that
// the page can name the next step from what failed: {"success": false, "error": message,
// "kind": "connect"}. The HTTP API never adds the kind.
#pragma once

#include <string_view>

#include "service/failure_kind.h"
#include "service/failure_record.h"
#include "text/json.h"

namespace docextract::app {

inline Json failure_with_kind(std::string_view message, service::FailureKind kind) {
  Json record = service::failure_record(message);
  record["kind"] = std::string(service::failure_kind_name(kind));
  return record;
}

// What the window shows when the password store cannot be reached.
inline constexpr const char* kKeyringUnavailableMessage =
    "Хранилище паролей недоступно: войдите в сеанс рабочего стола или запустите gnome-keyring";

}  // namespace docextract::app
