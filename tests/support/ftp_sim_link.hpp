#pragma once
// The radio link between an FTP client and a simulated server, without time on the wire: a
// request sent reaches the server at once, at the link's clock (`now`, which the tests advance),
// and its answers wait in the link for the client. The link loses requests and answers at random
// (seeded, repeatable) or by a rule, applies a fault plan (a lost, held back or duplicated
// message), and counts what went over it. The vehicle's banner lines are kept apart (`banner`).
#include "ftp_sim_faults.hpp"
#include "ftp_sim_server.hpp"
#include "ftp_sim_worker.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace test_support {

class FtpSimLink {
public:
    using Time = FtpTime;

    explicit FtpSimLink(FtpSimServer& server, double reply_loss = 0, double request_loss = 0,
                        std::uint32_t seed = 1)
        : server_(server), rng_(seed), reply_loss_(reply_loss), request_loss_(request_loss) {}

    // The time requests reach the server; answers held back by the fault plan come out when it
    // has passed their time.
    Time now = ftp_sim_epoch;
    // Who the requests come from.
    Peer station = ftp_sim_station;
    // Faults by rule, applied before the rules and random losses below.
    FtpFaultPlan faults;
    // Rules that drop a particular request or answer (checked before the random loss).
    std::function<bool(const Packet&)> drop_request_if;
    std::function<bool(const Packet&)> drop_reply_if;

    // Every request the client sent, lost ones included, in order (a copy the fault plan made is
    // not listed again).
    std::vector<Packet> sent;
    std::size_t requests_lost = 0;
    std::size_t replies = 0; // answers the server sent
    std::size_t replies_lost = 0;
    // The banner lines the vehicle sent, in order.
    std::vector<std::string> banner;

    Peer server_peer() const { return server_.options.self; }

    void send(const Message& request) {
        const Packet req = mavlink_ftp::decode(request.payload);
        sent.push_back(req);
        const int copies = faults.duplicates(req) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            if ((drop_request_if && drop_request_if(req)) || lose(request_loss_)) {
                ++requests_lost;
                continue;
            }
            deliver(request, req);
        }
    }
    void send(const std::optional<Message>& request) {
        if (request) send(*request);
    }

    // Answers waiting for the client (held ones once their time has come).
    std::size_t pending() {
        release_held();
        return inbox_.size();
    }
    std::optional<Message> next() {
        release_held();
        if (inbox_.empty()) return std::nullopt;
        Message m = inbox_.front();
        inbox_.pop_front();
        return m;
    }
    // Answers the fault plan holds back, not yet due.
    std::size_t held() const { return held_.size(); }
    // Puts an answer on the way to the client as if the vehicle had sent it.
    void inject(const Packet& reply) {
        Message msg;
        msg.target_system = mavlink::station_system_id;
        msg.payload = mavlink_ftp::encode(reply);
        inbox_.push_back(msg);
    }

    // Hands every queued answer to `handle(msg, from)` and sends what it returns, until no
    // answer is left.
    template <class Handler>
    void pump(Handler&& handle) {
        while (auto msg = next())
            send(handle(*msg, server_peer()));
    }

private:
    void deliver(const Message& request, const Packet& req) {
        const std::size_t banners = server_.banners;
        const std::vector<Message> answers = server_.handle(request, now, station);
        std::vector<Packet> packets;
        for (const Message& m : answers)
            packets.push_back(mavlink_ftp::decode(m.payload));
        const auto fates = faults.answer(req, packets);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            ++replies;
            if (fates[i].set_aside) {
                set_aside_.push_back(answers[i]);
                continue;
            }
            if (fates[i].lost || (drop_reply_if && drop_reply_if(packets[i])) ||
                lose(reply_loss_)) {
                ++replies_lost;
            } else if (fates[i].held.count() > 0) {
                held_.push_back({now + fates[i].held, answers[i]});
            } else {
                inbox_.push_back(answers[i]);
            }
            if (fates[i].lets_go) {
                inbox_.insert(inbox_.end(), set_aside_.begin(), set_aside_.end());
                set_aside_.clear();
            }
        }
        if (server_.banners > banners)
            for (const std::string_view line : vehicle_banner_lines)
                banner.emplace_back(line);
    }

    void release_held() {
        std::stable_sort(held_.begin(), held_.end(),
                         [](const Held& a, const Held& b) { return a.due < b.due; });
        while (!held_.empty() && held_.front().due <= now) {
            inbox_.push_back(held_.front().msg);
            held_.pop_front();
        }
    }

    bool lose(double rate) {
        if (rate <= 0) return false;
        // Raw generator output keeps the sequence identical on every standard library.
        return static_cast<double>(rng_()) < rate * 4294967296.0;
    }

    struct Held {
        Time due;
        Message msg;
    };

    FtpSimServer& server_;
    std::deque<Message> inbox_;
    std::deque<Held> held_;
    std::vector<Message> set_aside_; // until an answer lets them go
    std::mt19937 rng_;
    double reply_loss_;
    double request_loss_;
};

} // namespace test_support
