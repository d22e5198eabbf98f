#include "engine/publish.hpp"

#include "engine/log.hpp"

namespace engine {

void publish(const protocol::FcState& state, SnapshotQueue& snapshots) {
    (void)snapshots.push(state);
    snapshots.taps().offer(state);
}

void send_log(protocol::FcState& state, SnapshotQueue& snapshots, std::string_view text) {
    log()->info("{}", text);
    state.log_messages.emplace_back(text);
    publish(state, snapshots);
    state.log_messages.clear();
}

void send_param_write(protocol::FcState& state, SnapshotQueue& snapshots,
                      protocol::ParamWrite write, std::string_view line) {
    if (!line.empty()) {
        log()->info("{}", line);
        state.log_messages.emplace_back(line);
    }
    state.param_writes.push_back(std::move(write));
    publish(state, snapshots);
    state.param_writes.clear();
    state.log_messages.clear();
}

} // namespace engine
