/*
 * Builds lists of output rows by hand and compares what loop detection, list normalisation and
 * labelling make of them with exact expected values. The loop cases run from one table, each a
 * small list with either the full warning text or no result. The normalisation checks share one
 * code counter across three calls, so their order decides which generated code is expected where.
 * Nothing here opens a socket or starts a thread.
 */
#include "proxy/row_checks.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace proxy_row_checks_test {

namespace {

using proxy::ProxyKind;
using proxy::ProxyOutputConfig;

// Fields not set here keep the defaults of ProxyOutputConfig. Comparing a result with a whole row
// therefore also checks that its remaining fields, such as the pair code, are still at their
// defaults.
ProxyOutputConfig row(ProxyKind kind, std::string host, std::uint16_t port, bool enabled = true) {
    ProxyOutputConfig r;
    r.kind = kind;
    r.host = std::move(host);
    r.port = port;
    r.enabled = enabled;
    return r;
}

TEST(OutputLoop, ClientDiallingOwnServerIsFound) {
    using enum ProxyKind;
    // The warning is compared as complete text, so any change of wording shows up here. The cases
    // that share this client address and port reuse it; the others spell out their own kind, host
    // and port.
    const std::string udp_loop = "UDP Client 127.0.0.1:14550 dials our own UDP Server on port "
                                 "14550 — this loops the proxy into itself";
    struct Case {
        const char* name;
        std::vector<ProxyOutputConfig> rows;
        std::optional<std::string> want;
    };
    // The cases without a warning mostly differ from a real loop in one respect: port, transport,
    // bind address or the enabled flag. Host matching ignores case and surrounding blanks, yet the
    // message quotes the host as entered, which is why the LOCALHOST text keeps its blanks.
    const Case cases[] = {
        {"client to 127.0.0.1, server with an empty host",
         {row(UdpClient, "127.0.0.1", 14550), row(UdpServer, "", 14550)},
         udp_loop},
        {"server listed first",
         {row(UdpServer, "  ", 14550), row(UdpClient, "127.0.0.1", 14550)},
         udp_loop},
        {"client disabled",
         {row(UdpClient, "127.0.0.1", 14550, false), row(UdpServer, "", 14550)},
         std::nullopt},
        {"server disabled",
         {row(UdpClient, "127.0.0.1", 14550), row(UdpServer, "", 14550, false)},
         std::nullopt},
        {"different ports",
         {row(UdpClient, "127.0.0.1", 14550), row(UdpServer, "", 14551)},
         std::nullopt},
        {"server bound to a LAN address",
         {row(UdpClient, "127.0.0.1", 14550), row(UdpServer, "192.168.1.5", 14550)},
         std::nullopt},
        {"LOCALHOST in capitals is loopback",
         {row(UdpClient, " LOCALHOST ", 14550), row(UdpServer, "", 14550)},
         "UDP Client  LOCALHOST :14550 dials our own UDP Server on port 14550 — this loops the "
         "proxy into itself"},
        {"localhost.localdomain is not a loopback name",
         {row(UdpClient, "localhost.localdomain", 14550), row(UdpServer, "", 14550)},
         std::nullopt},
        {"127.1.2.3 is loopback",
         {row(UdpClient, "127.1.2.3", 14550), row(UdpServer, "127.0.0.1", 14550)},
         "UDP Client 127.1.2.3:14550 dials our own UDP Server on port 14550 — this loops the "
         "proxy into itself"},
        {"TCP client to ::1 against a TCP server on ::1",
         {row(TcpClient, "::1", 5760), row(TcpServer, "::1", 5760)},
         "TCP Client ::1:5760 dials our own TCP Server on port 5760 — this loops the proxy into "
         "itself"},
        {"UDP client against a TCP server",
         {row(UdpClient, "127.0.0.1", 5760), row(TcpServer, "", 5760)},
         std::nullopt},
        {"CAT-062 client against its server",
         {row(Cat062Client, "127.0.0.1", 1180), row(Cat062Server, "0.0.0.0", 1180)},
         "CAT-062 Client 127.0.0.1:1180 dials our own CAT-062 Server on port 1180 — this loops "
         "the proxy into itself"},
        // A server bound to every interface also receives what is sent to loopback.
        {"server on 0.0.0.0",
         {row(UdpClient, "127.0.0.1", 14555), row(UdpServer, "0.0.0.0", 14555)},
         "UDP Client 127.0.0.1:14555 dials our own UDP Server on port 14555 — this loops the proxy "
         "into itself"},
        {"server on ::",
         {row(UdpClient, "127.0.0.1", 14555), row(UdpServer, " :: ", 14555)},
         "UDP Client 127.0.0.1:14555 dials our own UDP Server on port 14555 — this loops the proxy "
         "into itself"},
        {"server on [::]",
         {row(TcpClient, "localhost", 5760), row(TcpServer, "[::]", 5760)},
         "TCP Client localhost:5760 dials our own TCP Server on port 5760 — this loops the proxy "
         "into itself"},
        {"a client to a LAN address never loops",
         {row(UdpClient, "192.168.1.5", 14550), row(UdpServer, "0.0.0.0", 14550)},
         std::nullopt},
        {"a lone client row", {row(UdpClient, "127.0.0.1", 14550)}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The trace adds the case name to a failure, and EXPECT lets the remaining cases run after
        // one fails.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proxy::detect_output_loop(c.rows), c.want);
    }
}

TEST(NormalizeOutputs, KeepsOneWebAndOneShareRowWithCodes) {
    using enum ProxyKind;
    // The counter is captured by reference and runs on through all three calls. CODE2 in the
    // second call therefore also shows that the first call drew exactly one code.
    int codes = 0;
    const auto next_code = [&] { return "CODE" + std::to_string(++codes); };

    std::vector<ProxyOutputConfig> empty;
    // An empty list gains both rows, each disabled, and the share row gets a fresh code at once.
    proxy::normalize_outputs(empty, next_code);
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0], row(SkarnVeldeWeb, "127.0.0.1", 8580, false));
    EXPECT_EQ(empty[1].kind, P2pRemote);
    EXPECT_FALSE(empty[1].enabled);
    EXPECT_EQ(empty[1].pair_code, "CODE1");

