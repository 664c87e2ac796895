#include "extraction/schema_fit.h"

#include <cmath>
#include <string_view>
#include <vector>

namespace docextract::extraction {
namespace {

constexpr std::string_view kNoJson = "Ответ не является JSON";

// A JSON value's kind in the schema's words.
std::string_view kind_of(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

// A kind as the sentence names it: «должно быть строкой», «а не списком».
std::string_view kind_name(std::string_view kind) {
  if (kind == "string") return "строкой";
  if (kind == "number") return "числом";
  if (kind == "integer") return "целым числом";
  if (kind == "boolean") return "логическим значением (true или false)";
  if (kind == "array") return "списком";
  if (kind == "object") return "объектом";
  return kind;  // null
}

bool has_kind(const Json& value, std::string_view kind) {
  if (kind == "integer") {
    if (value.is_number_integer()) return true;
    return value.is_number_float() && std::floor(value.get<double>()) == value.get<double>();
  }
  return kind_of(value) == kind;
}

std::vector<std::string> kinds_allowed(const Json& schema) {
  const auto type = schema.find("type");
  if (type == schema.end()) return {};
  if (type->is_string()) return {type->get<std::string>()};
  std::vector<std::string> kinds;
  if (type->is_array()) {
    for (const Json& kind : *type) {
      if (kind.is_string()) kinds.push_back(kind.get<std::string>());
    }
  }
  return kinds;
}

// «строкой или null», «числом, строкой или null».
std::string listed(const std::vector<std::string>& kinds) {
  std::string text;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) text += i + 1 == kinds.size() ? " или " : ", ";
    text += kind_name(kinds[i]);
  }
  return text;
}

std::string joined(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string problem_at(const Json& value, const Json& schema, const std::string& path);

std::string object_problem(const Json& value, const Json& schema, const std::string& path) {
  static const Json kNone = Json::object();
  const auto found = schema.find("properties");
  const Json& properties = found != schema.end() && found->is_object() ? *found : kNone;
  if (const auto required = schema.find("required"); required != schema.end()) {
    for (const Json& key : *required) {
      if (!key.is_string()) continue;
      const std::string& name = key.get_ref<const std::string&>();
      if (!value.contains(name)) return "В ответе нет поля " + quoted(joined(path, name));
    }
  }
  for (const auto& [key, member] : value.items()) {
    const auto property = properties.find(key);
    if (property != properties.end()) {
      std::string problem = problem_at(member, *property, joined(path, key));
      if (!problem.empty()) return problem;
    } else if (schema.value("additionalProperties", true) == false) {
      return "В ответе лишнее поле " + quoted(joined(path, key));
    }
  }
  return "";
}

std::string problem_at(const Json& value, const Json& schema, const std::string& path) {
  const std::vector<std::string> kinds = kinds_allowed(schema);
  bool fits = kinds.empty();
  for (const std::string& kind : kinds) fits = fits || has_kind(value, kind);
  if (!fits) {
    const std::string expected = listed(kinds);
    const std::string_view actual = kind_name(kind_of(value));
    if (path.empty()) return "Ответ должен быть " + expected + ", а не " + std::string(actual);
    return "Значение поля " + quoted(path) + " должно быть " + expected + ", а не " +
           std::string(actual);
  }
  if (value.is_object()) return object_problem(value, schema, path);
  if (value.is_array()) {
    const auto items = schema.find("items");
    if (items == schema.end()) return "";
    for (size_t i = 0; i < value.size(); ++i) {
      std::string problem = problem_at(value[i], *items, joined(path, std::to_string(i)));
      if (!problem.empty()) return problem;
    }
  }
  return "";
}

}  // namespace

std::string schema_problem(const std::optional<Json>& answer, const Json& schema) {
  if (!answer) return std::string(kNoJson);
  return problem_at(*answer, schema, "");
}

}  // namespace docextract::extraction
