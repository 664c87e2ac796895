// The message list of a chat request to an OpenAI-style server: exactly one user message,
// carrying the prompt and, when given, one image as a data URL.
//
//   DocumentBytes picture(image);
//   Json messages = user_message_list(prompt, picture, mime_type);
//   // [{"role":"user","content":"…"}] or, with an image,
//   // [{"role":"user","content":[{"type":"text",…},{"type":"image_url",…}]}]
#pragma once

#include <string>

#include "llm/document_bytes.h"
#include "text/json.h"

namespace docextract::llm {

// Without a picture the content is the prompt text; with one it is a text part followed by an
// image part whose URL is "data:<mime_type>;base64,<the picture's marker>": the request body
// (ChatRequestBody) sends the picture's Base64 in place of the marker.
Json user_message_list(const std::string& prompt, const DocumentBytes& picture,
                       const std::string& mime_type);

// A request body as sent on the wire. Text that is not valid UTF-8 is replaced, never refused.
std::string to_wire(const Json& body);

}  // namespace docextract::llm
