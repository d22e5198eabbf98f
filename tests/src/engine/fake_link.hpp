#pragma once
// A stand-in for the session loop as the command, parameter and FTP steps see it: frames are
// decoded back, console lines, write verdicts and publications recorded, and writes can be made to
// fail.
#include "engine/loop_link.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace link_test {

using Bytes = std::vector<std::uint8_t>;

struct SentFrame {
    Bytes bytes;
    mavlink::Frame frame() const { return *mavlink::parse_frame(bytes); }
    std::uint8_t version() const { return frame().version; }
    std::uint32_t msgid() const { return frame().msgid; }
    template <class Msg>
    Msg as() const {
        auto f = mavlink::parse_frame(bytes);
        EXPECT_TRUE(f.has_value());
        auto m = mavlink::decode_as<Msg>(*f);
        EXPECT_TRUE(m.has_value()) << "message id " << f->msgid;
        return m.value_or(Msg{});
    }
};

class FakeLink final : public engine::LoopLink {
public:
    Result<void> write_frame(std::span<const std::uint8_t> frame) override {
        if (fail_writes) return fail("broken pipe");
        auto parsed = mavlink::parse_frame(frame);
        EXPECT_TRUE(parsed.has_value()) << "the station wrote a frame that does not parse";
        frames.push_back({Bytes(frame.begin(), frame.end())});
        return {};
    }
    std::uint8_t next_seq() override { return seq++; }
    void log_line(protocol::LogLevel level, std::string_view text) override {
        lines.emplace_back(text);
        console.push_back({level, std::string(text)});
        ++publications;
    }
    void publish() override { ++publications; }
    void report_param_write(protocol::ParamWrite write, protocol::ConsoleLine line) override {
        if (!line.text.empty()) {
            lines.push_back(line.text);
            console.push_back(std::move(line));
        }
        verdicts.push_back(std::move(write));
        ++publications;
    }
    void save_params(const protocol::ParamTable& params) override { saved.push_back(params); }

    // Frames written since the last call.
    std::vector<SentFrame> take() { return std::exchange(frames, {}); }
    std::vector<std::string> take_lines() { return std::exchange(lines, {}); }
    std::vector<protocol::ParamWrite> take_verdicts() { return std::exchange(verdicts, {}); }

    std::vector<SentFrame> frames;
    std::vector<std::string> lines;             // the texts of `console`
    protocol::ConsoleLines console;             // with their levels
    std::vector<protocol::ParamWrite> verdicts; // in the order reported, each published at once
    std::vector<protocol::ParamTable> saved;
    int publications = 0;
    std::uint8_t seq = 0;
    bool fail_writes = false;
};

} // namespace link_test
