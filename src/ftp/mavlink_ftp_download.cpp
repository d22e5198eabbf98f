// Single-file MAVLink FTP download: ResetSessions, OpenFileRO, burst reads, gap filling.
#include "ftp/mavlink_ftp.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

#include <algorithm>
#include <cstring>

namespace mavlink_ftp {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = logging::get("skarnvelde::mavlink_ftp");
    return log;
}

} // namespace

FtpDownload::FtpDownload(std::string path, std::uint8_t target_system, Instant now,
                         std::uint64_t max_size)
    : path_(std::move(path)), max_size_(max_size), last_activity_(now),
      last_exchange_(now), target_{target_system, autopilot_component_id} {}

Message FtpDownload::first_request() const {
    return make_request(target_, {.seq = 0, .opcode = Opcode::ResetSessions});
}

bool FtpDownload::timed_out(Instant now) const {
    return timebase::whole_seconds(last_activity_, now) >= download_timeout.count();
}

Opcode FtpDownload::awaited() const {
    switch (state_) {
    case DownloadState::Resetting:
        return Opcode::ResetSessions;
    case DownloadState::Opening:
        return Opcode::OpenFileRO;
    case DownloadState::BurstReading:
        return Opcode::BurstReadFile;
    case DownloadState::FillingGaps:
        return Opcode::ReadFile;
    case DownloadState::Done:
    case DownloadState::Failed:
        break;
    }
    return Opcode::None;
}

std::optional<Message> FtpDownload::handle_ftp_reply(const Message& msg, Peer from, Instant now) {
    if (!reply_accepted(msg, from, target_)) return std::nullopt;
    const Packet reply = decode(msg.payload);
    if (reply.opcode != Opcode::Ack && reply.opcode != Opcode::Nak) return std::nullopt;
    const Opcode want = awaited();
    if (want == Opcode::None || reply.req_opcode != want) return std::nullopt;
    const bool ack = reply.opcode == Opcode::Ack;
    // Only the answer to the read in flight moves a gap on: a repeated, late or empty one would
    // mark bytes as read that never arrived, and must not hold off the repeat of a lost read.
    if (ack && state_ == DownloadState::FillingGaps &&
        (reply.data().empty() || file_.awaited_gap_offset() != reply.offset)) {
        return std::nullopt;
    }
    last_activity_ = now;
    last_exchange_ = now;
    if (ack) retries_ = 0;
    return ack ? on_ack(reply) : on_nak(reply);
}

std::optional<Message> FtpDownload::on_timer(Instant now) {
    if (awaited() == Opcode::None || now - last_exchange_ < download_retry_timeout)
        return std::nullopt;
    if (retries_ >= download_max_retries) {
        logger()->error("FTP: timeout, giving up");
        state_ = DownloadState::Failed;
        return std::nullopt;
    }
    ++retries_;
    last_exchange_ = now;
    logger()->warn("FTP: timeout, retry #{}", retries_);
    return repeat();
}

std::optional<Message> FtpDownload::repeat() {
    switch (state_) {
    case DownloadState::Opening:
        // The open may have reached the vehicle and only its answer been lost: a second open
        // would then be refused as a second session. Closing every session first makes it safe.
        state_ = DownloadState::Resetting;
        [[fallthrough]];
    case DownloadState::Resetting:
        return request(Opcode::ResetSessions, 0, 0);
    case DownloadState::BurstReading:
        return burst_at(file_.high_water());
    case DownloadState::FillingGaps:
        return send_next_gap();
    case DownloadState::Done:
    case DownloadState::Failed:
        break;
    }
    return std::nullopt;
}

Message FtpDownload::request(Opcode opcode, std::uint32_t offset, std::uint8_t size,
                             std::span<const std::uint8_t> data) {
    const bool in_session = opcode == Opcode::ReadFile || opcode == Opcode::BurstReadFile ||
                            opcode == Opcode::TerminateSession;
    Message msg = make_request(target_, {.seq = seq_,
                                         .session = in_session ? session_ : std::uint8_t{0},
                                         .opcode = opcode,
                                         .offset = offset,
                                         .data = data,
                                         .size = size});
    ++seq_;
    return msg;
}

Message FtpDownload::burst_at(std::uint32_t offset) {
    return request(Opcode::BurstReadFile, offset, static_cast<std::uint8_t>(max_data));
}

