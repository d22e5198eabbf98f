#pragma once
// The sign-in window "Sign in / Create account": the server URL, e-mail, password and its
// confirmation, the error line and the Continue and Cancel buttons. The fields are edited in
// place; what to do with the clicks is decided by cloud::LoginDialog.
#include "cloud/login_dialog.hpp"

namespace views::login_dialog {

// Draws the open window for one frame, centred on the screen.
cloud::LoginClicks draw(cloud::LoginDialog& dialog);

} // namespace views::login_dialog
