// The application side of the cloud account's sign-in window: it runs once per frame after the
// modal dialogs, and a completed sign-in becomes the held session.
#include "app/app.hpp"
#include "util/log.hpp"
#include "views/login_dialog.hpp"

#include <fmt/format.h>

namespace app {

// `client` refers into the `signed_in` parameter, so each read through it has to come before the
// move into `cloud.client` below.
void App::complete_sign_in(cloud::SignedIn signed_in) {
    cloud::CloudClient& client = signed_in.client;
    cloud.settings.api_url = cloud.login.api_url;
    cloud.settings.last_email = client.email;
    cloud.settings.last_user_id = client.user_id;
    // Without a cloud service nothing is written to storage, yet the session is still held. A
    // token that can't be saved costs just a warning: the sign-in itself stands.
    if (services.cloud) {
        services.cloud->save_settings(cloud.settings);
        if (auto saved = services.cloud->save_token(client.email, client.token); !saved)
            logging::get("skarnvelde::app")
                ->warn("could not persist cloud token: {}", saved.error());
    }
    set_status(signed_in.created ? fmt::format("New account created for {}", client.email)
                                 : fmt::format("Welcome back, {}", client.email),
               protocol::FeedbackLevel::Ok);
    // From here the session is reached through `cloud.client`; the email and token were needed
    // above, before this move emptied the source.
    cloud.client = std::move(client);
    cloud.flights_loading = true;
    cloud.flights_error.reset();
    if (services.cloud) services.cloud->fetch_flights(*cloud.client, cloud.events);
}

void App::run_login_dialog(Frame& frame) {
    if (!cloud.login.is_open) return;
    cloud::LoginDialog::Frame window;
    window.draw = views::login_dialog::draw;
    window.repaint_after = [&frame](std::chrono::milliseconds d) {
        frame.request_repaint_after(d);
    };
    // The service takes over the strings and the reply, so they are moved on.
    window.start = [this](std::string api_url, std::string email, std::string password,
                          cloud::SignInReply reply) {
        if (services.cloud) {
            services.cloud->sign_in(std::move(api_url), std::move(email), std::move(password),
                                    std::move(reply));
        } else {
            // The reply is answered here too, so that the attempt ends with an error instead of
            // waiting for an answer.
            reply.send(fail("the cloud account is not available in this build"));
        }
    };
    // The result is handled in the same call that draws the window.
    window.wake = wake;
    if (auto signed_in = cloud.login.show(window)) complete_sign_in(std::move(*signed_in));
}

} // namespace app
