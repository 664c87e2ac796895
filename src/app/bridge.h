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
#include <stop_token>
#include <string_view>

#include "app/credential_store.h"
#include "app/paths.h"
#include "app/settings_environment.h"
#include "service/gigachat_options.h"
#include "text/json.h"

namespace docextract::app {

struct BridgeContext {
  Paths paths;
  std::filesystem::path home_dir;          // results go into its download folder (result_files.h)
  CredentialStoreId credentials;           // where the API key is kept (the program's own entry)
  service::GigaChatOptions gigachat = {};  // where GigaChat is reached; replaced only by tests
  // Requested when the page gives up on the call (the user stopped the document): a model
  // call in progress is aborted and the stored copy deleted.
  std::stop_token cancelled = {};
  // The settings the environment fixes (read at start-up): laid over the file's, never saved.
  SettingsEnvironment settings_environment = {};
};

// The settings map of load_settings; when the environment fixes members, their keys in
// kEnvironmentKeysMember as well (the page shows those fields as not editable).
Json py_get_settings(const BridgeContext& context, const Json& args);
// {"data": settings map} → {"success": true} or a failure record.
Json py_save_settings(const BridgeContext& context, const Json& args);
// {"base64_data", "file_name", "doc_type", "pages" (optional: 1 to 20 pages of a PDF or a
// TIFF to read, in place of the setting "max_pages")} → the ExtractionResult as JSON or a
// failure record; a successful result carries the provider's warning, if any, as the extra
// member "warning"; a success also carries "checks", the field warnings of its data
// (extraction/checks.h), and for a PDF or a TIFF "pages": {"read", "total"} with "page_notice"
// when pages that were to be read were left out.
// The decoded document is stored in UPLOAD_DIR only for the duration of the call.
Json py_process_base64(const BridgeContext& context, const Json& args);
// {"doc_type": key, "data": the record as the user corrected it} → {"success": true, "checks":
// [...]}: the same field checks a processed document gets, run again on the corrected record.
Json py_check_fields(const BridgeContext& context, const Json& args);
// {"base64_data", "file_name"} → {"success": true, "type": "image", "mime_type", "data": Base64}
// or {"success": true, "type": "text", "text"}: what the model would receive of the document
// (a PDF's first page rendered, a TIFF as PNG, a PDF's text), for the page's preview; or a
// failure record. The stored copy lives only during the call (bridge_preview.cc).
Json py_preview_document(const BridgeContext& context, const Json& args);
// {"data": any, "filename": text} → {"success": true, "path": <written path>} or a failure
// record.
Json py_save_json(const BridgeContext& context, const Json& args);
// {"data": the settings form's members} → {"success": true, "models": [ids]} or a failure
// record with "kind" (bridge_connection.cc). The members given replace the stored ones for
// this one check; nothing is saved, and a member left out (such as an untouched key) keeps
// its stored value.
Json py_check_connection(const BridgeContext& context, const Json& args);
// {"rows": [[cell…]…] (the first row: column headers), "filename": text ending in .csv} →
// {"success": true, "path": <written path>} or a failure record. Written for spreadsheet
// programs set up for Russian: UTF-8 with a byte order mark, ";" between cells, CR LF.
Json py_export_csv(const BridgeContext& context, const Json& args);
// {} → {"success": true, "path": <folder>}: shows the folder that results are saved into in
// the desktop's file manager (xdg-open), or a failure record.
Json py_open_folder(const BridgeContext& context, const Json& args);

using BridgeOperation = Json (*)(const BridgeContext& context, const Json& args);

struct BridgeEntry {
  std::string_view name;
  BridgeOperation operation;
  // False for an operation that touches no shared state and answers at once: it runs beside
  // the others instead of waiting its turn behind a document's model call.
  bool waits_turn = true;
};

// The operations under the names the pages use.
std::span<const BridgeEntry> bridge_operations();
// The operation registered under `name`, or nullptr.
const BridgeEntry* find_bridge_entry(std::string_view name);
BridgeOperation find_bridge_operation(std::string_view name);

}  // namespace docextract::app
