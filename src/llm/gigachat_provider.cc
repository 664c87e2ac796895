// Provider "gigachat": the prompt, optionally with one document attached, through the
// GigaChat client. An attached document is uploaded, used for one chat and deleted again.
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>

#include "llm/adapter_guard.h"
#include "llm/document_bytes.h"
#include "llm/gigachat_client.h"
#include "llm/provider_failure.h"
#include "service/ai_service.h"
#include "sys/file_io.h"

namespace docextract::service {
namespace {

// A non-empty text member of the settings map, or the fallback.
std::string setting_or(const Json& settings, const char* key, const char* fallback) {
  if (settings.is_object()) {
    auto it = settings.find(key);
    if (it != settings.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return fallback;
}

[[noreturn]] void fail_reading(const std::string& path, int error) {
  const std::string file = "GigaChat: файл «" + path + "»";
  const auto unreadable = [](const std::string& message) {
    return llm::ProviderError(message, FailureKind::document);
  };
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      throw unreadable(file + " не найден");
    case EACCES:
      throw unreadable(file + " недоступен для чтения (нет прав)");
    case EISDIR:
      throw unreadable(file + " является папкой, а не файлом");
    default:
      throw unreadable("GigaChat: не удалось прочитать файл «" + path +
                       "»: " + sys::error_text(error));
  }
}

// The file opened for sending; its bytes are read only while it is uploaded.
std::optional<llm::DocumentBytes> open_document(const std::string& path) {
  try {
    const ImageSource source{.path = path};
    return std::optional<llm::DocumentBytes>(std::in_place, &source);
  } catch (const sys::FileReadError& error) {
    fail_reading(path, error.error());
  }
}

}  // namespace

ChatResult AIService::_chat_gigachat(const std::string& prompt,
                                     const std::optional<std::string>& file_path) const {
  return llm::guard_adapter([&] {
    // Open the document before anything goes over the network: a missing file costs no token.
    std::optional<llm::DocumentBytes> document;
    if (file_path && !file_path->empty()) document = open_document(*file_path);

    llm::GigaChatClient client(gigachat_options, api_key,
                               setting_or(settings, "gigachat_scope", kGigaChatScopeDefault),
                               cancel, deadline);
    const std::string model_name = setting_or(settings, "gigachat_model", kGigaChatModelDefault);
    if (!document) return ChatResult::ok(client.chat(model_name, prompt, std::nullopt));

    llm::DocumentBytesBody content(*document);
    llm::GigaChatUpload upload(
        client, client.upload_file(content, file_path->substr(file_path->find_last_of('/') + 1)));
    // The chat's outcome stands whatever the deletion brings; a failed deletion adds a warning.
    ChatResult result = llm::guard_adapter(
        [&] { return ChatResult::ok(client.chat(model_name, prompt, upload.id())); });
    result.warning = upload.remove();
    return result;
  });
}

}  // namespace docextract::service
