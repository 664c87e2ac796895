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

}  // namespace docextract::app::testing_support
