/*
 * Runs the TCP and UDP transports and the lower socket helpers against real loopback sockets, so
 * the expected statuses and error texts are those the system itself produces. Small helpers bind a
 * raw socket to a port the system picks, and a test then points a transport at that peer, or the
 * peer at the transport, and compares bytes, statuses and messages. Transport reads that expect
 * data go through a retry loop, because one read may time out on a loaded machine; raw peers are
 * read through poll with a long limit. Captured warnings are shared state, so they are emptied
 * before the step whose warnings are counted.
 */
#include "eventually.hpp"
#include "link/net_address.hpp"
#include "link/socket.hpp"
#include "link/tcp.hpp"
#include "link/udp.hpp"
#include "log_capture.hpp"
#include "util/log.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace link_network_test {

namespace {

using namespace std::chrono_literals;
using transport::IoResult;
using transport::IoStatus;
using transport::UniqueFd;
using Bytes = std::vector<std::uint8_t>;

// --- loopback peers ----------------------------------------------------------------------------

UniqueFd loopback_socket(int type) {
    UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(fd.valid());
    // The zeroed address leaves the port at 0, so bind gets a free port from the system and tests
    // running side by side do not collide. The number is read back with port_of. A stream socket
    // is bound here but not listening, which the refusal tests rely on.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

// Asks the system for the bound port, since the sockets here are bound to port 0. The cast reads
// the address as IPv4, so the descriptor must belong to an AF_INET socket; ntohs turns the port
// from network order into the plain number.
int port_of(int fd) {
    auto local = transport::local_address(fd);
    EXPECT_TRUE(local);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&local->storage)->sin_port);
}

std::string loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// An empty vector is valid and sends a zero-length datagram, for which sendto returns 0. The
// ASSERT leaves only this helper when a send fails: the failure is recorded, and the calling test
// goes on to its next line.
void send_to(int fd, const Bytes& bytes, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(bytes.size()));
}

