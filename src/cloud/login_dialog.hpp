#pragma once
// The sign-in window's state and decisions: the checks of a submit, the sign-in attempt on a
// worker thread with its one-shot reply, and the step that takes the reply up. The window is
// drawn by the views layer over the form alone; the application takes the reply up before drawing
// and hands the window's buttons to `submit` and `close`, so everything here runs without a
// window.
#include "cloud/records.hpp"
#include "cloud/settings.hpp"
#include "util/result.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace cloud {

namespace detail {
struct SignInSlot;
}

// The sending end of a sign-in attempt's one-shot channel. Move-only; dropping it without a
// `send` tells the receiving end that the attempt vanished.
class SignInReply {
public:
    SignInReply() = default;
    explicit SignInReply(std::shared_ptr<detail::SignInSlot> slot) : slot_(std::move(slot)) {}
    SignInReply(SignInReply&&) noexcept = default;
    SignInReply& operator=(SignInReply&& other) noexcept;
    SignInReply(const SignInReply&) = delete;
    SignInReply& operator=(const SignInReply&) = delete;
    ~SignInReply();

    // Delivers the result (ignored when the receiving end is gone) and asks for a redraw.
    void send(Result<SignedIn> result);

private:
    void drop();
    std::shared_ptr<detail::SignInSlot> slot_;
};

// The receiving end, kept by the window while the attempt runs.
class PendingSignIn {
public:
    struct Waiting {};
    struct Vanished {};
    using Poll = std::variant<Waiting, Vanished, Result<SignedIn>>;

    explicit PendingSignIn(std::shared_ptr<detail::SignInSlot> slot) : slot_(std::move(slot)) {}
    PendingSignIn(PendingSignIn&&) noexcept = default;
    PendingSignIn& operator=(PendingSignIn&&) noexcept = default;
    ~PendingSignIn();

    // Never waits.
    Poll poll();

private:
    std::shared_ptr<detail::SignInSlot> slot_;
};

// A new one-shot channel; `wake` runs after the result was delivered.
std::pair<SignInReply, PendingSignIn> sign_in_channel(std::function<void()> wake);

// Starts the sign-in thread: it signs in with the trimmed URL, the trimmed e-mail and the password
// as typed, and sends the result on the reply.
using SignInStarter = std::function<void(std::string api_url, std::string email,
                                         std::string password, SignInReply reply)>;

// The refusal text of a submit, checked in this order: the trimmed URL is empty, the e-mail has
// no "@", the password is shorter than 6 bytes, the confirmation differs; nothing when it may go.
std::optional<std::string> check_sign_in(std::string_view api_url, std::string_view email,
                                         std::string_view password, std::string_view confirm);

// How often the window is drawn again while an attempt runs.
inline constexpr std::chrono::milliseconds busy_redraw{120};

// The window's fields, edited in place by its drawing.
struct LoginForm {
    std::string api_url;
    std::string email;
    std::string password;
    std::string confirm;
    bool operator==(const LoginForm&) const = default;
};

struct LoginDialog {
    bool is_open = false;
    LoginForm form;
    std::optional<std::string> error;
    bool busy = false; // an attempt runs
    std::optional<PendingSignIn> pending;

    // Shows the window, filled from the settings: the server URL (or the default), the last
    // e-mail, empty passwords; drops an attempt still running.
    void open(const CloudSettings& settings);

    // Once per frame before the window is drawn: nothing while closed; otherwise takes up the
    // attempt's result. The completed sign-in exactly once, in the frame its result arrives (the
    // window closes and the passwords are emptied); a failure, or an attempt that ended without a
    // result, becomes the error line.
    std::optional<SignedIn> take_result();

    // "Continue": nothing while an attempt runs; else the checks, then the start of an attempt
    // (`wake` is asked by the sign-in thread once its result is in). Returns whether one was
    // started.
    bool submit(const SignInStarter& start, std::function<void()> wake);

    // "Cancel" or the close button: the window closes; an attempt still running is never taken
    // up (`open` drops it).
    void close();
};

} // namespace cloud
