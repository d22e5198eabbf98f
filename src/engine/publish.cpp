#include "engine/publish.hpp"

#include "util/log.hpp"

namespace engine {

void publish(const protocol::FcState& state, SnapshotQueue& snapshots) {
    (void)snapshots.push(state);
}

void send_log(protocol::FcState& state, SnapshotQueue& snapshots, std::string_view text) {
    static const auto log = logging::get("skarnvelde::engine");
    log->info("{}", text);
    state.log_messages.emplace_back(text);
    publish(state, snapshots);
    state.log_messages.clear();
}

} // namespace engine
