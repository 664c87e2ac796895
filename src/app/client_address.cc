#include "app/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace docextract::app {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string address_text(const sockaddr* address) {
  if (address == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const in_addr& bytes = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return ::inet_ntop(AF_INET, &bytes, text, sizeof text) != nullptr ? text : "";
  }
  if (address->sa_family != AF_INET6) return {};
  const in6_addr& bytes = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
    return ::inet_ntop(AF_INET, &bytes.s6_addr[12], text, sizeof text) != nullptr ? text : "";
  }
  return ::inet_ntop(AF_INET6, &bytes, text, sizeof text) != nullptr ? text : "";
}

std::optional<std::string> canonical_address(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  if (::inet_pton(AF_INET, copy.c_str(), &v4.sin_addr) == 1) {
    return address_text(reinterpret_cast<const sockaddr*>(&v4));
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  if (::inet_pton(AF_INET6, copy.c_str(), &v6.sin6_addr) == 1) {
    return address_text(reinterpret_cast<const sockaddr*>(&v6));
  }
  return std::nullopt;
}

bool is_trusted(const std::string& address, const std::vector<std::string>& trusted_proxies) {
  return std::find(trusted_proxies.begin(), trusted_proxies.end(), address) !=
         trusted_proxies.end();
}

std::string client_of(const std::string& peer, std::optional<std::string_view> forwarded_for,
                      const std::vector<std::string>& trusted_proxies) {
  if (!forwarded_for || !is_trusted(peer, trusted_proxies)) return peer;
  // The proxy appends the address it saw to what the client sent: only the last hop is its
  // word, the earlier ones are the client's.
  const std::size_t comma = forwarded_for->rfind(',');
  const std::string_view last =
      trimmed(comma == std::string_view::npos ? *forwarded_for : forwarded_for->substr(comma + 1));
  return canonical_address(last).value_or(peer);
}

ConnectionsByAddress::ConnectionsByAddress(std::size_t per_address,
                                           std::vector<std::string> trusted_proxies)
    : per_address_(per_address), trusted_(std::move(trusted_proxies)) {}

bool ConnectionsByAddress::open(const std::string& address) {
  std::lock_guard lock(mutex_);
  std::size_t& count = open_[address];
  if (count >= per_address_ && !is_trusted(address, trusted_)) {
    if (count == 0) open_.erase(address);
    return false;
  }
  ++count;
  return true;
}

void ConnectionsByAddress::close(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(address);
  if (found == open_.end()) return;
  if (--found->second == 0) open_.erase(found);
}

}  // namespace docextract::app
