/*
 * Sends the live state out as snapshots: both senders add to the state's batches, publish it and
 * clear the batches, so one call makes one snapshot.
 */
#include "engine/publish.hpp"

#include "engine/log.hpp"

namespace engine {

void publish(protocol::FcState& state, SnapshotQueue& snapshots) {
    // Stamped first, so that queue and taps get the same ages.
    state.stamp_report_ages(snapshots.clock().steady());
    (void)snapshots.push(state);
    snapshots.taps().offer(state);
}

void send_log(protocol::FcState& state, SnapshotQueue& snapshots, protocol::LogLevel level,
              std::string_view text) {
    log()->info("{}", text);
    state.log_messages.push_back({level, std::string(text)});
    publish(state, snapshots);
    state.log_messages.clear();
}

void send_param_write(protocol::FcState& state, SnapshotQueue& snapshots,
                      protocol::ParamWrite write, protocol::ConsoleLine line) {
    if (!line.text.empty()) {
        log()->info("{}", line.text);
        state.log_messages.push_back(std::move(line));
    }
    state.param_writes.push_back(std::move(write));
    publish(state, snapshots);
    // Left in place, the verdict would go out again with the next snapshot.
    state.param_writes.clear();
    state.log_messages.clear();
}

} // namespace engine
