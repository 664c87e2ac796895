// Reading a bridge call's arguments and turning failures into failure records; shared by the
// window operations.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/failure_record.h"
#include "text/json.h"

namespace docextract::app {

// The member `name` of the call's arguments; throws std::invalid_argument (Russian) when the
// page did not send it.
inline const Json& argument(const Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name)) {
    throw std::invalid_argument(std::string("Не передан аргумент ") + name);
  }
  return args[name];
}

inline const std::string& text_argument(const Json& args, const char* name) {
  const Json& value = argument(args, name);
  if (!value.is_string()) {
    throw std::invalid_argument(std::string("Аргумент ") + name + " должен быть текстом");
  }
  return value.get_ref<const std::string&>();
}

// Runs `body` and turns anything it throws into a failure record.
template <typename Body>
Json guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return service::failure_record(error.what());
  } catch (...) {
    return service::failure_record("Непредвиденная ошибка");
  }
}

}  // namespace docextract::app
