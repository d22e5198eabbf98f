#pragma once
// The access token of a signed-in account, kept in the desktop's credential store: one secret per
// (service "skarnvelde-cloud", account e-mail). The store sits behind a small interface so that
// tests use one in memory; the program uses the secret service (libsecret).
#include "util/result.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace cloud::session {

inline constexpr const char* service_name = "skarnvelde-cloud";

// A credential store failure: `addressing` when the entry itself could not be named (an empty
// service or account), else a failure of the store; `text` is the store's own description.
struct StoreFailure {
    bool addressing = false;
    std::string text;
};

// The failure of naming an entry with an empty service or account, which no store accepts.
std::optional<StoreFailure> check_entry(const std::string& service, const std::string& account);

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret, or nothing when no entry exists.
    virtual std::optional<StoreFailure> get(const std::string& service, const std::string& account,
                                            std::optional<std::string>& secret) = 0;
    // Creates or replaces the entry.
    virtual std::optional<StoreFailure> set(const std::string& service, const std::string& account,
                                            const std::string& secret) = 0;
    // Deletes the entry; a missing entry is no failure.
    virtual std::optional<StoreFailure> remove(const std::string& service,
                                               const std::string& account) = 0;
};

// The store of this process: the secret service unless `use_store` set another (tests).
std::shared_ptr<CredentialStore> store();
void use_store(std::shared_ptr<CredentialStore> replacement);

// The desktop's secret service (through libsecret; blocking D-Bus calls).
std::shared_ptr<CredentialStore> secret_service_store();

// A store in memory, for tests and for trying the sign-in without a desktop keyring.
class MemoryStore final : public CredentialStore {
public:
    std::optional<StoreFailure> get(const std::string& service, const std::string& account,
                                    std::optional<std::string>& secret) override;
    std::optional<StoreFailure> set(const std::string& service, const std::string& account,
                                    const std::string& secret) override;
    std::optional<StoreFailure> remove(const std::string& service,
                                       const std::string& account) override;

    // Makes every later call fail with this text (nothing: work again).
    void fail_with(std::optional<std::string> text) { failure_ = std::move(text); }

private:
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<std::string> failure_;
};

// The stored token of `email`; nothing when no entry exists. Failures: "keyring entry: {}",
// "keyring get: {}".
Result<std::optional<std::string>> load_token(const std::string& email);
// Failures: "keyring entry: {}", "keyring set: {}".
Result<void> save_token(const std::string& email, const std::string& token);
// A missing entry counts as success. Failures: "keyring entry: {}", "keyring delete: {}".
Result<void> clear_token(const std::string& email);

// The same on a given store.
Result<std::optional<std::string>> load_token(CredentialStore& store, const std::string& email);
Result<void> save_token(CredentialStore& store, const std::string& email, const std::string& token);
Result<void> clear_token(CredentialStore& store, const std::string& email);

} // namespace cloud::session
