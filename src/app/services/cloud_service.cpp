// The program's cloud account: the settings file, the desktop's credential store, and the
// sign-in, flight-list and upload threads of the cloud module.
#include "app/services/cloud_service.hpp"

#include "cloud/auth.hpp"
#include "cloud/flights.hpp"
#include "cloud/session.hpp"
#include "cloud/upload.hpp"
#include "util/jobs.hpp"
#include "util/log.hpp"
#include "util/work_queue.hpp"

#include <fmt/format.h>
#include <system_error>

namespace app {
namespace {

const std::shared_ptr<spdlog::logger>& cloud_log() {
    static const auto logger = logging::get("skarnvelde::cloud");
    return logger;
}

class StandardCloud final : public CloudService {
public:
    cloud::CloudSettings load_settings() override { return cloud::CloudSettings::load(); }
    void save_settings(const cloud::CloudSettings& settings) override {
        cloud::CloudSettings::save(settings);
    }

    // Read while the application is built, before the first frame: the restore needs the answer.
    Result<std::optional<std::string>> load_token(const std::string& email) override {
        return cloud::session::load_token(email);
    }

    // The credential store may wait on the desktop (a locked keyring asks for its password), so
    // writes and deletes run one after another on a worker of their own and report their failures
    // to the log themselves.
    Result<void> save_token(const std::string& email, const std::string& token) override {
        keyring([email, token] {
            if (auto saved = cloud::session::save_token(email, token); !saved)
                cloud_log()->warn("could not persist cloud token: {}", saved.error());
        });
        return {};
    }
    Result<void> clear_token(const std::string& email) override {
        keyring([email] {
            if (auto cleared = cloud::session::clear_token(email); !cleared)
                cloud_log()->warn("could not clear cloud token: {}", cleared.error());
        });
        return {};
    }

    void fetch_flights(const CloudClient& client, std::shared_ptr<CloudChannel> events) override {
        cloud::flights::fetch_flights(client, std::move(events));
    }
    void upload_session(const CloudClient& client, const std::filesystem::path& session_dir,
                        std::shared_ptr<CloudChannel> events) override {
        cloud::upload::upload_session(client, session_dir, std::move(events));
    }

    void sign_in(std::string api_url, std::string email, std::string password,
                 cloud::SignInReply reply) override {
        // The reply is move-only; the job owns it through a shared pointer so that the closure
        // can be copied.
        auto owned = std::make_shared<cloud::SignInReply>(std::move(reply));
        auto started =
            jobs::start("cloud-sign-in", [api_url = std::move(api_url), email = std::move(email),
                                          password = std::move(password), owned] {
                owned->send(cloud::auth::authenticate(api_url, email, password));
            });
        if (!started) owned->send(fail("no worker thread: {}", started.error()));
    }

private:
    void keyring(std::function<void()> job) {
        if (!queue_) {
            try {
                queue_ = std::make_unique<work::WorkQueue>("cloud-keyring");
            } catch (const std::system_error& e) {
                cloud_log()->warn("no worker for the credential store ({}); using it here",
                                  e.what());
                job();
                return;
            }
        }
        queue_->post(std::move(job));
    }

    std::unique_ptr<work::WorkQueue> queue_;
};

} // namespace

std::unique_ptr<CloudService> standard_cloud() {
    return std::make_unique<StandardCloud>();
}

} // namespace app
