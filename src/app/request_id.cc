#include "app/request_id.h"

#include <algorithm>

#include "text/random_id.h"

namespace docextract::app {

bool valid_request_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxRequestIdBytes &&
         std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
         });
}

std::string request_id_for(std::optional<std::string_view> given) {
  if (given && valid_request_id(*given)) return std::string(*given);
  return text::uuid4_hex();
}

}  // namespace docextract::app
