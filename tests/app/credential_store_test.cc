#include "app/credential_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

// Another program (here secret-tool) replaces the entry behind this process's back.
void store_from_outside(const CredentialStoreId& id, const std::string& secret) {
  const std::string command = "secret-tool store --label=outside xdg:schema " + id.schema + " " +
                              id.attribute + " " + id.value;
  FILE* tool = ::popen(command.c_str(), "w");
  ASSERT_NE(tool, nullptr);
  std::fputs(secret.c_str(), tool);
  ASSERT_EQ(::pclose(tool), 0);
}

TEST(CredentialStoreTest, AnswersAreRememberedPerFileStateUntilThisProcessChangesTheEntry) {
  const CredentialStoreId id = private_store_id();
  const CredentialStore store(id);
  store.store("first");
  EXPECT_EQ(store.lookup_for("state-1"), "first");

  store_from_outside(id, "changed-outside");
  EXPECT_EQ(store.lookup(), "changed-outside");
  EXPECT_EQ(store.lookup_for("state-1"), "first") << "same file state: remembered";
  EXPECT_EQ(store.lookup_for_or_nothing("state-1"), "first");
  EXPECT_EQ(store.lookup_for("state-2"), "changed-outside") << "the file changed: asked again";

  // This process's own changes are seen at once, whatever the file state.
  const CredentialStore same_entry(id);
  same_entry.store("second");
  EXPECT_EQ(store.lookup_for("state-2"), "second");
  same_entry.remove();
  EXPECT_EQ(store.lookup_for("state-2"), std::nullopt);
}

}  // namespace
}  // namespace docextract::app
