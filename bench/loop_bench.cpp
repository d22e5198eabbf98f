// The session loop at full speed: an in-memory link that always has the next frame ready, a
// vehicle state with 1,000 parameters, and a user interface that drains the snapshot queue and
// keeps only the newest. Reports frames per second of CPU time for a mixed telemetry stream and
// for a burst of FILE_TRANSFER_PROTOCOL frames.
#include "engine/mavlink_loop.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <fmt/format.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out the same messages over and over, never timing out, as a vehicle sends them: each
// frame numbered on from the one before and each lap stamped into its first payload bytes, so no
// frame is the same as one before it (the loop sets copies aside).
class LoopingReader final : public transport::Reader {
public:
    // Splits the stream back into messages and keeps only the id and payload of each, because
    // read() encodes every message anew. At least one message must come out, as read() indexes
    // messages_ without a check.
    explicit LoopingReader(const Bytes& stream) {
        mavlink::Parser parser;
        parser.feed(stream, [&](const mavlink::Frame& f) {
            messages_.push_back({f.msgid, Bytes(f.payload.begin(), f.payload.end())});
            // read() copies the 4-byte lap counter over the start of the payload, so a shorter one
            // is padded with zeros to keep that copy inside the buffer.
            messages_.back().payload.resize(std::max<std::size_t>(f.payload.size(), 4));
        });
    }
    // Fills the whole of dest on every call. Frames are encoded until pending_ holds enough, the
    // front is handed out and the rest waits for the next call, so a frame may be split over two
    // reads. With 40-byte frames and a 100-byte dest, three frames make 120 bytes and 20 are left
    // over.
    transport::IoResult read(std::span<std::uint8_t> dest) override {
        while (pending_.size() < dest.size()) {
            Message& m = messages_[next_];
            std::memcpy(m.payload.data(), &lap_, sizeof lap_);
            // seq_ is 8 bits wide and wraps from 255 to 0, as MAVLink sequence numbers do.
            const auto frame = mavlink::encode_v2_payload(1, 1, seq_++, m.msgid, m.payload);
            pending_.insert(pending_.end(), frame->begin(), frame->end());
            // The sequence number alone would not keep the laps apart: with 64 messages it comes
            // round to the same values after 4 laps (4 × 64 = 256). The lap counter, raised once
            // per trip through the list, still makes those payloads differ.
            if (++next_ == messages_.size()) {
                next_ = 0;
                ++lap_;
            }
        }
        std::copy_n(pending_.begin(), dest.size(), dest.begin());
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(dest.size()));
        return transport::IoResult::bytes(dest.size());
    }

private:
    struct Message {
        std::uint32_t msgid;
        Bytes payload;
    };
    std::vector<Message> messages_;
    std::size_t next_ = 0;
    std::uint32_t lap_ = 0;
    std::uint8_t seq_ = 0;
    Bytes pending_;
};

// Acts as a recorder that is switched on but only adds up the frame sizes, so no file writing of
// its own is timed.
class NullRecorder final : public engine::FrameRecorder {
public:
    bool logging_frames() const override { return true; }
    Result<void> log_frame(std::span<const std::uint8_t> frame) override {
        bytes_ += frame.size();
        return {};
    }
    Result<void> flush_frames() override { return {}; }
    void drop_frame_writers() override {}
    void save_params(const protocol::ParamTable&) override {}

private:
    std::size_t bytes_ = 0;
};

// Takes seq by reference and raises it after encoding, so successive calls number the frames of
// one stream consecutively.
template <class Msg>
void append(Bytes& out, std::uint8_t sysid, std::uint8_t compid, std::uint8_t& seq,
            const Msg& msg) {
    const Bytes frame = mavlink::encode_v2(sysid, compid, seq++, msg);
    out.insert(out.end(), frame.begin(), frame.end());
}

// One heartbeat and ten rounds of eight messages, 81 frames in all. LoopingReader keeps their ids
// and payloads but replaces the sequence numbers given here.
Bytes telemetry_stream() {
    Bytes out;
    std::uint8_t seq = 0;
    mavlink::msg::Heartbeat hb;
    hb.type = 2;
    hb.autopilot = 3;
    hb.base_mode = 81;
    append(out, 1, 1, seq, hb);
    for (int i = 0; i < 10; ++i) {
        mavlink::msg::Attitude att;
        att.roll = 0.1f * static_cast<float>(i);
        att.pitch = -0.05f;
        att.yaw = 1.5f;
        att.time_boot_ms = 1000u * static_cast<unsigned>(i);
        append(out, 1, 1, seq, att);
        mavlink::msg::GlobalPositionInt pos;
        // Positions are in units of 1e-7 degrees, so each round moves about a centimetre north;
        // altitudes are in millimetres, 120000 being 120 m.
        pos.lat = 504501000 + i;
        pos.lon = 305234000;
        pos.alt = 120000;
        pos.relative_alt = 30000;
        append(out, 1, 1, seq, pos);
        mavlink::msg::VfrHud hud;
        hud.groundspeed = 12.5f;
        hud.alt = 120.0f;
        hud.throttle = 45;
        append(out, 1, 1, seq, hud);
        mavlink::msg::SysStatus sys;
        sys.voltage_battery = 16200;
        sys.load = 350;
        append(out, 1, 1, seq, sys);
        mavlink::msg::RawImu imu;
        imu.xacc = 12;
        imu.zacc = -1000;
        append(out, 1, 1, seq, imu);
        mavlink::msg::RcChannels rc;
        rc.chan1_raw = 1500;
        rc.chancount = 16;
        append(out, 1, 1, seq, rc);
        mavlink::msg::ServoOutputRaw servo;
        servo.servo1_raw = 1100;
        append(out, 1, 1, seq, servo);
        mavlink::msg::GpsRawInt gps;
        gps.fix_type = 3;
        gps.satellites_visible = 14;
        append(out, 1, 1, seq, gps);
    }
    return out;
}

