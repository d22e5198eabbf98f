/*
 * Default behaviour for vehicle backends: polled reading, ignored RC overrides, and state
 * subscriptions that share the backend's taps.
 */
#include "model/backend.hpp"

namespace backend {

Backend::~Backend() = default;

std::optional<std::chrono::milliseconds> Backend::poll_interval() const {
    return polled_backend_interval;
}

void Backend::set_rc_override(std::optional<protocol::RcOverrideFrame> /*frame*/) {}

StateSubscription Backend::subscribe_states(StateSink sink) {
    return {taps_, taps_->add(std::move(sink))};
}

} // namespace backend