// One datagram (or stream chunk) within a generous limit; empty when nothing came.
Bytes receive(int fd, int limit_ms = 120000) {
    // A time-out (0) and a poll error (-1) both end in the empty result. An end of stream or a
    // zero-length datagram gives the same, as recv then returns 0, so callers cannot tell these
    // cases apart.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, limit_ms) != 1) return {};
    // An IPv4 UDP datagram carries at most 65507 bytes, so with 70000 none is cut by this buffer.
    Bytes buffer(70000);
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

// Reads until data arrives (the transport's own time-outs pace the loop: 120 s at least).
IoResult read_data(transport::Reader& reader, std::span<std::uint8_t> buffer) {
    for (int i = 0; i < 1200; ++i) {
        IoResult r = reader.read(buffer);
        // Only a time-out goes round again. An end of link or an error is returned at once, so a
        // test expecting Eof can use this helper too.
        if (r.status != IoStatus::TimedOut) return r;
    }
    return IoResult::timed_out();
}

// Waits for `done`; the deadline only guards against a broken build.
using test_support::eventually;

// Warning records of the "skarnvelde::transport" logger.
struct WarnCapture {
    // Tests call this twice: once to throw away what was logged before, and once to look at the
    // warnings their own step caused.
    std::vector<std::string> take() {
        return test_support::log_target("skarnvelde::transport").take(spdlog::level::warn);
    }
};
// The returned object has no state of its own. Every call reaches the same log target, so a fresh
// capture also sees warnings logged before it was made.
WarnCapture capture_log() {
    return {};
}

// --- addresses ---------------------------------------------------------------------------------

TEST(SocketAddress, ResolvesLiteralsAndNames) {
    const auto v4 = transport::resolve("127.0.0.1:5760", SOCK_STREAM);
    ASSERT_TRUE(v4) << v4.error();
    EXPECT_EQ(v4->front().to_text(), "127.0.0.1:5760");
    const auto v6 = transport::resolve("[::1]:14550", SOCK_DGRAM);
    ASSERT_TRUE(v6) << v6.error();
    EXPECT_EQ(v6->front().to_text(), "[::1]:14550");
    const auto named = transport::resolve("localhost:80", SOCK_STREAM); // from the hosts file
    ASSERT_TRUE(named) << named.error();

    // Each entry breaks one rule of the host:port form: no port, an empty port, one past the
    // largest port 65535, a port that is no number, a bracketed IPv6 address without a port, and
    // one without the colon after the bracket.
    for (const char* bad :
         {"localhost", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x", "[::1]", "[::1]14550"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(transport::resolve(bad, SOCK_STREAM));
    }
}

// --- TCP ---------------------------------------------------------------------------------------

struct TcpPair {
    // Initialised before the constructor body runs, which needs the listener's port for the
    // connect.
    UniqueFd listener = loopback_socket(SOCK_STREAM);
    std::unique_ptr<transport::TcpTransport> link;
    UniqueFd peer;

    // One thread can play both ends: once listen has run, the system completes the handshake by
    // itself, so connect returns before accept4 is called. A constructor cannot use the ASSERT
    // macros, so a failed connect leaves link null and each test checks it first.
    explicit TcpPair(std::string_view host = "127.0.0.1") {
        EXPECT_EQ(::listen(listener.get(), 1), 0);
        auto connected = transport::TcpTransport::connect(std::string(host) + ":" +
                                                          std::to_string(port_of(listener.get())));
        EXPECT_TRUE(connected) << (connected ? "" : connected.error());
        if (connected) link = std::move(*connected);
        peer = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_TRUE(peer.valid());
    }
};

TEST(TcpTransport, QuietSocketTimesOutAndClosedPeerEndsTheLink) {
    TcpPair pair;
    ASSERT_TRUE(pair.link);
    Bytes buffer(64);
    const auto started = std::chrono::steady_clock::now();
    // A plain read instead of read_data, which would retry the very time-out that is tested here.
    EXPECT_EQ(pair.link->read(buffer).status, IoStatus::TimedOut);
    // The lower bound shows that the read waited and did not return at once, which would make a
    // caller's read loop spin. There is no upper bound, since a loaded machine may stretch the
    // wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms);

    const Bytes hello{1, 2, 3};
    ASSERT_EQ(::send(pair.peer.get(), hello.data(), hello.size(), 0), 3);
    const IoResult got = read_data(*pair.link, buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(got.count)), hello);

    // Closing the peer ends the stream in order. The reader must report that as Eof and not as one
    // more idle read, or its caller would wait for ever on a dead link.
    pair.peer.reset();
    EXPECT_EQ(read_data(*pair.link, buffer).status, IoStatus::Eof);
}

TEST(TcpTransport, WriterSendsWholeFramesOnItsOwnHandle) {
    TcpPair pair("localhost"); // a host name is resolved
    ASSERT_TRUE(pair.link);
    auto writer = pair.link->make_writer(std::make_shared<transport::DropCounter>(0));
    ASSERT_TRUE(writer) << writer.error();
    const Bytes frame(300, 0x5A);
    EXPECT_TRUE((*writer)->write(frame).ok());
    EXPECT_TRUE((*writer)->flush().ok());
    Bytes got;
    // TCP keeps no message boundaries, so the 300 bytes may arrive in several pieces. The
    // assertion on an empty chunk is what ends the loop if the data stops short; without it a
    // missing byte would keep it turning.
    while (got.size() < frame.size()) {
        const Bytes chunk = receive(pair.peer.get());
        ASSERT_FALSE(chunk.empty());
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(got, frame);

    // Closing the reading side shuts the socket down, so the writer fails instead of hanging.
    pair.link.reset();
    EXPECT_FALSE((*writer)->write(frame).ok());
}

TEST(TcpTransport, ConnectFailures) {
    int closed_port = 0;
    {
        // The probe stays open until the connect has been answered. Holding the port keeps other
        // programs from taking it and listening there, which would turn the refusal into a
        // success.
        UniqueFd probe = loopback_socket(SOCK_STREAM);
        closed_port = port_of(probe.get()); // bound but not listening: refused
        auto refused = transport::TcpTransport::connect(loopback(closed_port));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Connection refused");
    }
    EXPECT_FALSE(transport::TcpTransport::connect("localhost"));       // no port
    EXPECT_FALSE(transport::TcpTransport::connect("127.0.0.1:99999")); // bad port
}

// --- UDP server --------------------------------------------------------------------------------

TEST(UdpInTransport, RepliesGoToTheLastSender) {
    // Port 0 lets the system choose; the real number is read from the server's descriptor before
    // any peer sends to it.
    auto server = transport::UdpInTransport::bind("127.0.0.1:0");
    ASSERT_TRUE(server) << server.error();
    const int port = port_of((*server)->fd());
    auto writer = (*server)->make_writer(std::make_shared<transport::DropCounter>(0));
    ASSERT_TRUE(writer) << writer.error();

    // Nobody has spoken: frames vanish without an error.
    EXPECT_TRUE((*writer)->write(Bytes{9, 9}).ok());
    EXPECT_TRUE((*writer)->flush().ok());

    UniqueFd a = loopback_socket(SOCK_DGRAM);
    UniqueFd b = loopback_socket(SOCK_DGRAM);
    Bytes buffer(256);
    // The server has to read this datagram before the writer flushes, so that a is the last sender
    // by then. The frame flushed earlier had no such address to go to.
    send_to(a.get(), Bytes{1}, port);
    ASSERT_TRUE(read_data(**server, buffer).ok());
    EXPECT_TRUE((*writer)->write(Bytes{2, 2}).ok());
    EXPECT_TRUE((*writer)->write(Bytes{3}).ok());
    EXPECT_TRUE((*writer)->flush().ok());
    EXPECT_EQ(receive(a.get()), (Bytes{2, 2, 3})); // one datagram, without the dropped bytes

    // Throws away what was logged so far, including anything from the first sender, so the one
    // warning counted below belongs to the change from a to b.
    capture_log().take();
    send_to(b.get(), Bytes{4}, port);
    ASSERT_TRUE(read_data(**server, buffer).ok());
    EXPECT_TRUE((*writer)->write(Bytes{5}).ok());
    EXPECT_TRUE((*writer)->flush().ok());
    EXPECT_EQ(receive(b.get()), Bytes{5});
    const auto warnings = capture_log().take();
    ASSERT_EQ(warnings.size(), 1u);
    // The text names the new address first and the old one second. Both ports are the senders'
    // own, read back from their sockets.
    EXPECT_EQ(warnings[0], fmt::format("UDP server: replies now go to 127.0.0.1:{} (was "
                                       "127.0.0.1:{})",
                                       port_of(b.get()), port_of(a.get())));
    // Nothing is expected here, so the wait is short: the usual limit would cost its full two
    // minutes on every good run. A stray reply arriving later than 50 ms would go unseen, but a
    // slow machine cannot make this check fail.
    EXPECT_TRUE(receive(a.get(), 50).empty());
}

TEST(UdpInTransport, HandsOutADatagramInPieces) {
    auto server = transport::UdpInTransport::bind("127.0.0.1:0");
    ASSERT_TRUE(server) << server.error();
    const int port = port_of((*server)->fd());
    UniqueFd peer = loopback_socket(SOCK_DGRAM);
    // The bytes count up and wrap at 256, so the three pieces differ: 0 to 99, 100 to 199, then
    // 200 to 255 followed by 0 to 43. A piece handed out twice or in the wrong order would show in
    // the comparison.
    Bytes big(300);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i);
    send_to(peer.get(), big, port);
    // Sent before the first read, so a second datagram is already waiting while the rest of the
    // first is handed out.
    send_to(peer.get(), Bytes{7, 7, 7, 7, 7}, port);

    Bytes buffer(100);
    Bytes joined;
    for (int piece = 0; piece < 3; ++piece) {
        const IoResult r = read_data(**server, buffer);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.count, 100u);
        joined.insert(joined.end(), buffer.begin(), buffer.end());
    }
    EXPECT_EQ(joined, big);
    // The third piece ended exactly at byte 300, so this read starts on the second datagram. Its
    // count of 5 shows that the two were neither merged nor mixed.
    const IoResult next = read_data(**server, buffer);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.count, 5u);
}

