#include "app/readiness.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/reply_json.h"
#include "app/settings_file.h"
#include "service/failure_record.h"
#include "sys/file_io.h"

namespace docextract::app {
namespace {

InboundReply not_ready(const std::string& reason, std::string_view kind) {
  return InboundReply{503,
                      to_reply_json(service::failure_record(reason)),
                      "application/json",
                      {{"Retry-After", std::to_string(kRetryAfterSeconds)}},
                      std::string(kind)};
}

}  // namespace

InboundReply readiness_reply(const Paths& paths, const SettingsEnvironment& environment) {
  if (!environment.problem.empty()) {
    return not_ready(kSettingsUnusablePrefix + environment.problem, "settings");
  }
  const std::shared_ptr<const SettingsFile> file = read_settings_file(paths.settings_path);
  if (file->state == SettingsFile::State::kUnusable) {
    return not_ready(kSettingsUnusablePrefix + file->problem, "settings");
  }
  // access() also answers for a read-only file system (EROFS), which the folder's mode hides.
  if (::access(paths.upload_dir.c_str(), W_OK | X_OK) != 0) {
    return not_ready("Папка для загрузок «" + paths.upload_dir.string() +
                         "» недоступна для записи (" + sys::error_text(errno) +
                         "): дайте службе право записи в неё",
                     "uploads");
  }
  return InboundReply{200, to_reply_json(Json{{"status", "ready"}}), "application/json", {}};
}

}  // namespace docextract::app
