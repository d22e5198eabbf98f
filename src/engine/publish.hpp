#pragma once
// How the link engine hands vehicle state to the user interface: whole snapshots of the live
// `FcState` through an unbounded queue. Each snapshot also goes to the queue's taps (the
// WebSocket server of web sharing), which keep only the newest and never hold up the link. Console
// lines travel inside snapshots: `send_log` appends a line, publishes at once and empties the
// batch, so each line reaches the user interface in exactly one snapshot. The verdicts on parameter
// writes travel the same way (`send_param_write`). Each snapshot carries the age of the GPS and
// EKF reports as of its publication, read on the link's clock, so that a reader on another clock
// can judge them.
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "model/state_taps.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace engine {

// The snapshots for the user interface, and the taps that get each of them too. `clock`: the
// link's, the one its folding stamps the reports with.
class SnapshotQueue : public chan::Channel<protocol::FcState> {
public:
    explicit SnapshotQueue(std::function<void()> wake = {},
                           std::shared_ptr<backend::StateTaps> taps = {},
                           const timebase::Clock* clock = nullptr)
        : Channel(std::move(wake)),
          taps_(taps ? std::move(taps) : std::make_shared<backend::StateTaps>()),
          clock_(clock ? clock : &timebase::system()) {}

    backend::StateTaps& taps() const { return *taps_; }
    const timebase::Clock& clock() const { return *clock_; }

private:
    std::shared_ptr<backend::StateTaps> taps_;
    const timebase::Clock* clock_;
};

using CommandQueue = chan::Channel<protocol::Command>;

// Brings the state's report ages up to now, sends a complete copy of it, then hands it to the
// taps. A closed queue (the user interface is gone) is ignored.
void publish(protocol::FcState& state, SnapshotQueue& snapshots);

// One console line of the link engine: an info record (target "skarnvelde::engine"), the line
// appended to `log_messages` at `level`, a snapshot published, and the batch emptied.
void send_log(protocol::FcState& state, SnapshotQueue& snapshots, protocol::LogLevel level,
              std::string_view text);

// The verdict on one parameter write, with its console line unless its text is empty: appended to
// `param_writes` (the line to `log_messages`, as `send_log` does), a snapshot published, and both
// batches emptied, so each verdict reaches the user interface in exactly one snapshot, with its
// line.
void send_param_write(protocol::FcState& state, SnapshotQueue& snapshots,
                      protocol::ParamWrite write, protocol::ConsoleLine line);

} // namespace engine
