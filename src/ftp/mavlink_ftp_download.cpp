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

// The words of a user's log lines: "{prefix}: {path} opened, size={} bytes" and
// "{prefix}: {gaps_filled}, {} bytes".
struct Voice {
    std::string_view prefix;
    std::string_view gaps_filled;
};
constexpr Voice load_voice{"FTP", "gaps filled, download complete"};
constexpr Voice browser_voice{"FTP browser", "gaps filled"};

const Voice& voice_of(DownloadUse use) {
    return use == DownloadUse::Browser ? browser_voice : load_voice;
}

// Refusals that name the file: asking again cannot change them.
bool names_the_file(std::uint8_t code) {
    return code == static_cast<std::uint8_t>(NakCode::FileExists) ||
           code == static_cast<std::uint8_t>(NakCode::FileProtected) ||
           code == static_cast<std::uint8_t>(NakCode::FileNotFound);
}

std::string mib(std::uint64_t bytes) {
    return fmt::format("{} MiB", bytes >> 20);
}

} // namespace

FtpDownload::FtpDownload(std::string path, std::uint8_t target_system, Instant now,
                         std::uint64_t max_size)
    : FtpDownload(
          std::move(path),
          DownloadRules{.target = {target_system, autopilot_component_id}, .max_size = max_size},
          now) {}

FtpDownload::FtpDownload(std::string path, const DownloadRules& rules, Instant now)
    : path_(std::move(path)), rules_(rules), last_activity_(now), last_exchange_(now),
      seq_(static_cast<std::uint16_t>(rules.first_seq + 1)) {}

Message FtpDownload::first_request() const {
    return make_request(rules_.target, {.seq = rules_.first_seq, .opcode = Opcode::ResetSessions});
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
    if (!reply_accepted(msg, from, rules_.target)) return std::nullopt;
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
    if (awaited() == Opcode::None || now - last_exchange_ < rules_.retry_after) return std::nullopt;
    return on_silence(now);
}

std::optional<Message> FtpDownload::on_silence(Instant now) {
    if (awaited() == Opcode::None) return std::nullopt;
    const Voice& voice = voice_of(rules_.use);
    if (retries_ >= rules_.max_retries) {
        if (!browsing()) return give_up("timeout, giving up");
        logger()->error("{}: timeout, giving up", voice.prefix);
        return give_up("Timeout — no response from FC");
    }
    ++retries_;
    last_exchange_ = now;
    logger()->warn("{}: timeout, retry #{}", voice.prefix, retries_);
    return repeat();
}

std::optional<Message> FtpDownload::repeat() {
    switch (state_) {
    case DownloadState::Opening:
        if (browsing()) return request(Opcode::OpenFileRO, 0, 0, path_bytes(path_));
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
    Message msg = make_request(rules_.target, {.seq = seq_,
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
            if (*size > rules_.max_size) {
                if (browsing())
                    return give_up(fmt::format("FC reported file size exceeds {} — rejecting",
                                               mib(rules_.max_size)));
                return give_up(fmt::format("{} reported size {} bytes exceeds the limit of {} "
                                           "bytes — giving up",
                                           path_, *size, rules_.max_size));
            }
            file_size_ = *size;
            // A size is only a claim: the buffer grows as the data arrives.
            file_.reserve(*size);
            progress_ = protocol::FtpProgress{0, *size};
            const Voice& voice = voice_of(rules_.use);
            logger()->info("{}: {} opened, size={} bytes", voice.prefix, path_, *size);
        }
        state_ = DownloadState::BurstReading;
        return burst_at(0);
    }
    case DownloadState::BurstReading: {
        const auto bytes = reply.data();
        if (!write_data(reply.offset, bytes)) return std::nullopt;
        progress_ =
            protocol::FtpProgress{file_.high_water(), file_size_.value_or(file_.high_water())};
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
        if (browsing()) break;
        error_ = fmt::format("open NAK err={} — FC may not support FTP params", err.code);
        logger()->warn("FTP: {}", error_);
        state_ = DownloadState::Failed;
        return std::nullopt;
    case DownloadState::BurstReading:
        if (err.code == static_cast<std::uint8_t>(NakCode::Eof)) {
            if (!browsing()) logger()->info("FTP: burst EOF at {} bytes", file_.high_water());
            return finish_or_fill_gaps();
        }
        if (browsing() && err.code == static_cast<std::uint8_t>(NakCode::UnknownCommand)) {
            logger()->warn("FTP browser: BurstRead not supported, falling back to ReadFile");
            if (!file_size_)
                return give_up("FC does not support burst read and did not report a file size");
            state_ = DownloadState::FillingGaps;
            file_.read_whole(*file_size_);
            return send_next_gap();
        }
        break;
    case DownloadState::FillingGaps:
        break;
    case DownloadState::Done:
    case DownloadState::Failed:
        return std::nullopt;
    }
    if (browsing() && names_the_file(err.code)) return give_up(nak_text(err));
    if (retries_ >= rules_.max_retries)
        return give_up(browsing() ? nak_text(err) : std::string("too many NAKs, giving up"));
    ++retries_;
    if (browsing()) {
        logger()->warn("FTP browser: NAK err={} errno={} req_op={}, retry #{}", err.code,
                       err.errno_value, static_cast<unsigned>(reply.req_opcode), retries_);
    } else {
        logger()->warn("FTP: NAK err={} req_op={}, retry #{}", err.code,
                       static_cast<unsigned>(reply.req_opcode), retries_);
    }
    return repeat();
}

std::optional<Message> FtpDownload::give_up(std::string reason) {
    logger()->error("{}: {}", voice_of(rules_.use).prefix, reason);
    error_ = std::move(reason);
    state_ = DownloadState::Failed;
    return std::nullopt;
}

bool FtpDownload::write_data(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t end = std::uint64_t{offset} + bytes.size();
    const std::uint64_t limit = file_size_ ? std::uint64_t{*file_size_} : rules_.max_size;
    if (end <= limit) {
        file_.put(offset, bytes);
        return true;
    }
    if (!browsing()) {
        give_up(fmt::format("{} reply data ends at {} bytes, beyond the {} of {} bytes — giving up",
                            path_, end, file_size_ ? "file size" : "limit", limit));
    } else if (file_size_) {
        give_up(fmt::format("FC sent data past the reported file size ({} > {} bytes) — rejecting",
                            end, limit));
    } else {
        give_up(fmt::format("FC sent data past {} — rejecting", mib(limit)));
    }
    return false;
}

std::optional<Message> FtpDownload::finish_or_fill_gaps() {
    if (file_.has_gaps()) {
        state_ = DownloadState::FillingGaps;
        file_.begin_gap_fill();
        return send_next_gap();
    }
    return finish(false);
}

std::optional<Message> FtpDownload::send_next_gap() {
    if (const auto read = file_.next_gap_read())
        return request(Opcode::ReadFile, read->first, read->second);
    return finish(true);
}

std::optional<Message> FtpDownload::finish(bool gaps_filled) {
    state_ = DownloadState::Done;
    file_.trim();
    const Voice& voice = voice_of(rules_.use);
    logger()->info("{}: {}, {} bytes", voice.prefix,
                   gaps_filled ? voice.gaps_filled : "download complete", file_.data().size());
    return request(Opcode::TerminateSession, 0, 0);
}

} // namespace mavlink_ftp
