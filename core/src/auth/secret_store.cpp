#include "auth/secret_store.h"

#include <libsecret/secret.h>

#include <future>
#include <thread>

namespace ht::auth {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {"io.halvern.terminal.Secret",
                                       SECRET_SCHEMA_NONE,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "keyring error";
  if (error) g_error_free(error);
  return "keyring: " + text;
}

// Runs one blocking libsecret call on a thread of its own and waits at most `bound`. On a time-out
// the call is cancelled and left to finish alone; it owns everything it touches.
template <class T, class Call>
Result<T> bounded(std::chrono::milliseconds bound, Call call) {
  auto cancellable = std::shared_ptr<GCancellable>(g_cancellable_new(), g_object_unref);
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  std::thread([promise, cancellable, call = std::move(call)]() mutable {
    promise->set_value(call(cancellable.get()));
  }).detach();
  if (future.wait_for(bound) != std::future_status::ready) {
    g_cancellable_cancel(cancellable.get());
    return fail("keyring did not answer");
  }
  return future.get();
}

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds bound) : bound_(bound) {}

  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view user) override {
    return bounded<std::optional<std::string>>(
        bound_,
        [s = std::string(service),
         u = std::string(user)](GCancellable* cancel) -> Result<std::optional<std::string>> {
          GError* error = nullptr;
          gchar* secret = secret_password_lookup_sync(schema(), cancel, &error, "service",
                                                      s.c_str(), "user", u.c_str(), nullptr);
          if (error) return fail(take_error(error));
          if (!secret) return std::optional<std::string>{};
          std::string value(secret);
          secret_password_free(secret);
          return std::optional<std::string>{std::move(value)};
        });
  }

  Status write(std::string_view service, std::string_view user, std::string_view secret) override {
    return bounded<std::monostate>(
        bound_,
        [s = std::string(service), u = std::string(user),
         v = std::string(secret)](GCancellable* cancel) mutable -> Status {
          GError* error = nullptr;
          const std::string label = s + " " + u;
          const gboolean stored = secret_password_store_sync(
              schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), cancel, &error,
              "service", s.c_str(), "user", u.c_str(), nullptr);
          // The copy of the secret leaves memory as soon as the keyring has it.
          std::fill(v.begin(), v.end(), '\0');
          if (error) return fail(take_error(error));
          if (!stored) return fail("keyring: the secret was not stored");
          return ok_status();
        });
  }

  Status remove(std::string_view service, std::string_view user) override {
    return bounded<std::monostate>(
        bound_, [s = std::string(service), u = std::string(user)](GCancellable* cancel) -> Status {
          GError* error = nullptr;
          secret_password_clear_sync(schema(), cancel, &error, "service", s.c_str(), "user",
                                     u.c_str(), nullptr);
          if (error) return fail(take_error(error));
          return ok_status();
        });
  }

 private:
  std::chrono::milliseconds bound_;
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store(std::chrono::milliseconds bound) {
  return std::make_unique<LibsecretStore>(bound);
}

SecretStore& system_secret_store() {
  static const auto store = make_libsecret_store();
  return *store;
}

}  // namespace ht::auth