// Builds 64 frames whose payload bytes are all filled, since MAVLink 2 trims trailing zeros and an
// empty payload would shrink on the wire. The cast wraps at 256: k = 100 in frame 5 gives 705,
// stored as 193.
Bytes ftp_stream() {
    Bytes out;
    std::uint8_t seq = 0;
    for (int i = 0; i < 64; ++i) {
        mavlink::msg::FileTransferProtocol ftp;
        ftp.target_system = 255;
        for (std::size_t k = 0; k < ftp.payload.size(); ++k)
            ftp.payload[k] = static_cast<std::uint8_t>(k * 7 + static_cast<std::size_t>(i));
        append(out, 1, 1, seq, ftp);
    }
    return out;
}

// The index is padded to four digits, giving the keys PARAM_0000 to PARAM_0999. The count must
// agree with the param_count that run() sets.
protocol::ParamTable thousand_params() {
    protocol::ParamTable params;
    for (int i = 0; i < 1000; ++i)
        params.emplace(fmt::format("PARAM_{:04}", i),
                       protocol::Parameter{static_cast<float>(i) * 0.5f, 9,
                                           static_cast<std::uint16_t>(i), std::nullopt});
    return params;
}

void run(benchmark::State& bench, const Bytes& stream) {
    LoopingReader reader(stream);
    auto capture = std::make_shared<transport::CaptureBuffer>();
    transport::TeeReader tee(reader, capture);
    auto queue = std::make_shared<chan::BoundedQueue<tx_thread::Bytes>>(tx_thread::queue_capacity);
    auto drops = std::make_shared<transport::DropCounter>(0);
    tx_thread::ChanWriter writer(queue, drops);
    protocol::FcState state;
    state.params = thousand_params();
    state.param_count = 1000;
    engine::SnapshotQueue snapshots;
    engine::CommandQueue commands;
    NullRecorder recorder;
    bool disconnect_requested = false;
    tx_thread::RcOverrideSlot slot;
    tx_thread::SeqCounter seq{0};
    // The objects handed over here are locals declared before the loop, so they are destroyed
    // after it.
    engine::SessionLoop loop(
        engine::LinkIo{.writer = writer,
                       .reader = tee,
                       .state = state,
                       .snapshots = snapshots,
                       .commands = commands,
                       .recorder = &recorder,
                       .capture = capture,
                       .tx_drops = *drops,
                       .disconnect_requested = disconnect_requested,
                       .replay = nullptr,
                       .slot = slot,
                       .seq = seq,
                       .kind = engine::LinkKind::Tcp,
                       .clock = timebase::system(),
                       .proxy = [] { return std::shared_ptr<proxy::ProxyHandle>(); }});
    if (!loop.start()) {
        bench.SkipWithError("start failed");
        return;
    }
    // Like the user interface: take every pending snapshot, keep the newest.
    protocol::FcState newest;
    // Read after start(), so that frames counted during the start are not credited to the timed
    // passes.
    std::uint64_t frames_before = loop.loop_state().msg_count;
    for (auto _ : bench) {
        loop.run_pass();
        auto drained = snapshots.drain();
        // An empty drain leaves the previous snapshot in place.
        if (!drained.empty()) newest = std::move(drained.back());
        // Plays the part of the sending side. The queue is bounded, so whatever the loop writes
        // would otherwise pile up to its capacity.
        while (queue->try_pop()) {
        }
    }
    benchmark::DoNotOptimize(newest);
    // Items are frames, not passes, because one pass may handle many frames; the rate reported is
    // therefore frames per second.
    bench.SetItemsProcessed(static_cast<std::int64_t>(loop.loop_state().msg_count - frames_before));
    // Taken from the last snapshot received, so these also show whether state reached the user
    // interface side: both stay at the values of a default FcState if none came.
    bench.counters["params"] = static_cast<double>(newest.params.size());
    bench.counters["rows"] = static_cast<double>(newest.msg_table.size());
}

void BM_LoopTelemetry(benchmark::State& bench) {
    run(bench, telemetry_stream());
}
BENCHMARK(BM_LoopTelemetry)->Unit(benchmark::kMicrosecond);

void BM_LoopFtpBurst(benchmark::State& bench) {
    run(bench, ftp_stream());
}
BENCHMARK(BM_LoopFtpBurst)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
