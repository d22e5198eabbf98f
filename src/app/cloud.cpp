// The application side of the cloud account's sign-in window: it runs once per frame after the
// modal dialogs, and a completed sign-in becomes the held session.
#include "app/app.hpp"
#include "app/services/log.hpp"
#include "app/tab_outcomes.hpp"
#include "views/login_dialog.hpp"

#include <fmt/format.h>
#include <type_traits>

namespace app {

void App::complete_sign_in(cloud::SignedIn signed_in) {
    cloud::CloudClient& client = signed_in.client;
    cloud.settings.api_url = cloud.login.form.api_url;
    cloud.settings.last_email = client.email;
    cloud.settings.last_user_id = client.user_id;
    services.cloud->save_settings(cloud.settings);
    if (auto saved = services.cloud->save_token(client.email, client.token); !saved)
        app_log()->warn("could not persist cloud token: {}", saved.error());
    set_status(signed_in.created ? fmt::format("New account created for {}", client.email)
                                 : fmt::format("Welcome back, {}", client.email),
               protocol::FeedbackLevel::Ok);
    cloud.client = std::move(client);
    cloud.flights_loading = true;
    cloud.flights_error.reset();
    services.cloud->fetch_flights(*cloud.client, cloud.events);
}

// The attempt's result is taken up before the window is drawn: a completed sign-in closes it
// without another frame of it. The window belongs to the Logs tab, which opens it.
void App::run_login_dialog(Frame& frame) {
    if (!cloud.login.is_open) return;
    if (auto signed_in = cloud.login.take_result()) {
        complete_sign_in(std::move(*signed_in));
        return;
    }
    const cloud::SignInStarter start = [this](std::string api_url, std::string email,
                                              std::string password, cloud::SignInReply reply) {
        services.cloud->sign_in(std::move(api_url), std::move(email), std::move(password),
                                std::move(reply));
    };
    namespace ld = views::login_dialog;
    const ld::Inputs inputs{.busy = cloud.login.busy, .error = cloud.login.error};
    apply_outcomes(*this, Tab::Logs, frame, ld::draw(cloud.login.form, inputs), [&]<class T>(T&) {
        if constexpr (std::is_same_v<T, ld::Submit>) {
            cloud.login.submit(start, wake);
        } else if constexpr (std::is_same_v<T, ld::Close>) {
            cloud.login.close();
        } else {
            static_assert(views::unhandled<T>, "a sign-in outcome without a handler");
        }
    });
}

} // namespace app
