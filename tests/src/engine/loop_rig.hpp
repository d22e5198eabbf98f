#pragma once
// A session loop on an in-memory link: the test plays the vehicle by queuing frames for the loop
// to read, steps a manual clock between passes, and reads what the station sent and published.
#include "engine/mavlink_loop.hpp"
#include "link/tlog_replay.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"

#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace loop_test {

using Bytes = std::vector<std::uint8_t>;

// A reader that hands out queued chunks, one per read, and times out when none is left.
class ScriptedReader final : public transport::Reader {
public:
    void push(Bytes bytes) { chunks_.push_back(std::move(bytes)); }
    void fail(transport::IoResult result) { end_ = std::move(result); }
    transport::IoResult read(std::span<std::uint8_t> dest) override {
        if (chunks_.empty()) return end_ ? *end_ : transport::IoResult::timed_out();
        Bytes& chunk = chunks_.front();
        const std::size_t n = std::min(dest.size(), chunk.size());
        std::copy_n(chunk.begin(), n, dest.begin());
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (chunk.empty()) chunks_.pop_front();
        return transport::IoResult::bytes(n);
    }
    bool empty() const { return chunks_.empty(); }

private:
    std::deque<Bytes> chunks_;
    std::optional<transport::IoResult> end_;
};

// A recording that keeps frames in memory and can be told to fail.
class MemoryRecorder final : public engine::FrameRecorder {
public:
    bool logging_frames() const override { return logging; }
    Result<void> log_frame(std::span<const std::uint8_t> frame) override {
        if (fail_writes) return fail("disk full");
        frames.emplace_back(frame.begin(), frame.end());
        return {};
    }
    Result<void> flush_frames() override {
        ++flushes;
        if (fail_flush) return fail("disk full");
        return {};
    }
    void drop_frame_writers() override { logging = false; }
    void save_params(const protocol::ParamTable& params) override {
        ++param_saves;
        last_saved = params;
    }

    std::vector<Bytes> frames;
    bool logging = true;
    bool fail_writes = false;
    bool fail_flush = false;
    int flushes = 0;
    int param_saves = 0;
    std::optional<protocol::ParamTable> last_saved;
};

// A proxy handle that records broadcasts and hands out queued inject frames.
class FakeProxy final : public proxy::ProxyHandle {
public:
    void broadcast_from_fc(mavlink::ReceivedPtr frame) override {
        broadcast.push_back(std::move(frame));
    }
    std::optional<mavlink::SharedBytes> poll_inject() override {
        if (inject.empty()) return std::nullopt;
        auto f = std::move(inject.front());
        inject.pop_front();
        return f;
    }
    // The frame as the router would queue it for the vehicle.
    void inject_frame(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq,
                      std::uint32_t msgid, std::span<const std::uint8_t> payload) {
        inject.push_back(std::make_shared<const std::vector<std::uint8_t>>(
            *mavlink::encode_v2_payload(sysid, compid, seq, msgid, payload)));
    }
    std::vector<mavlink::ReceivedPtr> broadcast;
    std::deque<mavlink::SharedBytes> inject;
};

// One frame the station sent, decoded back.
struct Sent {
    Bytes bytes;
    std::uint8_t version = 0;
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    std::uint8_t seq = 0;
    std::uint32_t msgid = 0;
    mavlink::Frame frame() const { return *mavlink::parse_frame(bytes); }
};

struct Rig {
    explicit Rig(engine::LinkKind kind = engine::LinkKind::Tcp,
                 std::shared_ptr<tlog_replay::ReplayCtl> replay = {})
        : tee(reader, capture), io{.writer = writer,
                                   .reader = tee,
                                   .state = state,
                                   .snapshots = snapshots,
                                   .commands = commands,
                                   .recorder = &recorder,
                                   .capture = capture,
                                   .tx_drops = *drops,
                                   .disconnect_requested = disconnect_requested,
                                   .replay = std::move(replay),
                                   .slot = slot,
                                   .seq = seq,
                                   .kind = kind,
                                   .clock = clock,
                                   .proxy = [this] { return proxy; }} {}