std::optional<Message> FtpDownload::on_ack(const Packet& reply) {
    switch (state_) {
    case DownloadState::Resetting:
        state_ = DownloadState::Opening;
        return request(Opcode::OpenFileRO, 0, 0, path_bytes(path_));
    case DownloadState::Opening: {
        // Later requests use the session the vehicle opened the file in.
        session_ = reply.session;
        if (const auto size = reported_file_size(reply)) {
            if (*size > max_size_) {
                logger()->error("FTP: {} reported size {} bytes exceeds the limit of {} bytes — "
                                "giving up",
                                path_, *size, max_size_);
                state_ = DownloadState::Failed;
                return std::nullopt;
            }
            file_size_ = *size;
            file_.reserve(*size);
            logger()->info("FTP: param.pck opened, size={} bytes", *size);
        }
        state_ = DownloadState::BurstReading;
        return burst_at(0);
    }
    case DownloadState::BurstReading: {
        const auto bytes = reply.data();
        if (!write_data(reply.offset, bytes)) return std::nullopt;
        if (reply.burst_complete == 0) return std::nullopt;
        if (bytes.size() < max_data) return finish_or_fill_gaps();
        return burst_at(reply.offset + static_cast<std::uint32_t>(bytes.size()));
    }
    case DownloadState::FillingGaps: {
        const auto bytes = reply.data();
        if (!write_data(reply.offset, bytes)) return std::nullopt;
        file_.gap_read(bytes.size());
        return send_next_gap();
    }
    case DownloadState::Done:
    case DownloadState::Failed:
        break;
    }
    return std::nullopt;
}

std::optional<Message> FtpDownload::on_nak(const Packet& reply) {
    const NakError err = read_nak(reply);
    switch (state_) {
    case DownloadState::Resetting:
        // A vehicle without open sessions may refuse the reset; the open follows anyway.
        state_ = DownloadState::Opening;
        return request(Opcode::OpenFileRO, 0, 0, path_bytes(path_));
    case DownloadState::Opening:
        logger()->warn("FTP: open NAK err={} — FC may not support FTP params", err.code);
        state_ = DownloadState::Failed;
        return std::nullopt;
    case DownloadState::BurstReading:
        if (err.code == static_cast<std::uint8_t>(NakCode::Eof)) {
            logger()->info("FTP: burst EOF at {} bytes", file_.high_water());
            return finish_or_fill_gaps();
        }
        break;
    case DownloadState::FillingGaps:
        break;
    case DownloadState::Done:
    case DownloadState::Failed:
        return std::nullopt;
    }
    if (retries_ >= download_max_retries) return give_up();
    ++retries_;
    logger()->warn("FTP: NAK err={} req_op={}, retry #{}", err.code,
                   static_cast<unsigned>(reply.req_opcode), retries_);
    if (state_ == DownloadState::FillingGaps) return send_next_gap();
    return burst_at(file_.high_water());
}

std::optional<Message> FtpDownload::give_up() {
    logger()->error("FTP: too many NAKs, giving up");
    state_ = DownloadState::Failed;
    return std::nullopt;
}

bool FtpDownload::write_data(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t end = std::uint64_t{offset} + bytes.size();
    const std::uint64_t limit = file_size_ ? std::uint64_t{*file_size_} : max_size_;
    if (end > limit) {
        logger()->error(
            "FTP: {} reply data ends at {} bytes, beyond the {} of {} bytes — giving up", path_,
            end, file_size_ ? "file size" : "limit", limit);
        state_ = DownloadState::Failed;
        return false;
    }
    file_.put(offset, bytes);
    return true;
}

std::optional<Message> FtpDownload::finish_or_fill_gaps() {
    if (file_.has_gaps()) {
        state_ = DownloadState::FillingGaps;
        file_.begin_gap_fill();
        return send_next_gap();
    }
    return finish("FTP: download complete, {} bytes");
}

std::optional<Message> FtpDownload::send_next_gap() {
    if (const auto read = file_.next_gap_read())
        return request(Opcode::ReadFile, read->first, read->second);
    return finish("FTP: gaps filled, download complete, {} bytes");
}

std::optional<Message> FtpDownload::finish(const char* what) {
    state_ = DownloadState::Done;
    file_.trim();
    logger()->info(fmt::runtime(what), file_.data().size());
    return request(Opcode::TerminateSession, 0, 0);
}

} // namespace mavlink_ftp
