#include "app/credential_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace docextract::app {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SchemaUnref {
  void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Runs libsecret's asynchronous calls on a private main context, so that a store that does
// not answer is cancelled after the time limit instead of blocking the caller.
class BoundedSession {
 public:
  explicit BoundedSession(std::chrono::milliseconds limit)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    timer_ = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer_,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<BoundedSession*>(data);
          self->timed_out_ = true;
          g_cancellable_cancel(self->cancellable_);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer_, context_);
  }

  ~BoundedSession() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    // Let finished tasks release what they hold before the context goes away.
    while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    g_object_unref(cancellable_);
  }

  BoundedSession(const BoundedSession&) = delete;
  BoundedSession& operator=(const BoundedSession&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool timed_out() const { return timed_out_; }

  // Starts one call through `start(callback, data)` and waits for its result.
  template <typename Start>
  GObjectPtr<GAsyncResult> run(Start start) {
    GAsyncResult* result = nullptr;
    start(
        +[](GObject*, GAsyncResult* res, gpointer data) {
          *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(res));
        },
        static_cast<gpointer>(&result));
    while (result == nullptr) g_main_context_iteration(context_, TRUE);
    return GObjectPtr<GAsyncResult>(result);
  }

 private:
  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
  bool timed_out_ = false;
};

std::string reason(const BoundedSession& session, const GError* error,
                   std::chrono::milliseconds limit) {
  if (session.timed_out()) {
    return "хранилище не ответило за " + std::to_string(limit.count() / 1000) + " с";
  }
  return error != nullptr && error->message != nullptr ? error->message : "неизвестная ошибка";
}

std::unique_ptr<SecretSchema, SchemaUnref> make_schema(const CredentialStoreId& id) {
  return std::unique_ptr<SecretSchema, SchemaUnref>(
      secret_schema_new(id.schema.c_str(), SECRET_SCHEMA_NONE, id.attribute.c_str(),
                        SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
}

std::unique_ptr<GHashTable, HashTableUnref> make_attributes(const CredentialStoreId& id) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup(id.attribute.c_str()), g_strdup(id.value.c_str()));
  return std::unique_ptr<GHashTable, HashTableUnref>(table);
}

// Opens a connection to the Secret Service with an encrypted session for the transfer.
GObjectPtr<SecretService> open_service(BoundedSession& session, const CredentialStoreId& id,
                                       const std::string& failure) {
  const char* bus_name = id.service_bus_name.empty() ? nullptr : id.service_bus_name.c_str();
  auto result = session.run([&](GAsyncReadyCallback callback, gpointer data) {
    secret_service_open(SECRET_TYPE_SERVICE, bus_name, SECRET_SERVICE_OPEN_SESSION,
                        session.cancellable(), callback, data);
  });
  GError* raw_error = nullptr;
  SecretService* service = secret_service_open_finish(result.get(), &raw_error);
  GErrorPtr error(raw_error);
  if (service == nullptr) {
    throw CredentialStoreError(failure + reason(session, error.get(), id.time_limit));
  }
  return GObjectPtr<SecretService>(service);
}

const std::string kReadFailure = "Хранилище учётных данных недоступно: ";
const std::string kWriteFailure =
    "Не удалось сохранить API-ключ в хранилище учётных данных (Secret Service, например "
    "gnome-keyring; служба должна быть запущена и разблокирована): ";
const std::string kRemoveFailure = "Не удалось удалить API-ключ из хранилища учётных данных: ";

}  // namespace

std::optional<std::string> CredentialStore::lookup() const {
  BoundedSession session(id_.time_limit);
  auto service = open_service(session, id_, kReadFailure);
  auto schema = make_schema(id_);
  auto attributes = make_attributes(id_);
  auto result = session.run([&](GAsyncReadyCallback callback, gpointer data) {
    secret_service_lookup(service.get(), schema.get(), attributes.get(), session.cancellable(),
                          callback, data);
  });
  GError* raw_error = nullptr;
  std::unique_ptr<SecretValue, SecretValueUnref> value(
      secret_service_lookup_finish(service.get(), result.get(), &raw_error));
  GErrorPtr error(raw_error);
  if (error)
    throw CredentialStoreError(kReadFailure + reason(session, error.get(), id_.time_limit));
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

void CredentialStore::store(std::string_view secret) const {
  BoundedSession session(id_.time_limit);
  auto service = open_service(session, id_, kWriteFailure);
  auto schema = make_schema(id_);
  auto attributes = make_attributes(id_);
  std::unique_ptr<SecretValue, SecretValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label = "docextract: " + id_.value;
  auto result = session.run([&](GAsyncReadyCallback callback, gpointer data) {
    secret_service_store(service.get(), schema.get(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                         label.c_str(), value.get(), session.cancellable(), callback, data);
  });
  GError* raw_error = nullptr;
  const gboolean stored = secret_service_store_finish(service.get(), result.get(), &raw_error);
  GErrorPtr error(raw_error);
  if (!stored)
    throw CredentialStoreError(kWriteFailure + reason(session, error.get(), id_.time_limit));
}

void CredentialStore::remove() const {
  BoundedSession session(id_.time_limit);
  auto service = open_service(session, id_, kRemoveFailure);
  auto schema = make_schema(id_);
  auto attributes = make_attributes(id_);
  auto result = session.run([&](GAsyncReadyCallback callback, gpointer data) {
    secret_service_clear(service.get(), schema.get(), attributes.get(), session.cancellable(),
                         callback, data);
  });
  GError* raw_error = nullptr;
  secret_service_clear_finish(service.get(), result.get(), &raw_error);  // false: nothing to remove
  GErrorPtr error(raw_error);
  if (error)
    throw CredentialStoreError(kRemoveFailure + reason(session, error.get(), id_.time_limit));
}

}  // namespace docextract::app
