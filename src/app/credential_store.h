// The credential store that keeps the API key out of the settings file: on Linux the
// freedesktop Secret Service (gnome-keyring, KWallet) reached through libsecret.
//
//   CredentialStore store;                 // the program's own entry
//   store.store("sk-...");                 // throws CredentialStoreError when unreachable
//   std::optional<std::string> key = store.lookup();
//
// Every call is bounded in time: a store that does not answer within `time_limit` counts as
// unreachable. No message of this class ever contains the secret.
//
// Opening a connection to the Secret Service (the D-Bus handshake and the encrypted session)
// costs more than a lookup, so one connection per service is kept for the process and
// reopened when a call on it fails. After a failure to reach the store, calls for the next
// kUnreachableRetry fail at once with the same reason instead of waiting again.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace docextract::app {

class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the secret lives. The defaults name the program's own entry; tests give each case its
// own `value` so they never meet each other's keys.
struct CredentialStoreId {
  std::string schema = "org.docextract.Settings";
  std::string attribute = "key";
  std::string value = "ai_api_key";
  // D-Bus name of the Secret Service; empty means the standard "org.freedesktop.secrets".
  // libsecret sends only part of its calls to this name (items are still stored through the
  // standard service), so it neither isolates tests nor makes a store unreachable: use
  // `value` for isolation and a process without a session bus for an unreachable store.
  std::string service_bus_name;
  std::chrono::milliseconds time_limit{10'000};
};

inline constexpr std::chrono::seconds kUnreachableRetry{5};
// How long an answer given for one state of the settings file is used again (see
// lookup_for).
inline constexpr std::chrono::seconds kRememberedAnswerLifetime{30};

class CredentialStore {
 public:
  explicit CredentialStore(CredentialStoreId id = {}) : id_(std::move(id)) {}

  // The stored secret, or nothing when the store holds none. Throws CredentialStoreError
  // (Russian message) when the store cannot be reached or read.
  std::optional<std::string> lookup() const;
  // lookup(), answered from memory when the same question was asked less than
  // kRememberedAnswerLifetime ago for the same `file_stamp` (a text naming one state of the
  // settings file) and no store() or remove() of this process has changed the entry since.
  std::optional<std::string> lookup_for(const std::string& file_stamp) const;
  // lookup_for(), with nothing instead of an error when the store cannot be reached or read.
  // While a failure is recent (kUnreachableRetry) the answer comes without trying the store
  // and without an exception, so the requests of a machine with no keyring pay nothing for it.
  std::optional<std::string> lookup_for_or_nothing(const std::string& file_stamp) const;
  // Stores `secret`, replacing any previous one. Throws CredentialStoreError.
  void store(std::string_view secret) const;
  // Removes the secret; removing one that is absent is no error. Throws CredentialStoreError.
  void remove() const;

  const CredentialStoreId& id() const { return id_; }

 private:
  CredentialStoreId id_;
};

}  // namespace docextract::app
