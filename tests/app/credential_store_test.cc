#include "app/credential_store.h"

#include <gtest/gtest.h>

#include <chrono>

#include "keyring_test_support.h"

namespace docextract::app {
namespace {

using testing_support::private_store_id;
using testing_support::unreachable_store_id;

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

TEST(CredentialStoreTest, UnreachableStoreFailsFastWithRussianMessageWithoutTheSecret) {
  const CredentialStore store(unreachable_store_id());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(store.lookup(), CredentialStoreError);
  try {
    store.store("sk-very-secret-value");
    FAIL() << "store into an unreachable service must fail";
  } catch (const CredentialStoreError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("Не удалось сохранить API-ключ"), std::string::npos) << message;
    EXPECT_EQ(message.find("sk-very-secret-value"), std::string::npos) << message;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace docextract::app
