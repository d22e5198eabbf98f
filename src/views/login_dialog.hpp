#pragma once
// The sign-in window "Sign in / Create account": the server URL, e-mail, password and its
// confirmation, the error line and the Continue and Cancel buttons. The fields are edited in
// place; the buttons leave as outcomes, which the application hands to cloud::LoginDialog, where
// the attempt runs out of the window's sight.
#include "cloud/login_dialog.hpp"
#include "views/outcome.hpp"

#include <optional>
#include <string>
#include <variant>

namespace views::login_dialog {

// "Continue": the fields are checked and a sign-in starts.
struct Submit {
    bool operator==(const Submit&) const = default;
};
// "Cancel" or the window's close button.
struct Close {
    bool operator==(const Close&) const = default;
};

// The own kinds, one at a time, as the application's handler takes them.
using OwnOutcome = std::variant<Submit, Close>;
using Outcomes = views::Outcomes<Submit, Close>;

// What the window shows besides its fields.
struct Inputs {
    bool busy = false;                  // an attempt runs: fields and buttons are held
    std::optional<std::string> error{}; // the error line
};

// Draws the open window for one frame, centred on the screen. While an attempt runs it asks for
// another frame after `cloud::busy_redraw`; a close in the same frame as "Continue" wins.
Outcomes draw(cloud::LoginForm& form, const Inputs& in);

} // namespace views::login_dialog
