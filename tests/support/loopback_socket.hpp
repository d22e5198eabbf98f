#pragma once
// A plain TCP client on loopback for playing hostile peers: it connects from a chosen source
// address in 127.0.0.0/8 (so that one test can be several peers), sends what it is told, and
// tells whether the server has closed the connection. Waits are bounded by a safety deadline that
// only a broken build reaches.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace test_support {

class LoopbackSocket {
public:
    static constexpr std::chrono::seconds safety{30};

    // `receive_buffer`: the socket's receive buffer in bytes (0: the system's), set before the
    // connection so that a peer that does not read stops the server's writes early.
    explicit LoopbackSocket(std::uint16_t port, const char* from = "127.0.0.1",
                            int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return;
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    ~LoopbackSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Everything the server sends until it closes the connection (bounded by `limit`).
    std::string read_to_close(std::chrono::milliseconds limit = safety) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (wait_readable(deadline)) {
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // What the server sends up to and including `marker` (read byte by byte, so that nothing
    // after it is taken); what came when the connection closed or `limit` passed first.
    std::string read_until(std::string_view marker, std::chrono::milliseconds limit = safety) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!out.ends_with(marker) && wait_readable(deadline)) {
            char c = 0;
            const ssize_t n = ::recv(fd_, &c, 1, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out += c;
        }
        return out;
    }

    // Everything the server sends until it closes the connection, taken at `bytes_per_second`
    // counted from this call, as a peer on a slow link takes it: a reader held up (a loaded
    // machine) takes what it is owed as soon as it runs again. Bounded by `limit`, and ends
    // early once `stop` (when given) holds.
    std::string read_at_rate(double bytes_per_second, std::chrono::milliseconds limit = safety,
                             const std::function<bool()>& stop = {}) {
        using Clock = std::chrono::steady_clock;
        std::string out;
        const auto start = Clock::now();
        const auto deadline = start + limit;
        const auto owed = [&] {
            const std::chrono::duration<double> elapsed = Clock::now() - start;
            return bytes_per_second * elapsed.count() - static_cast<double>(out.size());
        };
        constexpr double step = 1024; // the least a read waits for
        char buf[4096];
        while (Clock::now() < deadline && !(stop && stop())) {
            if (const double due = owed(); due < step) {
                std::this_thread::sleep_for(
                    std::chrono::duration<double>((step - due) / bytes_per_second));
                continue;
            }
            // A short wait, so that `stop` is asked again while nothing comes.
            if (!wait_readable(std::min(deadline, Clock::now() + std::chrono::milliseconds(100))))
                continue;
            const auto want = static_cast<std::size_t>(std::min(owed(), double(sizeof(buf))));
            const ssize_t n = ::recv(fd_, buf, want, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Waits until the server closes the connection (what it sends meanwhile is dropped); false
    // when it is still open at `limit`.
    bool closed_within(std::chrono::milliseconds limit = safety) {
        read_to_close(limit);
        return closed_;
    }

    // Still open at this moment: nothing says the server closed it.
    bool open_now() {
        if (closed_ || !connected_) return false;
        char c = 0;
        const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        return true; // something to read, not closed
    }

private:
    bool wait_readable(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            return r > 0;
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

} // namespace test_support
