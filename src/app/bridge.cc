/*
 * Answers the window page's calls: a name is looked up in a constant table, and the function found
 * there takes the shared context and the call's JSON arguments and returns a JSON reply. The
 * operations defined here run their whole body inside guarded, so the helpers they use may throw.
 * An extraction goes from base64 text to a stored copy, through a service built for that call, and
 * then to reply_to, which shapes the record. Nothing is kept between calls here; settings are
 * loaded again whenever they are needed.
 */
#include "app/bridge.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/bridge_arguments.h"
#include "app/bridge_failure.h"
#include "app/extraction_outcome.h"
#include "app/json_file.h"
#include "app/result_files.h"
#include "app/settings_store.h"
#include "app/stored_upload.h"
#include "extraction/checks.h"
#include "extraction/document_types.h"
#include "intake/extension.h"
#include "service/ai_service.h"
#include "service/failure_record.h"
#include "sys/local_date.h"
#include "text/base64.h"
#include "text/random_id.h"

namespace docextract::app {
namespace {

CredentialStore credentials(const BridgeContext& context) {
  return CredentialStore(context.credentials);
}

// The window's reply to an extraction's outcome: the result with its field checks and what
// the page shows beside them, or a failure record with the kind the page names a step by.
Json reply_to(const ExtractionOutcome& outcome, std::string_view type_key) {
  // Only a run that finished leaves this switch; the other outcomes reply from outcome.error and
  // never look at outcome.result.
  switch (outcome.stop) {
    case ExtractionOutcome::Stop::none:
      break;
    case ExtractionOutcome::Stop::document:
      return failure_with_kind(outcome.error, service::FailureKind::document);
    case ExtractionOutcome::Stop::busy:
    case ExtractionOutcome::Stop::other:
      return service::failure_record(outcome.error);
  }
  const service::ExtractionResult& result = outcome.result;
  // A finished run can still carry a failed result. It returns here, so the field checks below see
  // only successful data.
  if (!result.success) return failure_with_kind(result.error, result.kind);
  Json reply = extraction::to_json_with_checks(type_key, result, sys::local_today());
  // The members from here on are added only when there is something to show, so the page must take
  // a missing one as "none".
  if (!result.warning.empty()) reply["warning"] = result.warning;
  if (!result.unread_reply.empty()) reply["reply"] = result.unread_reply;
  if (!result.document_text.empty()) reply["document_text"] = result.document_text;
  // With 3 pages read of 10, the reply gets "pages": {"read": 3, "total": 10}.
  if (result.pages.known()) {
    reply["pages"] = Json{{"read", result.pages.read}, {"total", result.pages.total}};
  }
  if (!result.page_notice.empty()) reply["page_notice"] = result.page_notice;
  return reply;
}

// The array's size is written out: a new operation needs the count raised too, and a count above
// the number of rows would leave an empty entry with a null function.
constexpr std::array<BridgeEntry, 9> kOperations{{
    {"py_get_settings", &py_get_settings},
    {"py_save_settings", &py_save_settings},
    {"py_process_base64", &py_process_base64},
    {"py_save_json", &py_save_json},
    {"py_check_connection", &py_check_connection},
    {"py_export_csv", &py_export_csv},
    {"py_open_folder", &py_open_folder},
    {"py_check_fields", &py_check_fields, /*waits_turn=*/false},
    {"py_preview_document", &py_preview_document, /*waits_turn=*/false},
}};

// The call's "pages" (how many pages of a PDF or a TIFF to read, in place of the setting), or
// nothing when it has none (or null).
std::optional<int> pages_argument(const Json& args) {
  // The contains test must come before the indexing: args is const, and operator[] on a const
  // object requires the key to exist.
  if (!args.is_object() || !args.contains("pages") || args["pages"].is_null()) return std::nullopt;
  const Json& value = args["pages"];
  if (value.is_number_integer()) {
    const auto pages = value.get<std::int64_t>();
    // The range is checked on the 64-bit value before narrowing; cast first, 4294967297 would
    // become 1 and pass.
    if (pages >= 1 && pages <= service::kMaxPages) return static_cast<int>(pages);
  }
  // Reached by a number out of range and by any other type alike: 0, 2.0 and "2" are all refused.
  throw std::out_of_range("Аргумент pages должен быть целым числом от 1 до " +
                          std::to_string(service::kMaxPages));
}

}  // namespace

Json py_get_settings(const BridgeContext& context, const Json& /*args*/) {
  return guarded([&] {
    Json settings = load_settings(context.paths.settings_path, credentials(context),
                                  context.settings_environment);
    // The page gets this member only when the environment fixes at least one setting.
    if (const std::vector<std::string> fixed = context.settings_environment.keys();
        !fixed.empty()) {
      settings[kEnvironmentKeysMember] = fixed;
    }
    return settings;
  });
}

Json py_save_settings(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    try {
      save_settings_to_file(context.paths.settings_path, argument(args, "data"),
                            credentials(context), context.settings_environment);
    } catch (const CredentialStoreError& error) {
      // Only the credential store's failure is turned into a record here, with its own kind and
      // the cause in "detail"; other exceptions pass on to guarded.
      Json record = failure_with_kind(kKeyringUnavailableMessage, service::FailureKind::keyring);
      record["detail"] = error.what();
      return record;
    }
    return Json{{"success", true}};
  });
}

