#include "llm/answer_format.h"

#include <algorithm>

namespace docextract::llm {
namespace {

constexpr const char* kAnswerFunctionDescription =
    "Записывает данные, извлечённые из документа, в виде объекта с полями по схеме";

std::string ascii_folded(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// The first type of a list of types that is not "null" ("string" for ["string", "null"]).
Json single_type(const Json& types) {
  for (const Json& type : types) {
    if (type != "null") return type;
  }
  return types.empty() ? Json("null") : types.front();
}

}  // namespace

Json openai_response_format(const Json& schema, const std::string& name) {
  Json json_schema = Json::object();
  json_schema["name"] = name;
  json_schema["strict"] = true;
  json_schema["schema"] = schema;
  Json format = Json::object();
  format["type"] = "json_schema";
  format["json_schema"] = std::move(json_schema);
  return format;
}

Json gigachat_answer_function(const Json& schema, const std::string& name) {
  Json function = Json::object();
  function["name"] = name;
  function["description"] = kAnswerFunctionDescription;
  function["parameters"] = gigachat_parameters(schema);
  return function;
}

Json gigachat_parameters(const Json& schema) {
  if (!schema.is_object()) return schema;
  Json converted = Json::object();
  for (const auto& [key, value] : schema.items()) {
    if (key == "additionalProperties") continue;
    if (key == "type" && value.is_array()) {
      converted[key] = single_type(value);
    } else if (key == "properties" && value.is_object()) {
      Json properties = Json::object();
      for (const auto& [name, property] : value.items()) {
        properties[name] = gigachat_parameters(property);
      }
      converted[key] = std::move(properties);
    } else if (key == "items") {
      converted[key] = gigachat_parameters(value);
    } else {
      converted[key] = value;
    }
  }
  return converted;
}

Json in_schema_order(const nlohmann::json& value, const Json& schema) {
  static const Json kNone = Json::object();
  const auto part = [&](const char* key) -> const Json& {
    if (!schema.is_object()) return kNone;
    auto found = schema.find(key);
    return found != schema.end() ? *found : kNone;
  };
  if (value.is_object()) {
    Json ordered = Json::object();
    const Json& properties = part("properties");
    if (properties.is_object()) {
      for (const auto& [name, property] : properties.items()) {
        auto member = value.find(name);
        if (member != value.end()) ordered[name] = in_schema_order(*member, property);
      }
    }
    for (const auto& [name, member] : value.items()) {
      if (!ordered.contains(name)) ordered[name] = in_schema_order(member, kNone);
    }
    return ordered;
  }
  if (value.is_array()) {
    Json list = Json::array();
    for (const nlohmann::json& element : value)
      list.push_back(in_schema_order(element, part("items")));
    return list;
  }
  return Json::parse(value.dump());
}

bool names_member(std::string_view message, std::span<const std::string_view> members) {
  const std::string text = ascii_folded(message);
  return std::any_of(members.begin(), members.end(), [&](std::string_view member) {
    return text.find(member) != std::string::npos;
  });
}

std::string schema_refused_warning(std::string_view provider_title) {
  return std::string(provider_title) +
         " не поддерживает ответ по схеме: модель спрошена без неё. Отключите «Ответ строго по "
         "схеме» в настройках.";
}

void add_warning(std::string& warnings, const std::string& warning) {
  if (warning.empty()) return;
  if (!warnings.empty()) warnings += "\n";
  warnings += warning;
}

}  // namespace docextract::llm
