// Provider "gigachat": the prompt, optionally with one document attached, through the
// GigaChat client. An attached document is uploaded, used for one chat and deleted again; so
// are the pictures of a document read page by page, each in a message of its own.
#include <cerrno>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "llm/adapter_guard.h"
#include "llm/answer_format.h"
#include "llm/chat_messages.h"
#include "llm/document_bytes.h"
#include "llm/gigachat_client.h"
#include "llm/provider_failure.h"
#include "service/ai_service.h"
#include "sys/file_io.h"

namespace docextract::service {
namespace {

// The prompt as the one user message, with the document's file when there is one, and the rounds
// after it.
Json prompt_messages(const std::string& prompt, const std::optional<std::string>& attachment_id,
                     const ChatOptions& options) {
  Json message = {{"role", "user"}, {"content", prompt}};
  if (attachment_id) message["attachments"] = Json::array({*attachment_id});
  Json messages = Json::array({std::move(message)});
  llm::append_turns(messages, options.turns);
  return messages;
}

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

// The messages of a document read page by page: its texts (those next to each other joined by
// "\n") as messages of their own, each picture attached to the message of its page's heading
// (the service takes one picture per message), and last the prompt, to which the model answers.
Json page_messages(const std::string& prompt, std::span<const PayloadPart> parts,
                   const std::deque<llm::GigaChatUpload>& uploads) {
  Json messages = Json::array();
  Json current;
  const auto end_message = [&] {
    if (!current.is_null()) messages.push_back(std::move(current));
    current = Json();
  };
  size_t upload = 0;
  for (const PayloadPart& part : parts) {
    if (!current.is_null() && current.contains("attachments")) end_message();
    if (current.is_null()) current = Json{{"role", "user"}, {"content", ""}};
    if (part.is_picture()) {
      current["attachments"] = Json::array({uploads.at(upload++).id()});
      continue;
    }
    std::string& content = current["content"].get_ref<std::string&>();
    if (!content.empty()) content += '\n';
    content += part.text;
  }
  end_message();
  messages.push_back(Json{{"role", "user"}, {"content", prompt}});
  return messages;
}

// Asks the model; with a schema, through its answer function. A service that refuses the
// function (status 400 naming it) is asked once more without it, and the result says so.
ChatResult ask(llm::GigaChatClient& client, const std::string& model_name, Json messages,
               const ChatOptions& options) {
  if (options.schema == nullptr)
    return ChatResult::ok(client.chat(model_name, std::move(messages)));
  const Json function = llm::gigachat_answer_function(*options.schema, options.schema_name);
  try {
    return ChatResult::ok(client.chat(model_name, messages, &function));
  } catch (const llm::GigaChatRefusal& refusal) {
    if (refusal.status() != 400 ||
        !llm::names_member(refusal.said(), llm::kGigaChatSchemaMembers)) {
      throw;
    }
  }
  ChatResult result = ChatResult::ok(client.chat(model_name, std::move(messages)));
  result.warning = llm::schema_refused_warning("GigaChat");
  return result;
}

// The file name a page's picture is uploaded under, its type told by the extension.
std::string page_file_name(const PayloadPart& part) {
  return "page" + std::to_string(part.page) + (part.mime_type == "image/jpeg" ? ".jpg" : ".png");
}

// Uploads the pictures of `parts`, sends their messages and deletes them again.
ChatResult chat_pages(llm::GigaChatClient& client, const std::string& model_name,
                      const std::string& prompt, std::span<const PayloadPart> parts,
                      const ChatOptions& options) {
  std::deque<llm::GigaChatUpload> uploads;
  for (const PayloadPart& part : parts) {
    if (!part.is_picture()) continue;
    const llm::DocumentBytes bytes(&part.image);
    llm::DocumentBytesBody content(bytes);
    uploads.emplace_back(client, client.upload_file(content, page_file_name(part)));
  }
  ChatResult result = llm::guard_adapter([&] {
    Json messages = page_messages(prompt, parts, uploads);
    llm::append_turns(messages, options.turns);
    return ask(client, model_name, std::move(messages), options);
  });
  for (llm::GigaChatUpload& upload : uploads) llm::add_warning(result.warning, upload.remove());
  return result;
}

}  // namespace

ChatResult AIService::_chat_gigachat(const std::string& prompt,
                                     const std::optional<std::string>& file_path,
                                     std::span<const PayloadPart> parts,
                                     const ChatOptions& options) const {
  return llm::guard_adapter([&] {
    // Open the document before anything goes over the network: a missing file costs no token.
    std::optional<llm::DocumentBytes> document;
    if (file_path && !file_path->empty()) document = open_document(*file_path);

    llm::GigaChatClient client(gigachat_options, api_key,
                               setting_or(settings, "gigachat_scope", kGigaChatScopeDefault),
                               cancel, deadline);
    const std::string model_name = setting_or(settings, "gigachat_model", kGigaChatModelDefault);
    if (!parts.empty()) return chat_pages(client, model_name, prompt, parts, options);
    if (!document) {
      return ask(client, model_name, prompt_messages(prompt, std::nullopt, options), options);
    }

    llm::DocumentBytesBody content(*document);
    llm::GigaChatUpload upload(
        client, client.upload_file(content, file_path->substr(file_path->find_last_of('/') + 1)));
    // The chat's outcome stands whatever the deletion brings; a failed deletion adds a warning.
    ChatResult result = llm::guard_adapter([&] {
      return ask(client, model_name, prompt_messages(prompt, upload.id(), options), options);
    });
    llm::add_warning(result.warning, upload.remove());
    return result;
  });
}

}  // namespace docextract::service
