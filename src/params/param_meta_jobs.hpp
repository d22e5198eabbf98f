#pragma once
// Definition jobs and the application's once-per-frame service poll for them.
//
// A job runs one blocking lookup on a short-lived thread and sends at most one (key, definitions)
// over its own channel, then closes it. The application waits for at most one job at a time: it
// keeps the receiving end in `DefsState::receiver` and checks it without blocking every frame. A
// dropped receiver abandons the job; its result is lost.
#include "model/console.hpp"
#include "params/param_meta.hpp"
#include "util/channel.hpp"
#include "util/jobs.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace protocol {
struct FcState;
}

namespace param_meta {

// What a job sends: the name the definitions were loaded for, and the map.
struct JobResult {
    std::string key;
    ParamDefs defs;
};
using JobChannel = chan::Channel<JobResult>;

// The key the offline job holds while it runs.
inline constexpr std::string_view offline_key = "(cached)";

// The application's definitions: the installed map (empty at start), the key it last requested
// or installed (absent at start) and the running job's receiver (absent when none runs).
struct DefsState {
    ParamDefs installed{};
    std::optional<std::string> key{};
    std::shared_ptr<JobChannel> receiver{};
};

// The definitions chosen for an open parameter file session: (vehicle name, version text).
struct SessionDefs {
    std::string vehicle;
    std::string version;
};

// The name of a job's thread.
inline constexpr std::string_view job_thread_name = "param-defs";

// How jobs are run: where they look, and how their closure is started (a job thread in the
// program; tests run it in place).
struct JobLauncher {
    Sources sources = Sources::standard();
    jobs::Starter spawn = jobs::start;
};

// Where the jobs' console lines go.
using ConsoleFn = std::function<void(protocol::ConsoleLine line)>;

// The jobs themselves; each returns the receiving end of its channel.
std::shared_ptr<JobChannel> start_vehicle_job(const JobLauncher& launcher, std::string vehicle,
                                              std::string key, std::optional<std::string> version);
std::shared_ptr<JobChannel> start_offline_job(const JobLauncher& launcher);

// The job the next poll starts: a lookup of `vehicle` (with `version`, when known) under `key`,
// or the offline job (no vehicle).
struct WantedJob {
    std::optional<std::string> vehicle;
    std::optional<std::string> version;
    std::string key;
};
// What the poll would start now: none while a job runs, or when the key asked for is the key held
// (and, with no file session and no known vehicle, once any key is held).
std::optional<WantedJob> wanted_job(const DefsState& state, const protocol::FcState& vehicle,
                                    const std::optional<SessionDefs>& session);
inline bool job_wanted(const DefsState& state, const protocol::FcState& vehicle,
                       const std::optional<SessionDefs>& session) {
    return wanted_job(state, vehicle, session).has_value();
}

// Once per frame on the UI thread: starts at most one job (a file session's definitions before
// the connected vehicle's; the offline job only before anything else was asked for) and installs
// a delivered result.
void poll_definitions(DefsState& state, const protocol::FcState& vehicle,
                      const std::optional<SessionDefs>& session, const JobLauncher& launcher,
                      const ConsoleFn& console);

// Abandons a running job (the operator chose other definitions); the next poll asks again.
inline void drop_job(DefsState& state) {
    state.receiver.reset();
}

} // namespace param_meta
