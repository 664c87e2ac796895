#include "llm/chat_messages.h"

#include "sys/file_io.h"
#include "text/base64.h"

namespace docextract::llm {

namespace {

std::string picture_bytes(const service::ImageSource& image) {
  return image.path.empty() ? image.bytes : sys::read_whole_file(image.path);
}

}  // namespace

Json user_message_list(const std::string& prompt, const service::ImageSource* image,
                       const std::string& mime_type) {
  Json message = Json::object();
  message["role"] = "user";
  const std::string picture = image != nullptr ? picture_bytes(*image) : std::string();
  if (picture.empty()) {
    message["content"] = prompt;
  } else {
    std::string url = "data:" + mime_type + ";base64,";
    url += text::base64_encode(picture);
    Json text_part = Json::object();
    text_part["type"] = "text";
    text_part["text"] = prompt;
    Json image_part = Json::object();
    image_part["type"] = "image_url";
    image_part["image_url"] = Json{{"url", std::move(url)}};
    message["content"] = Json::array({std::move(text_part), std::move(image_part)});
  }
  return Json::array({std::move(message)});
}

std::string to_wire(const Json& body) { return dump_lenient(body); }

}  // namespace docextract::llm
