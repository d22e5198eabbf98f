/*
 * Keeps account tokens in a replaceable credential store and turns store failures into error
 * texts. The load, save and clear functions without a store argument fetch the process's store and
 * pass it to their counterparts, which address the entry by service_name and e-mail. That store is
 * made on first use, so a replacement has to be set before the calls meant to use it.
 */
#include "cloud/session.hpp"

#include <mutex>

namespace cloud::session {
namespace {

std::mutex store_mutex;
// Hands out a bare reference, so callers hold store_mutex for as long as they use it.
std::shared_ptr<CredentialStore>& current() {
    static std::shared_ptr<CredentialStore> store;
    return store;
}

// An addressing failure hides the step: an empty e-mail reads "keyring entry: empty account name"
// for load, save and clear alike, while a store failure during load begins "keyring get:".
Unexpected failure(const StoreFailure& f, const char* step) {
    return fail("keyring {}: {}", f.addressing ? "entry" : step, f.text);
}

} // namespace

std::optional<StoreFailure> check_entry(const std::string& service, const std::string& account) {
    if (service.empty()) return StoreFailure{true, "empty service name"};
    if (account.empty()) return StoreFailure{true, "empty account name"};
    return std::nullopt;
}

std::shared_ptr<CredentialStore> store() {
    std::lock_guard lock(store_mutex);
    auto& s = current();
    // Made only when none is set, so a test that calls use_store first does not reach the
    // desktop's store. After use_store with null, the next call makes one again.
    if (!s) s = secret_service_store();
    return s;
}

void use_store(std::shared_ptr<CredentialStore> replacement) {
    std::lock_guard lock(store_mutex);
    current() = std::move(replacement);
}

std::optional<StoreFailure> MemoryStore::get(const std::string& service, const std::string& account,
                                             std::optional<std::string>& secret) {
    // The name is checked before the forced failure, so an empty account stays an addressing
    // failure even after fail_with. On either failure secret keeps its former value.
    if (auto bad = check_entry(service, account)) return bad;
    if (failure_) return StoreFailure{false, *failure_};
    const auto found = entries_.find({service, account});
    secret = found == entries_.end() ? std::nullopt : std::optional(found->second);
    return std::nullopt;
}

std::optional<StoreFailure> MemoryStore::set(const std::string& service, const std::string& account,
                                             const std::string& secret) {
    if (auto bad = check_entry(service, account)) return bad;
    if (failure_) return StoreFailure{false, *failure_};
    entries_[{service, account}] = secret;
    return std::nullopt;
}

std::optional<StoreFailure> MemoryStore::remove(const std::string& service,
                                                const std::string& account) {
    if (auto bad = check_entry(service, account)) return bad;
    if (failure_) return StoreFailure{false, *failure_};
    entries_.erase({service, account});
    return std::nullopt;
}

Result<std::optional<std::string>> load_token(CredentialStore& s, const std::string& email) {
    std::optional<std::string> token;
    if (auto bad = s.get(service_name, email, token)) return failure(*bad, "get");
    return token;
}

Result<void> save_token(CredentialStore& s, const std::string& email, const std::string& token) {
    if (auto bad = s.set(service_name, email, token)) return failure(*bad, "set");
    return {};
}

Result<void> clear_token(CredentialStore& s, const std::string& email) {
    if (auto bad = s.remove(service_name, email)) return failure(*bad, "delete");
    return {};
}

Result<std::optional<std::string>> load_token(const std::string& email) {
    // The temporary shared_ptr lives until the call returns, so the store survives even if
    // use_store swaps it meanwhile.
    return load_token(*store(), email);
}

Result<void> save_token(const std::string& email, const std::string& token) {
    return save_token(*store(), email, token);
}

Result<void> clear_token(const std::string& email) {
    return clear_token(*store(), email);
}

} // namespace cloud::session