TEST(UdpInTransport, LargeDatagramsAreNotCut) {
    auto server = transport::UdpInTransport::bind("127.0.0.1:0");
    ASSERT_TRUE(server) << server.error();
    UniqueFd peer = loopback_socket(SOCK_DGRAM);
    // The system discards whatever part of a datagram does not fit the buffer it is received into,
    // and a plain receive does not report it. A count below 4000 would reveal such a cut; the
    // caller's 8192 bytes leave room, so that buffer is not the limit.
    const Bytes packed(4000, 0xFE); // several frames packed into one datagram
    send_to(peer.get(), packed, port_of((*server)->fd()));
    Bytes buffer(8192);
    const IoResult r = read_data(**server, buffer);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.count, packed.size());
}

TEST(UdpInTransport, EmptyDatagramIsNoEndOfLinkAndQuietIsIdle) {
    auto server = transport::UdpInTransport::bind("127.0.0.1:0");
    ASSERT_TRUE(server) << server.error();
    Bytes buffer(16);
    EXPECT_EQ((*server)->read(buffer).status, IoStatus::TimedOut);
    UniqueFd peer = loopback_socket(SOCK_DGRAM);
    // A receive returns 0 for an empty datagram, the same value that ends a TCP stream. The
    // transport must not take it for the end of the link. Whether it skips the datagram or reports
    // an idle read, read_data goes on to the one-byte datagram behind it.
    send_to(peer.get(), Bytes{}, port_of((*server)->fd()));
    send_to(peer.get(), Bytes{1}, port_of((*server)->fd()));
    const IoResult r = read_data(**server, buffer);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.count, 1u);
}

