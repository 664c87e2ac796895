#include "llm/chat_messages.h"

namespace docextract::llm {

Json user_message_list(const std::string& prompt, const DocumentBytes& picture,
                       const std::string& mime_type) {
  Json message = Json::object();
  message["role"] = "user";
  if (picture.empty()) {
    message["content"] = prompt;
  } else {
    Json text_part = Json::object();
    text_part["type"] = "text";
    text_part["text"] = prompt;
    Json image_part = Json::object();
    image_part["type"] = "image_url";
    image_part["image_url"] = Json{{"url", "data:" + mime_type + ";base64," + picture.marker()}};
    message["content"] = Json::array({std::move(text_part), std::move(image_part)});
  }
  return Json::array({std::move(message)});
}

std::string to_wire(const Json& body) { return dump_lenient(body); }

}  // namespace docextract::llm
