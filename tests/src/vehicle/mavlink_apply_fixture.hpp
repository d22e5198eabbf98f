#pragma once
// Test fixture for the message folding: a fresh vehicle state and helpers that fold typed
// messages into it at a fixed instant.
#include "vehicle/mavlink_apply.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string_view>

namespace fold_test {

namespace msg = mavlink::msg;
using protocol::FcState;
using protocol::Feedback;
using protocol::FeedbackLevel;
using protocol::Instant;
using namespace std::chrono_literals;

inline const Instant t0 = Instant{} + 1000s;

class Fold : public ::testing::Test {
protected:
    FcState state;

    void apply(const mavlink::Message& message, Instant now = t0) {
        vehicle::apply_message(message, state, now);
    }

    void text(std::uint8_t severity, std::string_view body, Instant now = t0) {
        msg::Statustext m;
        m.severity = severity;
        std::copy_n(body.begin(), std::min(body.size(), m.text.size()), m.text.begin());
        apply(m, now);
    }

    static msg::Heartbeat heartbeat(std::uint8_t autopilot, std::uint8_t type,
                                    std::uint32_t custom_mode, std::uint8_t base_mode = 0) {
        msg::Heartbeat m;
        m.autopilot = autopilot;
        m.type = type;
        m.custom_mode = custom_mode;
        m.base_mode = base_mode;
        return m;
    }
};

} // namespace fold_test
