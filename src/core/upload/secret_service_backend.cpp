// The Secret Service over libsecret: synchronous calls on the session bus. Secrets pass only through
// libsecret's own memory and are never logged.
#include <libsecret/secret.h>

#include "core/upload/secret_backend.hpp"

namespace tavimond {
namespace {

// The schema is static because callers get a pointer to it. Its name takes part in matching
// (SECRET_SCHEMA_NONE), so items stored under another name would no longer be found. The entry
// with the null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.tavimond.UploadLogin",
                                       SECRET_SCHEMA_NONE,
                                       {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"security-domain", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Lends the attributes to libsecret as a GLib table for one call. The table has no destroy
// functions and holds pointers into the map's strings, so the map must outlive it and stay
// unchanged. Copying is deleted because two owners would release the same table twice.
struct Table {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  explicit Table(const SecretBackend::Attributes& attributes) {
    for (const auto& [key, value] : attributes) {
      g_hash_table_insert(table, const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str()));
    }
  }
  ~Table() { g_hash_table_unref(table); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
};

// Throws the failure a GError reports, freeing it.
void check(GError* error) {
  if (!error) return;
  // The message is copied out before the error that owns it is freed.
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  throw SecretBackend::Failure(message);
}

class SecretServiceBackend final : public SecretBackend {
 public:
  void store(const Attributes& attributes, const std::string& label, const std::string& secret) override {
    Table table(attributes);
    GError* error = nullptr;
    secret_password_storev_sync(schema(), table.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                secret.c_str(), nullptr, &error);
    check(error);
  }

  std::optional<std::string> lookup(const Attributes& attributes) override {
    Table table(attributes);
    GError* error = nullptr;
    gchar* secret = secret_password_lookupv_sync(schema(), table.table, nullptr, &error);
    // A null secret can mean a failure or no match, so the error is looked at first.
    check(error);
    if (!secret) return std::nullopt;
    // The text is copied because libsecret's buffer has to go back through secret_password_free.
    std::string result(secret);
    secret_password_free(secret);
    return result;
  }

  void clear(const Attributes& attributes) override {
    Table table(attributes);
    GError* error = nullptr;
    // The returned flag is also false when nothing matched, which is no failure here, so only the
    // error decides.
    secret_password_clearv_sync(schema(), table.table, nullptr, &error);
    check(error);
  }

  std::vector<Attributes> search(const Attributes& attributes) override {
    Table table(attributes);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL at most one item would come back; SECRET_SEARCH_UNLOCK has locked
    // items opened too. Secrets are not asked for, as only attributes are returned.
    GList* items = secret_password_searchv_sync(
        schema(), table.table, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
        nullptr, &error);
    check(error);
    std::vector<Attributes> result;
    for (GList* item = items; item; item = item->next) {
      GHashTable* found = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
      Attributes one;
      GHashTableIter iter;
      gpointer key = nullptr;
      gpointer value = nullptr;
      g_hash_table_iter_init(&iter, found);
      while (g_hash_table_iter_next(&iter, &key, &value)) {
        // Keys and values belong to the found table, so they are copied into strings before it is
        // released below.
        one.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
      }
      g_hash_table_unref(found);
      result.push_back(std::move(one));
    }
    // The caller owns both the list and a reference to each item, and this gives back both.
    g_list_free_full(items, g_object_unref);
    return result;
  }
};

}  // namespace

// The backend has no fields, so separate instances behave alike.
std::shared_ptr<SecretBackend> SecretBackend::system() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace tavimond
