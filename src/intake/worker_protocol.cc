#include "intake/worker_protocol.h"

#include <array>
#include <utility>

#include "text/json.h"

namespace docextract::intake {
namespace {

struct OutcomeName {
  WorkerOutcome outcome;
  std::string_view name;
};

constexpr std::array<OutcomeName, 4> kOutcomeNames{{
    {WorkerOutcome::kPayload, "payload"},
    {WorkerOutcome::kIntakeError, "intake_error"},
    {WorkerOutcome::kOtherError, "error"},
    {WorkerOutcome::kOutOfMemory, "out_of_memory"},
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

std::string line_of(const Json& json) { return dump_lenient(json) + "\n"; }

}  // namespace

std::string encode_request(const WorkerRequest& request) {
  return line_of(Json{{"kind", request.kind}, {"size", request.path.size()}}) + request.path;
}

std::optional<WorkerRequestHead> decode_request_head(std::string_view line) {
  const std::optional<Json> json = object_of(line);
  if (!json) return std::nullopt;
  std::optional<std::string> kind = text_member(*json, "kind");
  const std::optional<size_t> size = size_member(*json);
  if (!kind || !size || *size > kMaxWorkerPathBytes) return std::nullopt;
  return WorkerRequestHead{std::move(*kind), *size};
}

std::string encode_payload_head(const service::DocumentPayload& payload) {
  Json head{{"outcome", outcome_name(WorkerOutcome::kPayload)},
            {"type", payload.type},
            {"mime_type", payload.mime_type},
            {"size", payload_body(payload).size()}};
  if (payload.type == "text") head["chars"] = payload.text_chars;
  return line_of(head);
}

const std::string& payload_body(const service::DocumentPayload& payload) {
  return payload.type == "image" ? payload.image.bytes : payload.data;
}

std::string encode_error_head(WorkerOutcome outcome, size_t message_size) {
  return line_of(Json{{"outcome", outcome_name(outcome)}, {"size", message_size}});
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
  if (head.outcome != WorkerOutcome::kPayload) return head;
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
  return payload;
}

}  // namespace docextract::intake
