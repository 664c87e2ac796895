// Who a client is: the address its connection came from, or, behind a proxy the operator
// trusts, the last hop that proxy wrote into X-Forwarded-For; and how many connections each
// address holds, so that one client cannot take them all while a trusted proxy, which carries
// every client's requests, is not held to one client's share.
//
//   ConnectionsByAddress counts(256, {"10.0.0.5"});
//   if (!counts.open(peer)) refuse();   // ... counts.close(peer) when it ends
//   std::string client = client_of(peer, request.header("X-Forwarded-For"), trusted);
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace docextract::app {

// `address` as text ("203.0.113.7", "2001:db8::1"); an IPv4 address mapped into IPv6 (a
// dual-stack listener) as the IPv4 one. "" for another family.
std::string address_text(const sockaddr* address);

// The canonical text of the IPv4 or IPv6 address `text` ("::0001" → "::1"); nothing when
// `text` is no address.
std::optional<std::string> canonical_address(std::string_view text);

// The client of a request that came from `peer`: the last address of `forwarded_for` when
// `peer` is one of `trusted_proxies` (canonical texts) and that hop is an address, `peer`
// otherwise.
std::string client_of(const std::string& peer, std::optional<std::string_view> forwarded_for,
                      const std::vector<std::string>& trusted_proxies);

class ConnectionsByAddress {
 public:
  ConnectionsByAddress(std::size_t per_address, std::vector<std::string> trusted_proxies);

  // Counts a connection from `address`; false (and not counted) when that address already
  // holds `per_address` connections and is no trusted proxy. Safe from any thread.
  bool open(const std::string& address);
  void close(const std::string& address);

 private:
  const std::size_t per_address_;
  const std::vector<std::string> trusted_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> open_;
};

bool is_trusted(const std::string& address, const std::vector<std::string>& trusted_proxies);

}  // namespace docextract::app
