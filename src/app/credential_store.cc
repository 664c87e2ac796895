#include "app/credential_store.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "sys/open_files.h"

namespace docextract::app {
namespace {

// Descriptors a call into the store may need free: GLib's wake-up pipes, the bus connection
// and its worker thread's.
constexpr int kGLibDescriptors = 8;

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

constexpr const char* kNoSessionBus =
    "нет сеанса D-Bus (программа запущена вне сеанса рабочего стола)";

// Whether the desktop session announces its message bus: in the environment, or as the
// socket "bus" in the user's runtime folder. Without either, GLib would start a bus of its
// own (dbus-launch), and the bus would start a keyring daemon; both would outlive the
// program.
bool session_bus_announced() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

// Runs libsecret's asynchronous calls on the connection's main context, so that a store that
// does not answer is cancelled after the time limit instead of blocking the caller. Only one
// session at a time uses a context (the connection's lock is held meanwhile).
class BoundedSession {
 public:
  BoundedSession(GMainContext* context, std::chrono::milliseconds limit)
      : context_(context), cancellable_(g_cancellable_new()) {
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
    // Let finished tasks release what they hold, and signals of the service be delivered.
    while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
    g_main_context_pop_thread_default(context_);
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

// The schema and attributes that name one entry.
struct Entry {
  std::unique_ptr<SecretSchema, SchemaUnref> schema;
  std::unique_ptr<GHashTable, HashTableUnref> attributes;
};

// Why a call on a connection failed; the connection is dropped.
struct CallFailure {
  std::string reason;
};

// One kept connection to a Secret Service, with the main context its calls run on. Calls are
// serialised: they take a few milliseconds, and one context serves one call at a time.
class Connection {
 public:
  Connection() : context_(g_main_context_new()) {}

  // True while the last call failed less than kUnreachableRetry ago: with_service would throw
  // at once.
  bool failed_recently() {
    std::lock_guard lock(mutex_);
    return !failed_reason_.empty() &&
           std::chrono::steady_clock::now() - failed_at_ < kUnreachableRetry;
  }

  // Runs `call(session, service, entry)` on the open connection, opening it first when there is
  // none. Throws CredentialStoreError(failure + reason) when the store cannot be reached or
  // the call fails; the connection is then dropped, and reopened by a later call.
  template <typename Call>
  auto with_service(const CredentialStoreId& id, const std::string& failure, Call call) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!failed_reason_.empty() && now - failed_at_ < kUnreachableRetry) {
      throw CredentialStoreError(failure + failed_reason_);
    }
    failed_reason_.clear();
    BoundedSession session(context_, id.time_limit);
    try {
      if (!service_) service_ = open(session, id);
      const Entry entry{make_schema(id), make_attributes(id)};
      return call(session, service_.get(), entry);
    } catch (const CallFailure& failed) {
      service_.reset();
      failed_reason_ = failed.reason;
      failed_at_ = std::chrono::steady_clock::now();
      throw CredentialStoreError(failure + failed.reason);
    }
  }

 private:
  // Opens a connection with an encrypted session for the transfer.
  static GObjectPtr<SecretService> open(BoundedSession& session, const CredentialStoreId& id) {
    if (!session_bus_announced()) throw CallFailure{kNoSessionBus};
    const char* bus_name = id.service_bus_name.empty() ? nullptr : id.service_bus_name.c_str();
    auto result = session.run([&](GAsyncReadyCallback callback, gpointer data) {
      secret_service_open(SECRET_TYPE_SERVICE, bus_name, SECRET_SERVICE_OPEN_SESSION,
                          session.cancellable(), callback, data);
    });
    GError* raw_error = nullptr;
    SecretService* service = secret_service_open_finish(result.get(), &raw_error);
    GErrorPtr error(raw_error);
    if (service == nullptr) throw CallFailure{reason(session, error.get(), id.time_limit)};
    return GObjectPtr<SecretService>(service);
  }

