#include "app/bridge.h"

#include <array>
#include <string>

#include "app/bridge_arguments.h"
#include "app/json_file.h"
#include "app/result_files.h"
#include "app/settings_store.h"
#include "app/stored_upload.h"
#include "extraction/document_types.h"
#include "intake/extension.h"
#include "service/ai_service.h"
#include "text/base64.h"
#include "text/random_id.h"

namespace docextract::app {
namespace {

Json failure(std::string_view message) { return bridge_failure(message); }

CredentialStore credentials(const BridgeContext& context) {
  return CredentialStore(context.credentials);
}

constexpr std::array<BridgeEntry, 6> kOperations{{
    {"py_get_settings", &py_get_settings},
    {"py_save_settings", &py_save_settings},
    {"py_process_base64", &py_process_base64},
    {"py_save_json", &py_save_json},
    {"py_export_csv", &py_export_csv},
    {"py_open_folder", &py_open_folder},
}};

}  // namespace

Json py_get_settings(const BridgeContext& context, const Json& /*args*/) {
  return guarded([&] { return load_settings(context.paths.settings_path, credentials(context)); });
}

Json py_save_settings(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    save_settings_to_file(context.paths.settings_path, argument(args, "data"),
                          credentials(context));
    return Json{{"success", true}};
  });
}

Json py_process_base64(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    const std::string& base64_data = text_argument(args, "base64_data");
    const std::string& file_name = text_argument(args, "file_name");
    const std::string& doc_type = text_argument(args, "doc_type");

    const StoredUpload upload(
        context.paths.upload_dir / (text::uuid4_hex() + intake::file_extension(file_name)),
        text::base64_decode(base64_data));

    const service::AIService ai(load_settings(context.paths.settings_path, credentials(context)));
    const extraction::DocumentType* type = extraction::find_document_type(doc_type);
    if (type == nullptr) return failure("Неизвестный тип документа");
    return to_json((ai.*(type->operation))(upload.path().string()));
  });
}

Json py_save_json(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    const Json& data = argument(args, "data");
    const std::filesystem::path written =
        save_result_file(context, text_argument(args, "filename"), ".json", to_written_form(data));
    return Json{{"success", true}, {"path", written.string()}};
  });
}

std::span<const BridgeEntry> bridge_operations() { return kOperations; }

BridgeOperation find_bridge_operation(std::string_view name) {
  for (const BridgeEntry& entry : kOperations) {
    if (entry.name == name) return entry.operation;
  }
  return nullptr;
}

}  // namespace docextract::app
