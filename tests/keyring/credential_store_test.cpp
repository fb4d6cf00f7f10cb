// Upload passwords in a real keyring (gnome-keyring on a private session bus; see with_keyring.sh).
#include "core/upload/credential_store.hpp"

#include <gtest/gtest.h>

namespace tavimond::testing {
namespace {

// The service name keeps the items of one test apart from those of another in the shared keyring.
CredentialStore store(const std::string& service) { return {service, SecretBackend::system()}; }

TEST(CredentialStoreInKeyring, SavesReplacesLoadsAndDeletes) {
  const auto logins = store("com.tavimond.keyring-test");
  // This needs a keyring without the item; the remove further down leaves it that way for another
  // run.
  EXPECT_EQ(logins.load("ftp.example.test", "anna"), std::nullopt);

  logins.save("ftp.example.test", "anna", "first secret");
  EXPECT_EQ(logins.load("ftp.example.test", "anna"), "first secret");
  // The dash takes several bytes in UTF-8, so this also checks that a secret outside ASCII comes
  // back unchanged.
  logins.save("ftp.example.test", "anna", "second – secret");
  EXPECT_EQ(logins.load("ftp.example.test", "anna"), "second – secret");
  EXPECT_EQ(logins.usernames("ftp.example.test"), std::vector<std::string>{"anna"})
      << "one item after two saves";

  logins.remove("ftp.example.test", "anna");
  EXPECT_EQ(logins.load("ftp.example.test", "anna"), std::nullopt);
  EXPECT_NO_THROW(logins.remove("ftp.example.test", "anna")) << "deleting a missing item succeeds";
}

TEST(CredentialStoreInKeyring, ItemsAreKeyedByServiceHostAndUser) {
  const auto logins = store("com.tavimond.keyring-keys");
  logins.save("host.test", "zoe", "z");
  logins.save("host.test", "adam", "a");
  // Only the trailing space differs from the save before. If hosts were trimmed, this would
  // overwrite the secret that is expected below.
  logins.save("host.test ", "adam", "with a space");
  logins.save("other.test", "bert", "b");

  // zoe was saved first, so this order shows that the names come back sorted.
  EXPECT_EQ(logins.usernames("host.test"), (std::vector<std::string>{"adam", "zoe"}));
  EXPECT_EQ(logins.load("host.test", "adam"), "a");
  EXPECT_EQ(logins.load("host.test ", "adam"), "with a space") << "a trailing space is another item";
  EXPECT_EQ(store("com.tavimond.other-service").load("host.test", "adam"), std::nullopt);
  EXPECT_TRUE(store("com.tavimond.other-service").usernames("host.test").empty());
  EXPECT_TRUE(logins.usernames("nobody.test").empty());
}

}  // namespace
}  // namespace tavimond::testing
