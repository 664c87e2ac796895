#include "llm/chat_messages.h"

namespace docextract::llm {

namespace {

Json text_part(std::string text) {
  Json part = Json::object();
  part["type"] = "text";
  part["text"] = std::move(text);
  return part;
}

Json image_part(const std::string& mime_type, const DocumentBytes& picture) {
  Json part = Json::object();
  part["type"] = "image_url";
  part["image_url"] = Json{{"url", "data:" + mime_type + ";base64," + picture.marker()}};
  return part;
}

}  // namespace

std::deque<DocumentBytes> part_pictures(std::span<const service::PayloadPart> parts) {
  std::deque<DocumentBytes> pictures;
  for (const service::PayloadPart& part : parts) {
    if (part.is_picture()) pictures.emplace_back(&part.image);
  }
  return pictures;
}

std::vector<const DocumentBytes*> addresses(const std::deque<DocumentBytes>& pictures) {
  std::vector<const DocumentBytes*> all;
  for (const DocumentBytes& picture : pictures) all.push_back(&picture);
  return all;
}

Json user_message_list(const std::string& prompt, std::span<const service::PayloadPart> parts,
                       const std::deque<DocumentBytes>& pictures) {
  Json content = Json::array({text_part(prompt)});
  std::string text;
  const auto end_text = [&] {
    if (!text.empty()) content.push_back(text_part(std::move(text)));
    text.clear();
  };
  size_t picture = 0;
  for (const service::PayloadPart& part : parts) {
    if (!part.is_picture()) {
      if (!text.empty()) text += '\n';
      text += part.text;
      continue;
    }
    end_text();
    content.push_back(image_part(part.mime_type, pictures.at(picture++)));
  }
  end_text();
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  return Json::array({std::move(message)});
}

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

void append_turns(Json& messages, std::span<const service::ChatTurn> turns) {
  for (const service::ChatTurn& turn : turns) {
    messages.push_back(Json{{"role", "assistant"}, {"content", turn.answer}});
    messages.push_back(Json{{"role", "user"}, {"content", turn.follow_up}});
  }
}

std::string to_wire(const Json& body) { return dump_lenient(body); }

}  // namespace docextract::llm
