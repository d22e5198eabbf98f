/*
 * Carries out the self-update by handing the update module's steps to job threads and reporting
 * their outcome as events on the caller's channel. Checking, downloading and installing each run
 * in a job that holds its own copy of the configuration, its arguments and the channel, so it
 * needs nothing from the service object once started. Cleanup and relaunch run directly on the
 * calling thread, and relaunch only hands its target over as pending. The configuration is
 * assembled separately, from build settings and the environment.
 */
#include "app/services/update_service.hpp"

#include "app/services/version.hpp"
#include "update/build_settings.hpp"
#include "update/log.hpp"
#include "util/user_dirs.hpp"

#include <cstdlib>

namespace app {
namespace {

class JobUpdate final : public UpdateService {
public:
    JobUpdate(update::UpdateConfig config, jobs::Starter spawn)
        : config_(std::move(config)), spawn_(std::move(spawn)) {}

    void cleanup() override { update::cleanup(config_); }

    void check(std::shared_ptr<update::UpdateChannel> events) override {
        start("update-check", events,
              [config = config_, events] { events->push(update::check(config)); });
    }

    void download(update::Asset asset, std::shared_ptr<update::UpdateChannel> events) override {
        start("update-download", events, [config = config_, asset = std::move(asset), events] {
            // The sink borrows the job's own copy of `events`, so it must not be called once the
            // job is gone.
            update::download(config, asset,
                             [&events](update::UpdateEvent e) { events->push(std::move(e)); });
        });
    }

    void install(std::filesystem::path package, update::UpdateManifest offer,
                 std::shared_ptr<update::UpdateChannel> events) override {
        start("update-install", events,
              [config = config_, package = std::move(package), offer = std::move(offer), events] {
                  // The job ends by pushing exactly one event, Installed or Error; a failure also
                  // goes to the log, since the channel's reader may not keep it.
                  auto done = update::apply(config, package, offer);
                  if (!done) update::log()->error("update install failed: {}", done.error());
                  events->push(done
                                   ? update::UpdateEvent{update::UpdateEvent::Installed{}}
                                   : update::UpdateEvent{update::UpdateEvent::Error{done.error()}});
              });
    }

    Result<void> relaunch() override {
        auto target = update::relaunch_target(config_);
        // On this path nothing is handed over as pending; the caller gets the error instead.
        if (!target) return Unexpected(target.error());
        update::set_pending_relaunch(std::move(*target));
        return {};
    }

private:
    void start(std::string_view name, const std::shared_ptr<update::UpdateChannel>& events,
               jobs::Job job) {
        // The job was given its own copy of `events`, so the channel is still usable here after
        // the job has been moved away. A failed start becomes an Error event, so whoever waits on
        // the channel is not left without an answer; for a check the text begins "cannot start the
        // update-check thread".
        if (auto started = spawn_(name, std::move(job)); !started) {
            std::string text = fmt::format("cannot start the {} thread: {}", name, started.error());
            update::log()->error("{}", text);
            events->push({update::UpdateEvent::Error{std::move(text)}});
        }
    }

    update::UpdateConfig config_;
    jobs::Starter spawn_;
};

} // namespace

update::UpdateConfig standard_update_config() {
    update::UpdateConfig config;
    config.version = std::string(version::number);
    config.base_url = std::string(update::built_in_host());
    // A variable that is set but empty counts as unset and keeps the built-in host. The plain HTTP
    // permission is given only together with a replaced host.
    if (const char* base = std::getenv("SKARNVELDE_UPDATE_BASE"); base != nullptr && *base != 0) {
        config.base_url = base;
        config.plain_http_to_this_computer = true; // still https anywhere else
    }
    // An unreadable key does not stop the configuration from being built: `release_key` keeps its
    // default and the log says why.
    if (auto key = update::read_public_key(update::built_in_release_key()))
        config.release_key = *key;
    else
        update::log()->error("the built-in release key is unreadable ({}): no release will be "
                             "accepted",
                             key.error());
    config.download_dir = user_dirs::app_cache_dir() / "update";
    // Pinned now: once the installation has renamed the running program to its backup, the
    // running executable's own path names the backup.
    if (auto here = update::app_location(config)) config.executable = *here;
    return config;
}

std::unique_ptr<UpdateService> update_service(update::UpdateConfig config, jobs::Starter spawn) {
    return std::make_unique<JobUpdate>(std::move(config), std::move(spawn));
}

} // namespace app