TEST(UdpInTransport, BindFailures) {
    UniqueFd taken = loopback_socket(SOCK_DGRAM);
    // The raw socket is still open and holds the port, so the bind is refused with the system's
    // own text.
    auto in_use = transport::UdpInTransport::bind(loopback(port_of(taken.get())));
    ASSERT_FALSE(in_use);
    EXPECT_EQ(in_use.error(), "Address already in use");
    EXPECT_FALSE(transport::UdpInTransport::bind("127.0.0.1"));
}

// --- UDP client --------------------------------------------------------------------------------

TEST(UdpOutTransport, EachFlushIsOneDatagramAndRepliesAreRead) {
    UniqueFd peer = loopback_socket(SOCK_DGRAM);
    // Connecting takes two steps: the local socket is made first and then moved into connect,
    // which ties it to the peer's address. After the move it belongs to the client.
    auto socket = transport::UdpOutTransport::bind_ephemeral();
    ASSERT_TRUE(socket) << socket.error();
    auto client =
        transport::UdpOutTransport::connect(std::move(*socket), loopback(port_of(peer.get())));
    ASSERT_TRUE(client) << client.error();
    auto writer = (*client)->make_writer(std::make_shared<transport::DropCounter>(0));
    ASSERT_TRUE(writer) << writer.error();

    // The flush, not the write, sets the datagram boundary: {1, 2} and {3} must reach the peer as
    // two receives and not as one of three bytes.
    EXPECT_TRUE((*writer)->write(Bytes{1, 2}).ok());
    EXPECT_TRUE((*writer)->flush().ok());
    EXPECT_TRUE((*writer)->write(Bytes{3}).ok());
    EXPECT_TRUE((*writer)->flush().ok());
    EXPECT_EQ(receive(peer.get()), (Bytes{1, 2}));
    EXPECT_EQ(receive(peer.get()), (Bytes{3}));

    // The client's local port was picked by the system, so it is looked up here. A connected UDP
    // socket takes in only datagrams from its peer's address, which is the address this one comes
    // from.
    send_to(peer.get(), Bytes{8, 8, 8}, port_of((*client)->fd()));
    // Smaller than the reply on purpose: the 3 bytes come as 2 and then 1, so the rest of a
    // datagram is kept for the next read on the client side as well.
    Bytes buffer(2);
    IoResult r = read_data(**client, buffer);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.count, 2u);
    r = read_data(**client, buffer);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.count, 1u);
}

// Waits until the system holds an error for the socket (an ICMP message about an earlier
// datagram); false when none came within the limit.
bool error_pending(int fd) {
    // POLLERR is reported even though only POLLIN was asked for. Polling does not clear the error,
    // so it is still there for the read or send that follows.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 120000) == 1 && (p.revents & POLLERR) != 0;
}