  std::mutex mutex_;
  GMainContext* context_;  // lives as long as the process, as the connection does
  GObjectPtr<SecretService> service_;
  std::string failed_reason_;  // non-empty: the last call failed, at failed_at_
  std::chrono::steady_clock::time_point failed_at_;
};

// The process's connection to the service named `bus_name` (empty: the standard one). Never
// destroyed: connections live until the process ends.
Connection& connection_to(const std::string& bus_name) {
  // GLib aborts the process when it cannot make its wake-up descriptors: without enough of
  // them free the store counts as out of reach for this call.
  if (!sys::descriptors_available(kGLibDescriptors)) {
    throw CredentialStoreError(
        "Хранилище паролей недоступно: у программы не осталось свободных "
        "дескрипторов файлов");
  }
  static std::mutex mutex;
  static auto* connections = new std::map<std::string, std::unique_ptr<Connection>>();
  std::lock_guard lock(mutex);
  std::unique_ptr<Connection>& connection = (*connections)[bus_name];
  if (!connection) connection = std::make_unique<Connection>();
  return *connection;
}

// Answers of lookup_for, per entry: which file state they were given for, and when.
struct RememberedAnswer {
  std::string file_stamp;
  std::optional<std::string> value;
  std::chrono::steady_clock::time_point at;
};

class AnswerMemory {
 public:
  std::optional<std::optional<std::string>> find(const std::string& entry,
                                                 const std::string& file_stamp) {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(entry);
    if (it == answers_.end() || it->second.file_stamp != file_stamp ||
        std::chrono::steady_clock::now() - it->second.at >= kRememberedAnswerLifetime) {
      return std::nullopt;
    }
    return it->second.value;
  }
  void keep(const std::string& entry, RememberedAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[entry] = std::move(answer);
  }
  void forget(const std::string& entry) {
    std::lock_guard lock(mutex_);
    answers_.erase(entry);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, RememberedAnswer> answers_;
};

AnswerMemory& answer_memory() {
  static auto* memory = new AnswerMemory();
  return *memory;
}

// Names one entry of one service.
std::string entry_name(const CredentialStoreId& id) {
  std::string name = id.service_bus_name;
  for (const std::string* part : {&id.schema, &id.attribute, &id.value}) {
    name += '\0';
    name += *part;
  }
  return name;
}

const std::string kReadFailure = "Хранилище учётных данных недоступно: ";
const std::string kWriteFailure =
    "Не удалось сохранить API-ключ в хранилище учётных данных (Secret Service, например "
    "gnome-keyring; служба должна быть запущена и разблокирована): ";
const std::string kRemoveFailure = "Не удалось удалить API-ключ из хранилища учётных данных: ";

}  // namespace

std::optional<std::string> CredentialStore::lookup() const {
  return connection_to(id_.service_bus_name)
      .with_service(id_, kReadFailure,
                    [&](BoundedSession& session, SecretService* service, const Entry& entry) {
                      auto result = session.run([&](GAsyncReadyCallback callback, gpointer data) {
                        secret_service_lookup(service, entry.schema.get(), entry.attributes.get(),
                                              session.cancellable(), callback, data);
                      });
                      GError* raw_error = nullptr;
                      std::unique_ptr<SecretValue, SecretValueUnref> value(
                          secret_service_lookup_finish(service, result.get(), &raw_error));
                      GErrorPtr error(raw_error);
                      if (error) throw CallFailure{reason(session, error.get(), id_.time_limit)};
                      if (!value) return std::optional<std::string>();
                      gsize length = 0;
                      const gchar* bytes = secret_value_get(value.get(), &length);
                      return std::optional<std::string>(std::string(bytes, length));
                    });
}

std::optional<std::string> CredentialStore::lookup_for(const std::string& file_stamp) const {
  const std::string entry = entry_name(id_);
  if (auto remembered = answer_memory().find(entry, file_stamp)) return *remembered;
  const auto asked_at = std::chrono::steady_clock::now();
  std::optional<std::string> value = lookup();  // a failure is not remembered here
  answer_memory().keep(entry, {file_stamp, value, asked_at});
  return value;
}

std::optional<std::string> CredentialStore::lookup_for_or_nothing(
    const std::string& file_stamp) const {
  try {
    if (connection_to(id_.service_bus_name).failed_recently()) return std::nullopt;
    return lookup_for(file_stamp);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void CredentialStore::store(std::string_view secret) const {
  answer_memory().forget(entry_name(id_));
  connection_to(id_.service_bus_name)
      .with_service(id_, kWriteFailure,
                    [&](BoundedSession& session, SecretService* service, const Entry& entry) {
                      std::unique_ptr<SecretValue, SecretValueUnref> value(secret_value_new(
                          secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
                      const std::string label = "docextract: " + id_.value;
                      auto result = session.run([&](GAsyncReadyCallback callback, gpointer data) {
                        secret_service_store(service, entry.schema.get(), entry.attributes.get(),
                                             SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                             session.cancellable(), callback, data);
                      });
                      GError* raw_error = nullptr;
                      const gboolean stored =
                          secret_service_store_finish(service, result.get(), &raw_error);
                      GErrorPtr error(raw_error);
                      if (!stored) throw CallFailure{reason(session, error.get(), id_.time_limit)};
                    });
}

void CredentialStore::remove() const {
  answer_memory().forget(entry_name(id_));
  connection_to(id_.service_bus_name)
      .with_service(id_, kRemoveFailure,
                    [&](BoundedSession& session, SecretService* service, const Entry& entry) {
                      auto result = session.run([&](GAsyncReadyCallback callback, gpointer data) {
                        secret_service_clear(service, entry.schema.get(), entry.attributes.get(),
                                             session.cancellable(), callback, data);
                      });
                      GError* raw_error = nullptr;
                      // false with no error: there was nothing to remove.
                      secret_service_clear_finish(service, result.get(), &raw_error);
                      GErrorPtr error(raw_error);
                      if (error) throw CallFailure{reason(session, error.get(), id_.time_limit)};
                    });
}

}  // namespace docextract::app
