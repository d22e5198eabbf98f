/*
 * Runs definition lookups as background jobs and hands their results to the frame loop.
 * poll_definitions asks wanted_job which lookup is due, starts it, and looks once at the job's
 * channel without waiting. A job works on its own copies and shares only the channel with the
 * polling side, so DefsState needs no lock. The key held there keeps the same lookup from starting
 * again every frame.
 */
#include "params/param_meta_jobs.hpp"

#include "model/protocol.hpp"
#include "util/log.hpp"

#include <fmt/format.h>

namespace param_meta {
namespace {

enum class Poll { Pending, Delivered, Closed };

// Checks the receiver without blocking. The job sends before it closes, so a channel seen closed
// before the look holds its result already (if it ever had one).
Poll check(JobChannel& channel, std::optional<JobResult>& out) {
    // Were this read after the pop, a job that sent and closed between the two would look closed
    // and empty, and its definitions would be lost.
    const bool closed = channel.is_closed();
    out = channel.try_pop();
    if (out) return Poll::Delivered;
    return closed ? Poll::Closed : Poll::Pending;
}

// Starts a job; one that cannot start closes its channel, so the poll sees it end without a result.
void start_job(const JobLauncher& launcher, const std::shared_ptr<JobChannel>& channel,
               jobs::Job job) {
    if (auto started = launcher.spawn(job_thread_name, std::move(job)); !started) {
        logging::get("skarnvelde::app")
            ->error("param metadata: the lookup could not start: {}", started.error());
        channel->close();
    }
}

} // namespace

std::shared_ptr<JobChannel> start_vehicle_job(const JobLauncher& launcher, std::string vehicle,
                                              std::string key, std::optional<std::string> version) {
    auto channel = std::make_shared<JobChannel>();
    // The closure owns everything it uses: the view passed to fetch_and_parse points into its own
    // version string, which outlives the blocking call, and its share of the channel lets it push
    // even after the receiver was dropped.
    start_job(launcher, channel,
              [channel, sources = launcher.sources, vehicle = std::move(vehicle),
               key = std::move(key), version = std::move(version)] {
                  auto defs = fetch_and_parse(sources, vehicle,
                                              version ? std::optional<std::string_view>(*version)
                                                      : std::nullopt);
                  if (defs) {
                      channel->push(JobResult{key, std::move(*defs)});
                  } else {
                      logging::get("skarnvelde::app")->error("param metadata: {}", defs.error());
                  }
                  channel->close();
              });
    return channel;
}

std::shared_ptr<JobChannel> start_offline_job(const JobLauncher& launcher) {
    auto channel = std::make_shared<JobChannel>();
    start_job(launcher, channel, [channel, sources = launcher.sources] {
        if (auto found = any_cached(sources))
            channel->push(JobResult{std::move(found->first), std::move(found->second)});
        channel->close();
    });
    return channel;
}

std::optional<WantedJob> wanted_job(const DefsState& state, const protocol::FcState& vehicle,
                                    const std::optional<SessionDefs>& session) {
    if (state.receiver) return std::nullopt;
    WantedJob job;
    if (session) {
        job.key = fmt::format("{} {}", session->vehicle, session->version);
        job.vehicle = session->vehicle;
        job.version = session->version;
    } else if (const auto name = vehicle_xml_name(vehicle.board)) {
        job.vehicle = std::string(*name);
        // Firmware "4.6.2" on a copter gives the key "ArduCopter 4.6", so another patch release of
        // 4.6 does not load again. An unreadable version leaves the bare "ArduCopter".
        if (const auto minor = parse_minor(vehicle.fw_version)) {
            job.version = fmt::format("{}.{}", minor->first, minor->second);
            job.key = fmt::format("{} {}", *name, *job.version);
        } else {
            job.key = std::string(*name);
        }
    } else {
        if (state.key) return std::nullopt;
        job.key = std::string(offline_key);
        return job;
    }
    if (state.key == job.key) return std::nullopt;
    return job;
}

void poll_definitions(DefsState& state, const protocol::FcState& vehicle,
                      const std::optional<SessionDefs>& session, const JobLauncher& launcher,
                      const ConsoleFn& console) {
    if (auto job = wanted_job(state, vehicle, session)) {
        // Set before the outcome is known: a lookup that fails leaves its key held, so it is not
        // retried every frame, and the installed map stays as it was.
        state.key = job->key;
        if (job->vehicle) {
            state.receiver = start_vehicle_job(launcher, *job->vehicle, job->key, job->version);
            console({protocol::LogLevel::Info,
                     fmt::format("Loading param descriptions for {}...", job->key)});
        } else {
            state.receiver = start_offline_job(launcher);
        }
    }
    if (!state.receiver) return;
    std::optional<JobResult> result;
    switch (check(*state.receiver, result)) {
    case Poll::Pending:
        return;
    case Poll::Closed:
        state.receiver.reset();
        return;
    case Poll::Delivered:
        // This line must come before the moves below, which empty the result it reports on.
        console({protocol::LogLevel::Info, fmt::format("Loaded {} param descriptions ({})",
                                                       result->defs.size(), result->key)});
        state.installed = std::move(result->defs);
        // The offline job was started under "(cached)" but delivers the file's stem, such as
        // "ArduCopter". A copter that then reports 4.6 asks for "ArduCopter 4.6", which differs,
        // so its own lookup still starts.
        state.key = std::move(result->key);
        state.receiver.reset();
        return;
    }
}

} // namespace param_meta
