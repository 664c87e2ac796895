#include "app/credential_store.h"

#include <gtest/gtest.h>

#include "keyring_test_support.h"

namespace docextract::app {
namespace {

using testing_support::private_store_id;

TEST(CredentialStoreTest, StoreLookupReplaceRemove) {
  const CredentialStore store(private_store_id());
  EXPECT_EQ(store.lookup(), std::nullopt);
  store.store("sk-first");
  EXPECT_EQ(store.lookup(), "sk-first");
  store.store("ключ-второй 😀");  // replaced, not added beside
  EXPECT_EQ(store.lookup(), "ключ-второй 😀");
  store.remove();
  EXPECT_EQ(store.lookup(), std::nullopt);
  EXPECT_NO_THROW(store.remove()) << "removing an absent key is no error";
}

TEST(CredentialStoreTest, IdentitiesKeepTheirOwnKeys) {
  const CredentialStore first(private_store_id());
  const CredentialStore second(private_store_id());
  first.store("one");
  second.store("two");
  EXPECT_EQ(first.lookup(), "one");
  EXPECT_EQ(second.lookup(), "two");
  first.remove();
  EXPECT_EQ(second.lookup(), "two");
  second.remove();
}

}  // namespace
}  // namespace docextract::app