// When the vehicle (or a radio bridge) restarts, the first datagram sent while nobody listens
// comes back as an ICMP port-unreachable, which the system reports on the next call as
// "Connection refused". The link stays open through it and carries frames again, both ways, once
// a peer listens on the port again.
TEST(UdpOutTransport, RefusedDatagramsPassUntilThePeerIsBack) {
    UniqueFd peer = loopback_socket(SOCK_DGRAM);
    const int port = port_of(peer.get());
    auto socket = transport::UdpOutTransport::bind_ephemeral();
    ASSERT_TRUE(socket) << socket.error();
    auto client = transport::UdpOutTransport::connect(std::move(*socket), loopback(port));
    ASSERT_TRUE(client) << client.error();
    auto writer = (*client)->make_writer(std::make_shared<transport::DropCounter>(0));
    ASSERT_TRUE(writer) << writer.error();
    // The writer sends, but the error is awaited on the client's descriptor, so this works only
    // because both use the same underlying socket.
    const int fd = (*client)->fd();
    Bytes buffer(16);

    peer.reset(); // the vehicle is gone
    // Several rounds show that the link recovers every time and does not merely survive its first
    // refusal.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The refusal read by the reading side: an idle read.
        ASSERT_TRUE((*writer)->write(Bytes{0xFD, 1, 2}).ok());
        IoResult sent = (*writer)->flush();
        EXPECT_TRUE(sent.ok()) << transport::describe(sent);
        // The ICMP answer arrives on its own schedule. Without this wait the read below could
        // simply find nothing and report TimedOut without ever having met the refusal.
        ASSERT_TRUE(error_pending(fd)) << "the system reported no refusal";
        IoResult r = (*client)->read(buffer);
        EXPECT_EQ(r.status, IoStatus::TimedOut) << transport::describe(r);

        // The refusal met by the next send: that datagram is dropped, never an error.
        ASSERT_TRUE((*writer)->write(Bytes{0xFD, 3}).ok());
        sent = (*writer)->flush();
        EXPECT_TRUE(sent.ok()) << transport::describe(sent);
        ASSERT_TRUE(error_pending(fd)) << "the system reported no refusal";
        // This flush meets the refusal caused by {0xFD, 3}. A send that fails this way clears the
        // pending error, and the writer still has to report success, or a restart of the peer
        // would end the link.
        ASSERT_TRUE((*writer)->write(Bytes{0xFD, 4}).ok());
        sent = (*writer)->flush();
        EXPECT_TRUE(sent.ok()) << transport::describe(sent);
        // An idle read is expected in either case: with no error left, or with a refusal raised by
        // the datagram just sent.
        r = (*client)->read(buffer);
        EXPECT_EQ(r.status, IoStatus::TimedOut) << transport::describe(r);
    }
    // Nothing is left pending once the refusals were read.
    IoResult idle = (*client)->read(buffer);
    EXPECT_EQ(idle.status, IoStatus::TimedOut) << transport::describe(idle);

    // The vehicle is back on the same port.
    UniqueFd back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // loopback_socket cannot be used for this, because it takes a new port each time. The client
    // stays connected to the old number, so the returning peer must bind exactly that one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::bind(back.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    ASSERT_TRUE((*writer)->write(Bytes{0xFD, 9}).ok());
    ASSERT_TRUE((*writer)->flush().ok());
    // The first datagram the new peer sees is the fresh one. None of the frames sent while nobody
    // listened was kept and delivered late.
    EXPECT_EQ(receive(back.get()), (Bytes{0xFD, 9}));
    // The client kept its socket, and with it its local port, through all refusals, so the
    // descriptor taken at the start still gives the right address.
    send_to(back.get(), Bytes{7, 7, 7}, port_of(fd));
    const IoResult r = read_data(**client, buffer);
    ASSERT_TRUE(r.ok()) << transport::describe(r);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(r.count)), (Bytes{7, 7, 7}));
}

TEST(UdpOutTransport, ConnectFailureNamesTheReason) {
    auto socket = transport::UdpOutTransport::bind_ephemeral();
    ASSERT_TRUE(socket) << socket.error();
    auto client = transport::UdpOutTransport::connect(std::move(*socket), "127.0.0.1:notaport");
    ASSERT_FALSE(client);
    // The message quotes only the port part, not the whole address.
    EXPECT_EQ(client.error(), "invalid port value: notaport");
}

// --- socket steps ------------------------------------------------------------------------------

