#include "extraction/reask.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "extraction/normalizers.h"
#include "extraction/schema_fit.h"
#include "service/service_events.h"
#include "sys/local_date.h"

namespace docextract::extraction {
namespace {

constexpr std::string_view kWholeJsonAgain =
    "Верни весь JSON заново — со всеми полями из задания и без пояснений.";
constexpr std::string_view kChecksFailed = "Проверка не сошлась в полях:\n";
constexpr std::string_view kLookAgain = "Посмотри на документ ещё раз, перечитай эти поля. ";
constexpr std::string_view kReaskFailed =
    "Модель не удалось переспросить — показан её прежний ответ. Причина: ";
// Containers nested deeper than this count as one value when records are compared.
constexpr int kMaxCompareDepth = 32;

// How well an answer fits: no record at all, a record beside the schema, a fitting one.
int fit_rank(const Answer& answer, const Json& schema) {
  if (schema_problem(answer.value, schema).empty()) return 2;
  return answer.data.empty() ? 0 : 1;
}

std::vector<FieldWarning> misreadings(std::string_view type, const Json& data) {
  std::vector<FieldWarning> found;
  for (FieldWarning& warning : check_record(type, data, sys::local_today())) {
    if (is_misreading(warning)) found.push_back(std::move(warning));
  }
  return found;
}

// The value at a field path of the checks ("items.1.amount"); nullptr when there is none.
const Json* value_at(const Json& data, std::string_view path) {
  const Json* node = &data;
  while (node != nullptr) {
    const size_t dot = path.find('.');
    const std::string key(path.substr(0, dot));
    if (node->is_object()) {
      const auto found = node->find(key);
      node = found != node->end() ? &*found : nullptr;
    } else if (node->is_array() && !key.empty() &&
               key.find_first_not_of("0123456789") == std::string::npos && key.size() < 9) {
      const size_t index = std::stoul(key);
      node = index < node->size() ? &(*node)[index] : nullptr;
    } else {
      node = nullptr;
    }
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return node;
}

bool warned(const std::vector<FieldWarning>& warnings, const std::string& field) {
  for (const FieldWarning& warning : warnings) {
    if (warning.field == field) return true;
  }
  return false;
}

// Of the fields that failed a check in either answer, how many `data` fills and passes.
int checks_passed(const Json& data, const std::vector<FieldWarning>& own,
                  const std::vector<FieldWarning>& both) {
  int passed = 0;
  std::vector<std::string> counted;
  for (const FieldWarning& warning : both) {
    if (warned(own, warning.field)) continue;
    bool seen = false;
    for (const std::string& field : counted) seen = seen || field == warning.field;
    if (seen) continue;
    counted.push_back(warning.field);
    const Json* value = value_at(data, warning.field);
    if (value != nullptr && !is_empty_value(*value)) ++passed;
  }
  return passed;
}

// A warning's reason without its advice to the user: "Контрольное число ИНН не сходится".
std::string reason_of(const std::string& message) {
  const size_t advice = message.find(" — ");
  return message.substr(0, advice);
}

bool may_ask(const service::AIService& service) {
  return !service.cancel.stop_requested() && std::chrono::steady_clock::now() < service.deadline;
}

class Exchange {
 public:
  Exchange(const Conversation& conversation, Answer first)
      : conversation_(conversation), kept_(std::move(first)) {}

  // Asks again with `follow_up` after the kept answer; the new answer, or nothing when the
  // call could not be made or failed.
  std::optional<Answer> ask(std::string_view reason, std::string follow_up) {
    if (calls_ >= kMaxExtraCalls || !may_ask(conversation_.service)) return std::nullopt;
    ++calls_;
    const service::ServiceEvents* events = conversation_.service.events;
    if (events != nullptr && events->reasked) events->reasked(reason);
    service::ChatOptions options = conversation_.first;
    options.turns = turns_;
    options.turns.push_back({kept_.reply.value_or(""), std::move(follow_up)});
    service::ChatResult reply = conversation_.ask(options);
    append_warning(warning_, reply.warning);
    if (!reply.success) {
      append_warning(warning_, std::string(kReaskFailed) + reply.error);
      failed_ = true;
      return std::nullopt;
    }
    asked_ = std::move(options.turns);
    return read_answer(std::move(reply.response), conversation_.normalise);
  }

  // The answer last asked becomes the kept one: the conversation goes on from it.
  void keep(Answer answer) {
    kept_ = std::move(answer);
    turns_ = std::move(asked_);
  }

  const Answer& kept() const { return kept_; }
  bool failed() const { return failed_; }
  Reasked result(std::vector<std::string> reread) {
    return {std::move(kept_), std::move(reread), std::move(warning_)};
  }

 private:
  const Conversation& conversation_;
  Answer kept_;
  std::vector<service::ChatTurn> turns_;  // the conversation that led to the kept answer
  std::vector<service::ChatTurn> asked_;  // the one that led to the answer last asked
  int calls_ = 0;
  bool failed_ = false;
  std::string warning_;
};

}  // namespace

Answer read_answer(std::optional<std::string> reply, Normaliser normalise) {
  Answer answer{std::move(reply), std::nullopt, Json::object()};
  answer.value = service::AIService::_extract_json(answer.reply.value_or(""));
  if (answer.value && !is_empty_value(*answer.value)) answer.data = *answer.value;
  if (answer.data.is_object() && normalise != nullptr) normalise(answer.data);
  return answer;
}

void append_warning(std::string& warnings, const std::string& warning) {
  if (warning.empty() || warnings.find(warning) != std::string::npos) return;
  if (!warnings.empty()) warnings += '\n';
  warnings += warning;
}

std::string shape_follow_up(const std::string& problem) {
  return problem + ". " + std::string(kWholeJsonAgain);
}

std::string checks_follow_up(const std::vector<FieldWarning>& misread) {
  std::string text(kChecksFailed);
  for (size_t i = 0; i < misread.size() && i < kMaxFieldsNamed; ++i) {
    text += "- \"" + misread[i].field + "\": " + reason_of(misread[i].message) + "\n";
  }
  return text + std::string(kLookAgain) + std::string(kWholeJsonAgain);
}

Reasked ask_again(const Conversation& conversation, Answer first) {
  const Json& schema = answer_schema(conversation.type);
  Exchange exchange(conversation, std::move(first));

  const std::string problem = schema_problem(exchange.kept().value, schema);
  if (!problem.empty()) {
    const std::string_view reason =
        exchange.kept().value ? service::kReaskSchema : service::kReaskNoJson;
    std::optional<Answer> again = exchange.ask(reason, shape_follow_up(problem));
    if (again && fit_rank(*again, schema) > fit_rank(exchange.kept(), schema)) {
      exchange.keep(std::move(*again));
    }
  }
  if (exchange.failed()) return exchange.result({});

  const Json checked = exchange.kept().data;
  const std::vector<FieldWarning> misread = misreadings(conversation.type.key, checked);
  if (!misread.empty()) {
    std::optional<Answer> again = exchange.ask(service::kReaskChecks, checks_follow_up(misread));
    if (again) {
      const std::vector<FieldWarning> now = misreadings(conversation.type.key, again->data);
      std::vector<FieldWarning> both = misread;
      both.insert(both.end(), now.begin(), now.end());
      // A tie keeps the answer checked.
      if (checks_passed(again->data, now, both) > checks_passed(checked, misread, both)) {
        exchange.keep(std::move(*again));
      }
    }
  }
  return exchange.result(changed_fields(checked, exchange.kept().data));
}

namespace {

void collect_changes(const Json& after, const Json* before, const std::string& path, int depth,
                     std::vector<std::string>& changed) {
  if (changed.size() >= kMaxRereadFields) return;
  const auto inside = [&path](const std::string& key) {
    return path.empty() ? key : path + "." + key;
  };
  if (after.is_object() && !after.empty() && depth < kMaxCompareDepth) {
    for (const auto& [key, value] : after.items()) {
      const Json* old = nullptr;
      if (before != nullptr && before->is_object()) {
        const auto found = before->find(key);
        if (found != before->end()) old = &*found;
      }
      collect_changes(value, old, inside(key), depth + 1, changed);
    }
    return;
  }
  if (after.is_array() && !after.empty() && depth < kMaxCompareDepth) {
    for (size_t i = 0; i < after.size(); ++i) {
      const Json* old =
          before != nullptr && before->is_array() && i < before->size() ? &(*before)[i] : nullptr;
      collect_changes(after[i], old, inside(std::to_string(i)), depth + 1, changed);
    }
    return;
  }
  if (before == nullptr || *before != after) changed.push_back(path);
}

}  // namespace

std::vector<std::string> changed_fields(const Json& before, const Json& after) {
  std::vector<std::string> changed;
  if ((after.is_object() || after.is_array()) && !after.empty()) {
    collect_changes(after, &before, "", 0, changed);
  }
  return changed;
}

}  // namespace docextract::extraction
