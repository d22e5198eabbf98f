/*
 * Runs one sign-in attempt at a time and carries its result back to the window. submit checks the
 * form, makes a channel and gives the sending end to the starter; take_result polls the receiving
 * end until a result arrives or the sender is gone. Both ends share one mutex-guarded slot, whose
 * two gone flags tell each side that the other has left.
 */
#include "cloud/login_dialog.hpp"

#include "util/text_parse.hpp"

#include <atomic>
#include <mutex>

namespace cloud {

namespace detail {

struct SignInSlot {
    std::mutex mutex;
    std::optional<Result<SignedIn>> result;
    bool sender_gone = false;
    bool receiver_gone = false;
    std::function<void()> wake;
};

} // namespace detail

SignInReply& SignInReply::operator=(SignInReply&& other) noexcept {
    if (this != &other) {
        // The attempt held so far is ended first, so that its receiver reads Vanished instead of
        // waiting for ever.
        drop();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

SignInReply::~SignInReply() {
    drop();
}

void SignInReply::drop() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->sender_gone = true;
    slot_.reset();
}

void SignInReply::send(Result<SignedIn> result) {
    if (!slot_) return;
    // Copied under the lock but called after it, so a wake that polls the channel does not block
    // on the mutex.
    std::function<void()> wake;
    {
        std::lock_guard lock(slot_->mutex);
        if (!slot_->receiver_gone) {
            slot_->result = std::move(result);
            wake = slot_->wake;
        }
        slot_->sender_gone = true;
    }
    slot_.reset();
    if (wake) wake();
}

PendingSignIn::~PendingSignIn() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    // From here a late send drops its result and skips the wake. The lock is released before slot_
    // is, since a destructor's locals go before the members.
    slot_->receiver_gone = true;
}

PendingSignIn::Poll PendingSignIn::poll() {
    std::lock_guard lock(slot_->mutex);
    // The result comes first because send also sets sender_gone; the other order would report a
    // delivered result as Vanished. A result can be taken once, and a further poll yields
    // Vanished.
    if (slot_->result) {
        Result<SignedIn> out = std::move(*slot_->result);
        slot_->result.reset();
        return out;
    }
    if (slot_->sender_gone) return Vanished{};
    return Waiting{};
}

std::pair<SignInReply, PendingSignIn> sign_in_channel(std::function<void()> wake) {
    auto slot = std::make_shared<detail::SignInSlot>();
    slot->wake = std::move(wake);
    return {SignInReply(slot), PendingSignIn(slot)};
}

// The first failed check decides the text: "abc" confirmed as "abd" is refused for its length, not
// for the mismatch.
std::optional<std::string> check_sign_in(std::string_view api_url, std::string_view email,
                                         std::string_view password, std::string_view confirm) {
    if (text_parse::trim(api_url).empty()) return "API URL is required";
    if (email.find('@') == std::string_view::npos) return "Email looks invalid";
    if (password.size() < 6) return "Password must be at least 6 characters";
    if (password != confirm) return "Passwords do not match";
    return std::nullopt;
}

void LoginDialog::open(const CloudSettings& settings) {
    is_open = true;
    form.api_url = settings.api_url_or_default();
    form.email = settings.last_email;
    form.password.clear();
    form.confirm.clear();
    error.reset();
    busy = false;
    pending.reset();
}

bool LoginDialog::submit(const SignInStarter& start, std::function<void()> wake) {
    if (busy) return false;
    if (auto refused = check_sign_in(form.api_url, form.email, form.password, form.confirm)) {
        error = std::move(refused);
        return false;
    }
    auto [reply, receiver] = sign_in_channel(std::move(wake));
    pending.emplace(std::move(receiver));
    busy = true;
    error.reset();
    form.api_url = std::string(text_parse::trim(form.api_url));
    start(form.api_url, std::string(text_parse::trim(form.email)), form.password, std::move(reply));
    return true;
}

void LoginDialog::close() {
    // During an attempt busy and pending stay set, so submit refuses until open has reset them,
    // and take_result leaves the reply alone while the window is closed.
    is_open = false;
}

std::optional<SignedIn> LoginDialog::take_result() {
    if (!is_open || !pending) return std::nullopt;
    auto polled = pending->poll();
    if (std::holds_alternative<PendingSignIn::Vanished>(polled)) {
        pending.reset();
        busy = false;
        error = "auth thread vanished";
    } else if (auto* result = std::get_if<Result<SignedIn>>(&polled)) {
        pending.reset();
        busy = false;
        if (!*result) {
            error = std::move(result->error());
        } else {
            is_open = false;
            form.password.clear();
            form.confirm.clear();
            return std::move(**result);
        }
    }
    return std::nullopt;
}

} // namespace cloud