// A loopback listener whose accept queue is full: it takes no further connection, so a connect
// to it stays in progress (its SYNs are dropped) until the caller gives up.
struct FullListener {
    UniqueFd listener = loopback_socket(SOCK_STREAM);
    // Connected in the constructor and never accepted, so its connection stays in the queue and
    // takes up the only place.
    UniqueFd queued{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    transport::SocketAddress address;

    FullListener() {
        // Linux refuses a connection only once the number waiting exceeds the backlog. With 0 the
        // first still fits, as 0 is not above 0; with one waiting, 1 is above 0 and the queue is
        // full.
        EXPECT_EQ(::listen(listener.get(), 0), 0); // a queue of one connection
        auto local = transport::local_address(listener.get());
        EXPECT_TRUE(local);
        address = *local;
        EXPECT_EQ(::connect(queued.get(), address.get(), address.length), 0);
        // For a listener the system reports its queue length as the unacknowledged count.
        const bool full = eventually([&] {
            tcp_info info{};
            socklen_t length = sizeof info;
            ::getsockopt(listener.get(), IPPROTO_TCP, TCP_INFO, &info, &length);
            return info.tcpi_unacked >= 1;
        });
        EXPECT_TRUE(full);
    }
};

bool is_nonblocking(int fd) {
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

TEST(Socket, ConnectThatRunsOutOfTimeSaysSoInTheCallersWords) {
    FullListener full;
    struct Case {
        const char* name;
        bool with_stop;
        transport::TimeoutText text;
        std::string error;
    };
    // Stays false throughout. Passing it only makes tcp_connect run with a stop flag to watch,
    // which must give the same time-out text as running without one.
    const std::atomic<bool> never{false};
    for (const Case& c :
         {Case{"one wait, short", false, transport::TimeoutText::Short, "timed out"},
          Case{"one wait, system", false, transport::TimeoutText::System, "Connection timed out"},
          Case{"stop-aware, short", true, transport::TimeoutText::Short, "timed out"}}) {
        SCOPED_TRACE(c.name);
        // The full listener never answers, so a limit of 20 ms is enough to reach the time-out.
        // Only the wording depends on the TimeoutText passed in, not the way the attempt ends.
        auto fd = transport::tcp_connect(full.address, 20ms, c.with_stop ? &never : nullptr,
                                         transport::SocketMode::Blocking, c.text);
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error(), c.error);
    }
}

TEST(Socket, ConnectEndsOnTheStopFlag) {
    FullListener full;
    std::atomic<bool> stop{false};
    // The flag may be set before tcp_connect starts or while it waits; both orders must end with
    // the same error, so the test needs no timing.
    std::thread stopper([&] { stop = true; });
    // Only the stop can end this attempt: the time-out is beyond any run's length.
    auto fd = transport::tcp_connect(full.address, 1h, &stop, transport::SocketMode::Blocking,
                                     transport::TimeoutText::Short);
    // Joined before the first assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    stopper.join();
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error(), "stopped");
}

TEST(Socket, SocketsComeInTheModeAsked) {
    UniqueFd listener = loopback_socket(SOCK_STREAM);
    // Nothing is accepted in this test. The system completes the handshakes and leaves the
    // connections in the queue, which has room for both passes of the loop.
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    const auto server = *transport::local_address(listener.get());
    for (const auto mode : {transport::SocketMode::Blocking, transport::SocketMode::NonBlocking}) {
        const bool nonblocking = mode == transport::SocketMode::NonBlocking;
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        auto stream =
            transport::tcp_connect(server, 120s, nullptr, mode, transport::TimeoutText::System);
        ASSERT_TRUE(stream) << stream.error();
        EXPECT_EQ(is_nonblocking(stream->get()), nonblocking);
        auto datagram = transport::udp_socket(transport::any_address(AF_INET), mode);
        ASSERT_TRUE(datagram) << datagram.error();
        EXPECT_EQ(is_nonblocking(datagram->get()), nonblocking);
    }
    // The proxy's rows read with a receive time-out, so their UDP sockets block.
    auto bound = transport::udp_bind(transport::any_address(AF_INET));
    ASSERT_TRUE(bound);
    EXPECT_FALSE(is_nonblocking(bound->get()));
    // The address belongs to a TCP listener, which does no harm: connecting a UDP socket only
    // stores the peer and sends nothing.
    auto connected = transport::udp_connect(server);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_FALSE(is_nonblocking(connected->get()));
    EXPECT_EQ(transport::local_address(connected->get())->family(), AF_INET);
}

TEST(Socket, ConnectFailureIsTheSystemsReason) {
    UniqueFd probe = loopback_socket(SOCK_STREAM); // bound but not listening: refused
    const auto address = *transport::local_address(probe.get());
    std::atomic<bool> stop{false};
    // Runs the same refusal without and with a stop flag, as both ways of waiting must pass on the
    // system's text. The casts give the two list entries one common type; a bare nullptr and a
    // pointer would not form a list together.
    for (const std::atomic<bool>* flag : {static_cast<const std::atomic<bool>*>(nullptr),
                                          static_cast<const std::atomic<bool>*>(&stop)}) {
        auto fd = transport::tcp_connect(address, 120s, flag, transport::SocketMode::Blocking,
                                         transport::TimeoutText::Short);
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error(), "Connection refused");
    }
}

