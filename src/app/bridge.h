// The operations that the window's pages call through the bridge. Each takes the call's named
// arguments as a JSON object and returns a JSON result; none ever throws: every failure comes
// back as {"success": false, "error": <Russian message>}.
//
//   BridgeContext context{Paths::under(base), sys::user_home_dir()};
//   Json result = py_process_base64(context, {{"base64_data", b64}, {"file_name", "a.pdf"},
//                                             {"doc_type", "invoice"}});
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "app/credential_store.h"
#include "app/paths.h"
#include "text/json.h"

namespace docextract::app {

struct BridgeContext {
  Paths paths;
  std::filesystem::path home_dir;  // py_save_json writes into home_dir / "Downloads" if it exists
  CredentialStoreId credentials;   // where the API key is kept (the program's own entry)
};

// The settings map of load_settings.
Json py_get_settings(const BridgeContext& context, const Json& args);
// {"data": settings map} → {"success": true} or a failure record.
Json py_save_settings(const BridgeContext& context, const Json& args);
// {"base64_data", "file_name", "doc_type"} → the ExtractionResult as JSON or a failure record;
// a success also carries "checks", the field warnings of its data (extraction/checks.h).
// The decoded document is stored in UPLOAD_DIR only for the duration of the call.
Json py_process_base64(const BridgeContext& context, const Json& args);
// {"data": any, "filename": text} → {"success": true, "path": <written path>} or a failure
// record.
Json py_save_json(const BridgeContext& context, const Json& args);

using BridgeOperation = Json (*)(const BridgeContext& context, const Json& args);

struct BridgeEntry {
  std::string_view name;
  BridgeOperation operation;
};

// The four operations under the names the pages use.
std::span<const BridgeEntry> bridge_operations();
// The operation registered under `name`, or nullptr.
BridgeOperation find_bridge_operation(std::string_view name);

}  // namespace docextract::app