Json py_process_base64(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    const std::string& base64_data = text_argument(args, "base64_data");
    const std::string& file_name = text_argument(args, "file_name");
    const std::string& doc_type = text_argument(args, "doc_type");
    const std::optional<int> pages = pages_argument(args);
    const extraction::DocumentType* type = extraction::find_document_type(doc_type);
    // Arguments and type are checked before decoding, so a call refused here has written no file.
    if (type == nullptr) return service::failure_record("Неизвестный тип документа");

    std::string content;
    try {
      content = text::base64_decode(base64_data);
    } catch (const std::invalid_argument& error) {  // the page sent bytes that do not decode
      return failure_with_kind(error.what(), service::FailureKind::document);
    }
    // Only the extension is taken from the page's file name, since it decides how the document is
    // read; the random stem keeps equal names apart. The object owns the stored copy and must live
    // until extract_stored returns.
    const StoredUpload upload(
        context.paths.upload_dir / (text::uuid4_hex() + intake::file_extension(file_name)),
        std::move(content));

    service::AIService ai(load_settings(context.paths.settings_path, credentials(context),
                                        context.settings_environment));
    ai.gigachat_options = context.gigachat;
    ai.cancel = context.cancelled;
    // Overrides the setting for this call alone, as the service is local to it.
    if (pages) ai.max_pages = *pages;
    const ExtractionOutcome outcome =
        extract_stored([&ai, operation = type->operation](
                           const std::string& path) { return (ai.*operation)(path); },
                       upload.path());
    return reply_to(outcome, type->key);
  });
}

Json py_check_fields(const BridgeContext& /*context*/, const Json& args) {
  return guarded([&] {
    const std::string& doc_type = text_argument(args, "doc_type");
    if (extraction::find_document_type(doc_type) == nullptr) {
      return service::failure_record("Неизвестный тип документа");
    }
    // The checks depend on today's local date, so the same record may give other warnings on
    // another day. Warnings do not make the call fail: "success" stays true.
    const std::vector<extraction::FieldWarning> warnings =
        extraction::check_record(doc_type, argument(args, "data"), sys::local_today());
    return Json{{"success", true}, {"checks", extraction::to_json(warnings)}};
  });
}

Json py_save_json(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    const Json& data = argument(args, "data");
    // The reply reports the path save_result_file returned, not one rebuilt from the "filename"
    // argument.
    const std::filesystem::path written =
        save_result_file(context, text_argument(args, "filename"), ".json", to_written_form(data));
    return Json{{"success", true}, {"path", written.string()}};
  });
}

std::span<const BridgeEntry> bridge_operations() { return kOperations; }

// Names match exactly. An unknown one gives null, which the caller must test; a found entry stays
// valid for the whole run, as the table is static.
const BridgeEntry* find_bridge_entry(std::string_view name) {
  for (const BridgeEntry& entry : kOperations) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Drops the entry's waits_turn flag; a caller that has to honour it needs find_bridge_entry.
BridgeOperation find_bridge_operation(std::string_view name) {
  const BridgeEntry* entry = find_bridge_entry(name);
  return entry != nullptr ? entry->operation : nullptr;
}

}  // namespace docextract::app