TEST(Socket, WriteAllFailsWithTimedOutWhenThePeerStopsReading) {
    UniqueFd listener = loopback_socket(SOCK_STREAM);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    auto stream =
        transport::tcp_connect(*transport::local_address(listener.get()), 120s, nullptr,
                               transport::SocketMode::Blocking, transport::TimeoutText::Short);
    ASSERT_TRUE(stream) << stream.error();
    UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(peer.valid());
    // Small buffers make the stream fill up quickly. The system may round the sizes up, so the
    // test does not count on the exact figure.
    const int small = 4096;
    ::setsockopt(stream->get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The 20 ms given here bounds how long a blocked send waits, which keeps the write below from
    // hanging.
    transport::prepare_stream(stream->get(), 20ms);

    // Far more than both buffers hold: the peer never reads, so the send time-out ends it.
    const Bytes bytes(8 << 20, 0x55);
    auto written = transport::write_all(stream->get(), bytes);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "timed out");

    // A closed peer is the system's reason, and no signal ends the program.
    peer.reset();
    // The send buffer is still full right after the peer closes, so early tries may time out again
    // or even succeed. The loop passes over those and stops at the first other error.
    for (int i = 0; i < 1000; ++i) {
        written = transport::write_all(stream->get(), Bytes(1024, 1));
        if (!written && written.error() != "timed out") break;
    }
    ASSERT_FALSE(written);
    // Which text comes depends on timing: the first call after the peer's reset gets the reset
    // itself, a later one finds the stream already broken.
    EXPECT_TRUE(written.error() == "Connection reset by peer" || written.error() == "Broken pipe")
        << written.error();
}

TEST(Socket, WakeStaysSignalledAndEndsAWaitOnASocket) {
    UniqueFd quiet = loopback_socket(SOCK_DGRAM);
    transport::Wake wake;
    ASSERT_GE(wake.fd(), 0);
    // A zero wait only looks at the state, so it is false while nothing has signalled.
    EXPECT_FALSE(wake.wait_for(0ms));

    // Input on the socket, with the wake not signalled.
    UniqueFd sender = loopback_socket(SOCK_DGRAM);
    send_to(sender.get(), Bytes{1, 2, 3}, port_of(quiet.get()));
    EXPECT_EQ(transport::wait_input(quiet.get(), wake), transport::Input::Ready);
    EXPECT_EQ(receive(quiet.get()), (Bytes{1, 2, 3}));

    // A signal from another thread ends a wait on a quiet socket, and stays.
    std::thread signaller([&] { wake.signal(); });
    // The signal may come before or during this wait. Either way the result is Woken, as the
    // socket was emptied by the receive above and has no input to offer.
    EXPECT_EQ(transport::wait_input(quiet.get(), wake), transport::Input::Woken);
    signaller.join();
    // Waiting does not use the signal up. One signal therefore ends every later wait too, however
    // many waits follow.
    EXPECT_EQ(transport::wait_input(quiet.get(), wake), transport::Input::Woken);
    EXPECT_TRUE(wake.wait_for(0ms));
    // Returns at once because the signal is already there; the long limit is not spent.
    EXPECT_TRUE(wake.wait_for(120s));
}

TEST(Socket, HostPortBracketsIPv6Literals) {
    struct Case {
        std::string_view host;
        std::string text;
    };
    // An IPv6 literal needs brackets, since its own colons would run into the port. One that
    // already has them is left alone and not wrapped twice.
    for (const Case& c : {Case{"127.0.0.1", "127.0.0.1:14550"}, Case{"::1", "[::1]:14550"},
                          Case{"[::1]", "[::1]:14550"}, Case{"localhost", "localhost:14550"}}) {
        EXPECT_EQ(transport::host_port(c.host, 14550), c.text);
    }
    auto first = transport::resolve_first("::1", 14550, SOCK_DGRAM, "none");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->to_text(), "[::1]:14550");
    // The host is joined to the port unchanged, and the error quotes the joined text, so a reader
    // sees exactly what was parsed.
    auto bad = transport::resolve_first("[bad", 14550, SOCK_DGRAM, "none");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "resolve: invalid socket address: [bad:14550");
}

} // namespace

} // namespace link_network_test
