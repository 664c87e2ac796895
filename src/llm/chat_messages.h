// The message list of a chat request to an OpenAI-style server: exactly one user message,
// carrying the prompt and, when given, one image as a data URL.
//
//   Json messages = user_message_list(prompt, image_b64, mime_type);
//   // [{"role":"user","content":"…"}] or, with an image,
//   // [{"role":"user","content":[{"type":"text",…},{"type":"image_url",…}]}]
#pragma once

#include <optional>
#include <string>

#include "service/document_payload.h"
#include "text/json.h"

namespace docextract::llm {

// Without an image (none, or no bytes) the content is the prompt text; with one it is a text
// part followed by an image part whose URL is "data:<mime_type>;base64,<the picture's Base64>".
Json user_message_list(const std::string& prompt, const service::ImageSource* image,
                       const std::string& mime_type);

// A request body as sent on the wire. Text that is not valid UTF-8 is replaced, never refused.
std::string to_wire(const Json& body);

}  // namespace docextract::llm
