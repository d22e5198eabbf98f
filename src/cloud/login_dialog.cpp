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
    slot_->receiver_gone = true;
}

PendingSignIn::Poll PendingSignIn::poll() {
    std::lock_guard lock(slot_->mutex);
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
    api_url = settings.api_url_or_default();
    email = settings.last_email;
    password.clear();
    confirm.clear();
    error.reset();
    busy = false;
    pending.reset();
}

bool LoginDialog::submit(const SignInStarter& start, std::function<void()> wake) {
    if (auto refused = check_sign_in(api_url, email, password, confirm)) {
        error = std::move(refused);
        return false;
    }
    auto [reply, receiver] = sign_in_channel(std::move(wake));
    pending.emplace(std::move(receiver));
    busy = true;
    error.reset();
    api_url = std::string(text_parse::trim(api_url));
    start(api_url, std::string(text_parse::trim(email)), password, std::move(reply));
    return true;
}

std::optional<SignedIn> LoginDialog::show(const Frame& frame) {
    if (!is_open) return std::nullopt;
    if (busy && frame.repaint_after) frame.repaint_after(busy_redraw);
    if (pending) {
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
                password.clear();
                confirm.clear();
                return std::move(**result);
            }
        }
    }
    const LoginClicks clicks = frame.draw ? frame.draw(*this) : LoginClicks{};
    if (clicks.close) {
        is_open = false;
        return std::nullopt;
    }
    if (clicks.submit && !busy) submit(frame.start, frame.wake);
    return std::nullopt;
}

} // namespace cloud
