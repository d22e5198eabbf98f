// The credential store on the desktop's secret service (libsecret).
#include "cloud/session.hpp"

#include <libsecret/secret.h>

namespace cloud::session {
namespace {

// With SECRET_SCHEMA_NONE a lookup also matches the schema name, so changing the name or an
// attribute key would leave tokens stored earlier out of reach. The entry with a null name ends
// the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {"app.skarnvelde.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
    return &s;
}

// Takes ownership of error, which must not be null. The message is copied into the StoreFailure
// before g_error_free releases it.
StoreFailure taken(GError* error) {
    StoreFailure f{false, error->message != nullptr ? error->message : "unknown error"};
    g_error_free(error);
    return f;
}

// Each method checks the entry's name, then makes one synchronous libsecret call and judges it by
// error alone. The attribute names passed have to match schema(), and a null pointer ends their
// list. No cancellable is given, so the caller cannot break off a call that waits for the service.
class SecretServiceStore final : public CredentialStore {
public:
    std::optional<StoreFailure> get(const std::string& service, const std::string& account,
                                    std::optional<std::string>& secret) override {
        if (auto bad = check_entry(service, account)) return bad;
        GError* error = nullptr;
        gchar* found =
            secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                        "account", account.c_str(), nullptr);
        if (error != nullptr) return taken(error);
        secret.reset();
        // Null without an error means no entry, so secret stays empty. A found text belongs to the
        // caller, and secret_password_free wipes it before freeing it.
        if (found != nullptr) {
            secret = std::string(found);
            secret_password_free(found);
        }
        return std::nullopt;
    }

    std::optional<StoreFailure> set(const std::string& service, const std::string& account,
                                    const std::string& secret) override {
        if (auto bad = check_entry(service, account)) return bad;
        GError* error = nullptr;
        // The label is for people browsing the keyring; lookups go by the attributes. Storing
        // again under the same service and account updates the item instead of adding a second
        // one.
        const std::string label = service + " (" + account + ")";
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.c_str(), nullptr, &error, "service", service.c_str(),
                                   "account", account.c_str(), nullptr);
        if (error != nullptr) return taken(error);
        return std::nullopt;
    }

    std::optional<StoreFailure> remove(const std::string& service,
                                       const std::string& account) override {
        if (auto bad = check_entry(service, account)) return bad;
        GError* error = nullptr;
        // False without an error: there was nothing to delete.
        secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                   account.c_str(), nullptr);
        if (error != nullptr) return taken(error);
        return std::nullopt;
    }
};

} // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
    // The object holds no state of its own, so separate instances work on the same entries.
    return std::make_shared<SecretServiceStore>();
}

} // namespace cloud::session
