#include "llm/provider_reply.h"

#include "text/ascii.h"
#include "text/json_depth.h"
#include "text/unicode.h"

namespace docextract::llm {
namespace {

constexpr size_t kMaxShownBodyCodePoints = 500;

const nlohmann::json* text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty()
             ? &*it
             : nullptr;
}

// Why a choice ended without a usable answer, as the user reads it; "" for a finished answer.
std::string unfinished_reason(const nlohmann::json& choice) {
  auto reason = choice.find("finish_reason");
  if (reason == choice.end() || !reason->is_string()) return "";
  const std::string& text = reason->get_ref<const std::string&>();
  if (text == "length") {
    return "Ответ модели оборван: исчерпан предел длины ответа (finish_reason: length). Выберите "
           "модель с большим пределом ответа или отправьте документ меньшего объёма (меньше "
           "страниц или только нужные).";
  }
  if (text == "content_filter" || text == "blacklist") {
    return "Ответ модели остановлен фильтром содержимого сервиса (finish_reason: " + text +
           "). Проверьте, тот ли документ отправлен, или выберите другую модель.";
  }
  return "";
}

}  // namespace

nlohmann::json parse_reply_json(std::string_view body) {
  if (text::json_nesting_depth(body, text::kMaxJsonNesting) > text::kMaxJsonNesting) {
    throw ReplyError("Ответ сервера не разобран: слишком глубокая вложенность JSON");
  }
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    throw ReplyError("Ответ сервера не является корректным JSON: " + reply_text(error.what()));
  }
}

std::optional<std::string> first_choice_content(const nlohmann::json& reply) {
  if (!reply.is_object()) throw ReplyError("Ответ сервера не является объектом JSON");
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) {
    throw ReplyError("В ответе сервера нет вариантов ответа модели (choices)");
  }
  const nlohmann::json& choice = choices->front();
  auto message = choice.is_object() ? choice.find("message") : choice.end();
  if (!choice.is_object() || message == choice.end() || !message->is_object()) {
    throw ReplyError("В ответе сервера нет сообщения модели (message)");
  }
  if (const auto* refusal = text_member(*message, "refusal")) {
    throw UnfinishedAnswerError("Модель отказалась обработать документ («" +
                                reply_text(refusal->get<std::string>()) +
                                "»). Проверьте, тот ли документ отправлен, или выберите другую "
                                "модель.");
  }
  if (std::string reason = unfinished_reason(choice); !reason.empty()) {
    throw UnfinishedAnswerError(reason);
  }
  auto content = message->find("content");
  if (content == message->end() || content->is_null()) return std::nullopt;
  if (!content->is_string()) throw ReplyError("Ответ модели не является текстом (content)");
  return content->get<std::string>();
}

std::string service_error_message(std::string_view body) {
  try {
    nlohmann::json reply = parse_reply_json(body);
    if (reply.is_object()) {
      auto error = reply.find("error");
      if (error != reply.end()) {
        if (const auto* message = text_member(*error, "message"))
          return reply_text(message->get<std::string>());
        if (error->is_string() && !error->get_ref<const std::string&>().empty()) {
          return reply_text(error->get<std::string>());
        }
      }
      if (const auto* message = text_member(reply, "message"))
        return reply_text(message->get<std::string>());
    }
  } catch (const std::exception&) {
    // not JSON: the body itself is shown below
  }
  std::string shown = text::trim(reply_text(body));
  if (text::count_code_points(shown) > kMaxShownBodyCodePoints) {
    shown = text::cut_code_points(shown, kMaxShownBodyCodePoints) + "…";
  }
  return shown;
}

namespace {

bool says_context_overflow(std::string_view message) {
  const std::string lower = text::ascii_lower(message);
  return lower.find("exceeds the available context size") != std::string::npos ||
         lower.find("maximum context length") != std::string::npos ||
         lower.find("context_length_exceeded") != std::string::npos ||
         lower.find("exceed_context_size_error") != std::string::npos;
}

bool member_is(const nlohmann::json& object, const char* key, std::string_view value) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

bool reports_context_overflow(std::string_view body) {
  try {
    const nlohmann::json reply = parse_reply_json(body);
    if (reply.is_object()) {
      auto error = reply.find("error");
      if (error != reply.end() && (member_is(*error, "type", "exceed_context_size_error") ||
                                   member_is(*error, "code", "context_length_exceeded"))) {
        return true;
      }
    }
  } catch (const ReplyError&) {
    // not JSON: the text alone decides
  }
  return says_context_overflow(service_error_message(body));
}

std::string reply_text(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  return text::to_utf8(text::to_u32(bytes));
}

}  // namespace docextract::llm
