#include "intake/worker_protocol.h"

#include <array>
#include <cstdint>
#include <utility>

#include "text/json.h"

namespace docextract::intake {
namespace {

struct OutcomeName {
  WorkerOutcome outcome;
  std::string_view name;
};

constexpr std::array<OutcomeName, 7> kOutcomeNames{{
    {WorkerOutcome::kPayload, "payload"},
    {WorkerOutcome::kIntakeError, "intake_error"},
    {WorkerOutcome::kOtherError, "error"},
    {WorkerOutcome::kOutOfMemory, "out_of_memory"},
    {WorkerOutcome::kDocument, "document"},
    {WorkerOutcome::kPage, "page"},
    {WorkerOutcome::kEnd, "end"},
}};

std::string_view outcome_name(WorkerOutcome outcome) {
  for (const OutcomeName& entry : kOutcomeNames) {
    if (entry.outcome == outcome) return entry.name;
  }
  return "error";
}

std::optional<WorkerOutcome> outcome_named(std::string_view name) {
  for (const OutcomeName& entry : kOutcomeNames) {
    if (entry.name == name) return entry.outcome;
  }
  return std::nullopt;
}

// The parsed object of a line, or nothing.
std::optional<Json> object_of(std::string_view line) {
  Json json = Json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

// The text member `name`, or nothing when it is missing or not a text.
std::optional<std::string> text_member(const Json& json, const char* name) {
  const auto found = json.find(name);
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The member "size": the bytes of the body that follow the head.
std::optional<size_t> size_member(const Json& json) {
  const auto found = json.find("size");
  if (found == json.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<size_t>();
}

// The whole-number member `name` within [least, most], or nothing.
std::optional<int> int_member(const Json& json, const char* name, int least, int most) {
  const auto found = json.find(name);
  if (found == json.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  if (value < least || value > most) return std::nullopt;
  return static_cast<int>(value);
}

// A page message: its number, its type, and a picture's MIME type.
std::optional<WorkerReplyHead> decode_page_head(const Json& json, WorkerReplyHead head) {
  const std::optional<int> page = int_member(json, "page", 1, kMaxWorkerPageNumber);
  std::optional<std::string> type = text_member(json, "type");
  if (!page || !type) return std::nullopt;
  head.page = *page;
  if (*type == kPicturePage) {
    std::optional<std::string> mime_type = text_member(json, "mime_type");
    if (!mime_type || mime_type->empty()) return std::nullopt;
    head.mime_type = std::move(*mime_type);
  } else if (*type != kTextPage) {
    return std::nullopt;
  }
  head.type = std::move(*type);
  return head;
}

std::string line_of(const Json& json) { return dump_lenient(json) + "\n"; }

}  // namespace

std::string encode_request(const WorkerRequest& request) {
  Json head{{"kind", request.kind}, {"size", request.path.size()}};
  if (request.pages > 0) head["pages"] = request.pages;
  return line_of(head) + request.path;
}

std::optional<WorkerRequestHead> decode_request_head(std::string_view line) {
  const std::optional<Json> json = object_of(line);
  if (!json) return std::nullopt;
  std::optional<std::string> kind = text_member(*json, "kind");
  const std::optional<size_t> size = size_member(*json);
  if (!kind || !size || *size > kMaxWorkerPathBytes) return std::nullopt;
  WorkerRequestHead head{std::move(*kind), *size};
  if (json->contains("pages")) {
    const std::optional<int> pages = int_member(*json, "pages", 1, service::kMaxPages);
    if (!pages) return std::nullopt;
    head.pages = *pages;
  }
  return head;
}

std::string encode_page_command(int page) { return line_of(Json{{"page", page}}); }

std::string encode_session_end() { return line_of(Json{{"end", true}}); }

std::optional<int> decode_page_command(std::string_view line) {
  const std::optional<Json> json = object_of(line);
  if (!json || json->size() != 1) return std::nullopt;
  if (const auto end = json->find("end"); end != json->end()) {
    if (!end->is_boolean() || !end->get<bool>()) return std::nullopt;
    return 0;
  }
  return int_member(*json, "page", 1, service::kMaxPages);
}

std::string encode_payload_head(const service::DocumentPayload& payload) {
  Json head{{"outcome", outcome_name(WorkerOutcome::kPayload)},
            {"type", payload.type},
            {"mime_type", payload.mime_type},
            {"size", payload_body(payload).size()}};
  if (payload.type == "text") head["chars"] = payload.text_chars;
  if (payload.pages.known()) {
    head["read"] = payload.pages.read;
    head["total"] = payload.pages.total;
  }
  return line_of(head);
}

const std::string& payload_body(const service::DocumentPayload& payload) {
  return payload.type == "image" ? payload.image.bytes : payload.data;
}

std::string encode_error_head(WorkerOutcome outcome, size_t message_size) {
  return line_of(Json{{"outcome", outcome_name(outcome)}, {"size", message_size}});
}

std::string encode_document_head(int total) {
  return line_of(
      Json{{"outcome", outcome_name(WorkerOutcome::kDocument)}, {"size", 0}, {"total", total}});
}

std::string encode_page_head(int page, std::string_view type, std::string_view mime_type,
                             size_t size) {
  Json head{{"outcome", outcome_name(WorkerOutcome::kPage)},
            {"page", page},
            {"type", type},
            {"size", size}};
  if (!mime_type.empty()) head["mime_type"] = mime_type;
  return line_of(head);
}

std::string encode_end_head() {
  return line_of(Json{{"outcome", outcome_name(WorkerOutcome::kEnd)}, {"size", 0}});
}

std::optional<WorkerReplyHead> decode_reply_head(std::string_view line) {
  const std::optional<Json> json = object_of(line);
  if (!json) return std::nullopt;
  const std::optional<std::string> name = text_member(*json, "outcome");
  const std::optional<WorkerOutcome> outcome = name ? outcome_named(*name) : std::nullopt;
  const std::optional<size_t> size = size_member(*json);
  if (!outcome || !size || *size > kMaxWorkerReplyBodyBytes) return std::nullopt;
  WorkerReplyHead head;
  head.outcome = *outcome;
  head.size = *size;
  switch (head.outcome) {
    case WorkerOutcome::kDocument: {
      const std::optional<int> total = int_member(*json, "total", 1, INT32_MAX);
      if (!total || head.size != 0) return std::nullopt;
      head.total = *total;
      return head;
    }
    case WorkerOutcome::kPage:
      return decode_page_head(*json, std::move(head));
    case WorkerOutcome::kEnd:
      if (head.size != 0) return std::nullopt;
      return head;
    case WorkerOutcome::kPayload:
      break;
    default:
      return head;
  }
  std::optional<std::string> type = text_member(*json, "type");
  std::optional<std::string> mime_type = text_member(*json, "mime_type");
  if (!type || !mime_type || (*type != "text" && *type != "image")) return std::nullopt;
  head.type = std::move(*type);
  head.mime_type = std::move(*mime_type);
  if (head.type == "text") {
    const auto chars = json->find("chars");
    if (chars == json->end() || !chars->is_number_unsigned()) return std::nullopt;
    head.text_chars = chars->get<size_t>();
  }
  if (json->contains("total")) {
    const std::optional<int> total = int_member(*json, "total", 1, INT32_MAX);
    const std::optional<int> read = int_member(*json, "read", 0, total.value_or(0));
    if (!total || !read) return std::nullopt;
    head.total = *total;
    head.read = *read;
  }
  return head;
}

service::DocumentPayload payload_from_reply(WorkerReplyHead head, std::string body,
                                            std::string file_name) {
  service::DocumentPayload payload{
      std::move(head.type), {}, std::move(file_name), std::move(head.mime_type)};
  if (payload.type == "image") {
    payload.image.bytes = std::move(body);
  } else {
    payload.data = std::move(body);
    payload.text_chars = head.text_chars;
  }
  if (head.total > 0) payload.pages = {.read = head.read, .total = head.total, .wanted = head.read};
  return payload;
}

}  // namespace docextract::intake