    ProxyOutputConfig coded = row(P2pRemote, "", 0);
    coded.pair_code = "KEEPME";
    // Of these seven rows, those at index 0, 1, 2 and 6 survive in their order. The first row of a
    // repeated kind wins even when a later one has more to offer: KEEPME at index 4 is dropped in
    // favour of the share row at index 2, which had no code.
    std::vector<ProxyOutputConfig> repeated = {row(UdpClient, "127.0.0.1", 14550),
                                               row(SkarnVeldeWeb, "0.0.0.0", 8000),
                                               row(P2pRemote, "", 0),
                                               row(SkarnVeldeWeb, "127.0.0.1", 8580),
                                               coded,
                                               row(P2pRemote, "", 1),
                                               row(TcpServer, "", 5760)};
    proxy::normalize_outputs(repeated, next_code);
    ASSERT_EQ(repeated.size(), 4u);
    EXPECT_EQ(repeated[0], row(UdpClient, "127.0.0.1", 14550));
    EXPECT_EQ(repeated[1], row(SkarnVeldeWeb, "0.0.0.0", 8000));
    EXPECT_EQ(repeated[2].kind, P2pRemote);
    EXPECT_EQ(repeated[2].pair_code, "CODE2"); // the first share row, without a code before
    EXPECT_EQ(repeated[3], row(TcpServer, "", 5760));

    // With one row of each kind already there, nothing is added and the existing code is not
    // replaced. The list above took a copy of the coded row, so this one still holds KEEPME.
    std::vector<ProxyOutputConfig> with_code = {coded, row(SkarnVeldeWeb, "127.0.0.1", 8580)};
    proxy::normalize_outputs(with_code, next_code);
    ASSERT_EQ(with_code.size(), 2u);
    EXPECT_EQ(with_code[0].pair_code, "KEEPME");
}

// A serial row is labelled by device and baud rate; its host and port are filled in to show that
// they do not leak into the label.
TEST(RowLabel, HostAndPortOrSerialPortAndBaud) {
    EXPECT_EQ(proxy::row_label(row(ProxyKind::UdpClient, "127.0.0.1", 14550)), "127.0.0.1:14550");
    ProxyOutputConfig crsf = row(ProxyKind::CrsfSerial, "ignored", 1);
    crsf.serial_port = "/dev/ttyUSB0";
    crsf.baud = 420000;
    EXPECT_EQ(proxy::row_label(crsf), "/dev/ttyUSB0@420000");
}

} // namespace

} // namespace proxy_row_checks_test
