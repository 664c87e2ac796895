// py_check_connection: the settings screen's «Проверить подключение», made with the values in
// the form before they are saved.
#include <exception>
#include <string>

#include "app/bridge.h"
#include "app/bridge_failure.h"
#include "app/settings_store.h"
#include "llm/connection_check.h"
#include "service/ai_service.h"

namespace docextract::app {

Json py_check_connection(const BridgeContext& context, const Json& args) {
  try {
    const Json* form = args.is_object() && args.contains("data") ? &args["data"] : nullptr;
    if (form == nullptr || !form->is_object()) {
      return failure_with_kind("Не переданы настройки для проверки", service::FailureKind::other);
    }
    // The stored settings (with the stored key) under the form's members.
    Json settings = load_settings(context.paths.settings_path, CredentialStore(context.credentials),
                                  context.settings_environment);
    for (const auto& [key, value] : form->items()) settings[key] = value;

    const service::AIService ai(std::move(settings));
    const llm::ConnectionCheck check = llm::check_connection(ai);
    if (!check.success) return failure_with_kind(check.error, check.kind);
    return Json{{"success", true}, {"models", check.models}};
  } catch (const std::exception& error) {
    return failure_with_kind(error.what(), service::FailureKind::other);
  }
}

}  // namespace docextract::app
