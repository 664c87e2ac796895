// The message list of a chat request to an OpenAI-style server: exactly one user message,
// carrying the prompt and, when given, one image as a data URL.
//
//   DocumentBytes picture(image);
//   Json messages = user_message_list(prompt, picture, mime_type);
//   // [{"role":"user","content":"…"}] or, with an image,
//   // [{"role":"user","content":[{"type":"text",…},{"type":"image_url",…}]}]
#pragma once

#include <deque>
#include <span>
#include <string>
#include <vector>

#include "llm/document_bytes.h"
#include "service/chat_options.h"
#include "service/document_payload.h"
#include "text/json.h"

namespace docextract::llm {

// Without a picture the content is the prompt text; with one it is a text part followed by an
// image part whose URL is "data:<mime_type>;base64,<the picture's marker>": the request body
// (ChatRequestBody) sends the picture's Base64 in place of the marker.
Json user_message_list(const std::string& prompt, const DocumentBytes& picture,
                       const std::string& mime_type);

// The pictures of a document read page by page (DocumentPayload::parts), one for each picture
// part in order, each with its marker; a deque, since they are neither copied nor moved.
// Stored files are opened at once (FileReadError).
std::deque<DocumentBytes> part_pictures(std::span<const service::PayloadPart> parts);
// Their addresses, for ChatRequestBody.
std::vector<const DocumentBytes*> addresses(const std::deque<DocumentBytes>& pictures);

// The message list for a document read page by page: the content is the prompt's text part,
// then the parts in their order: texts (those next to each other joined by "\n") as text parts,
// each picture as an image part whose URL carries its marker from `pictures`.
Json user_message_list(const std::string& prompt, std::span<const service::PayloadPart> parts,
                       const std::deque<DocumentBytes>& pictures);

// Appends the rounds after the first message: each answer as an assistant message, each
// follow-up as a user message.
void append_turns(Json& messages, std::span<const service::ChatTurn> turns);

// A request body as sent on the wire. Text that is not valid UTF-8 is replaced, never refused.
std::string to_wire(const Json& body);

}  // namespace docextract::llm