    // Queues a frame from the vehicle side: numbered on from the sender's frame before, as a
    // sender numbers its frames, unless `seq_no` says otherwise.
    template <class Msg>
    void vehicle(std::uint8_t sysid, std::uint8_t compid, const Msg& msg,
                 std::optional<std::uint8_t> seq_no = std::nullopt) {
        reader.push(mavlink::encode_v2(sysid, compid, number(sysid, compid, seq_no), msg));
    }
    template <class Msg>
    void vehicle_v1(std::uint8_t sysid, std::uint8_t compid, const Msg& msg,
                    std::optional<std::uint8_t> seq_no = std::nullopt) {
        reader.push(*mavlink::encode_v1(sysid, compid, number(sysid, compid, seq_no), msg));
    }
    // The sequence number of the sender's next frame: `seq_no`, or on from its frame before.
    std::uint8_t number(std::uint8_t sysid, std::uint8_t compid,
                        std::optional<std::uint8_t> seq_no) {
        std::uint8_t& next = vehicle_seq[static_cast<std::uint16_t>(sysid << 8 | compid)];
        if (seq_no) next = *seq_no;
        return next++;
    }

    // Every frame the station queued since the last call.
    std::vector<Sent> sent() {
        std::vector<Sent> out;
        while (auto bytes = queue->try_pop()) {
            auto frame = mavlink::parse_frame(*bytes);
            if (!frame) continue;
            out.push_back(
                {*bytes, frame->version, frame->sysid, frame->compid, frame->seq, frame->msgid});
        }
        return out;
    }
    // Every snapshot published since the last call.
    std::vector<protocol::FcState> published() { return snapshots.drain(); }
    // Console lines of the snapshots published since the last call.
    protocol::ConsoleLines console() {
        protocol::ConsoleLines out;
        for (const auto& s : published())
            out.insert(out.end(), s.log_messages.begin(), s.log_messages.end());
        return out;
    }
    // Their texts.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (protocol::ConsoleLine& line : console())
            out.push_back(std::move(line.text));
        return out;
    }

    // Starts the loop and forgets the start's frames and snapshots.
    void start() {
        loop.emplace(io);
        ASSERT_TRUE(loop->start());
        sent();
        published();
    }
    engine::Flow pass() { return loop->run_pass(); }
    engine::LoopState& st() { return loop->loop_state(); }

    // A heartbeat from an autopilot that makes `sysid` the target, consumed in one pass.
    void acquire_target(std::uint8_t sysid = 1) {
        mavlink::msg::Heartbeat hb;
        hb.type = 2;
        hb.autopilot = 3;
        vehicle(sysid, 1, hb);
        pass();
        sent();
        published();
    }

    timebase::ManualClock clock;
    ScriptedReader reader;
    std::shared_ptr<transport::CaptureBuffer> capture =
        std::make_shared<transport::CaptureBuffer>();
    transport::TeeReader tee;
    std::shared_ptr<chan::BoundedQueue<tx_thread::Bytes>> queue =
        std::make_shared<chan::BoundedQueue<tx_thread::Bytes>>(tx_thread::queue_capacity);
    std::shared_ptr<transport::DropCounter> drops = std::make_shared<transport::DropCounter>(0);
    tx_thread::ChanWriter writer{queue, drops};
    protocol::FcState state;
    engine::SnapshotQueue snapshots{{}, {}, &clock}; // report ages read on the loop's clock
    engine::CommandQueue commands;
    MemoryRecorder recorder;
    bool disconnect_requested = false;
    tx_thread::RcOverrideSlot slot;
    tx_thread::SeqCounter seq{0};
    std::shared_ptr<FakeProxy> proxy;
    std::map<std::uint16_t, std::uint8_t> vehicle_seq; // the next number of each sender
    engine::LinkIo io;
    std::optional<engine::SessionLoop> loop;
};

} // namespace loop_test
