#pragma once
// The connections a server holds, counted by peer address: at most `per_peer` from one address
// and `total` in all. What to do with a connection over a cap is the server's choice.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web {

class PeerCounts {
public:
    struct Limits {
        std::size_t per_peer = 32;
        std::size_t total = 512;
    };
    enum class Verdict { Admit, PeerFull, ServerFull };

    explicit PeerCounts(Limits limits) : limits_(limits) {}

    // Counts one more connection from `peer` when both caps allow it; the peer's cap is checked
    // first.
    Verdict admit(std::string_view peer);
    // One connection from `peer` ended (nothing when none was counted).
    void release(std::string_view peer);

    std::size_t of(std::string_view peer) const;
    std::size_t total() const { return total_; }

private:
    Limits limits_;
    std::unordered_map<std::string, std::size_t> per_peer_;
    std::size_t total_ = 0;
};

} // namespace web
