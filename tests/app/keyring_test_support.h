// Credential-store identities for tests: each case keeps its key under an attribute value of
// its own, so cases never meet each other's keys (nor, outside the private keyring session
// that ctest provides, the user's own entry).
#pragma once

#include <string>

#include "app/credential_store.h"
#include "text/random_id.h"

namespace docextract::app::testing_support {

inline CredentialStoreId private_store_id() {
  CredentialStoreId id;
  id.value = "ai_api_key-test-" + text::uuid4_hex();
  return id;
}

// A store that cannot be reached: no service owns this bus name.
inline CredentialStoreId unreachable_store_id() {
  CredentialStoreId id = private_store_id();
  id.service_bus_name = "org.docextract.NoSuchSecretService";
  return id;
}

}  // namespace docextract::app::testing_support
