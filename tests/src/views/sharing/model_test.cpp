/*
 * Checks the plain functions behind the sharing tab: building, normalizing and sorting output
 * rows, parsing what is typed into port and hex fields, and turning a row with its reported state
 * into a word, a colour and hover texts. Nothing is drawn; each test passes values in and compares
 * what comes back, and the clock times are arguments too. The small builders at the top make rows,
 * status entries, phones and web states, starting from defaults so that a test names just what
 * matters to it. Most status tests are tables in which a case differs from its neighbours by the
 * one input that decides the result.
 */
#include "link/p2p/rendezvous.hpp"
#include "views/sharing/model.hpp"
#include "views/toolkit.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace views_sharing_model_test {

namespace {

namespace vs = views::sharing;
using proxy::ProxyKind;
using proxy::ProxyOutputConfig;
using proxy::ProxyOutputState;
using namespace std::chrono_literals;

// Starts from `new_row`, so every field but port and enabled keeps the default of its kind.
// Enabled defaults to true here, the opposite of `new_row`, because a disabled row reads
// "disabled" whatever its entry says and would hide the other status rules.
ProxyOutputConfig row_of(ProxyKind kind, std::uint16_t port, bool enabled = true) {
    ProxyOutputConfig row = vs::new_row(kind);
    row.port = port;
    row.enabled = enabled;
    return row;
}

// An applied status entry, built field by field.
struct Entry {
    ProxyOutputState s;
    // An entry with `enabled` false reads as "not applied", so the builder starts from true and
    // `not_applied` takes it back.
    Entry() { s.enabled = true; }
    Entry& not_applied() {
        s.enabled = false;
        return *this;
    }
    Entry& connected() {
        s.connected = true;
        return *this;
    }
    Entry& count(std::uint64_t n) {
        s.count = n;
        return *this;
    }
    Entry& received(std::uint64_t n) {
        s.received = n;
        return *this;
    }
    Entry& traffic(std::uint64_t sent, std::uint64_t received, std::uint64_t dropped) {
        s.sent = sent;
        s.received = received;
        s.dropped = dropped;
        return *this;
    }
    Entry& error(std::string text) {
        s.error = std::move(text);
        return *this;
    }
    Entry& detail(std::string text) {
        s.detail = std::move(text);
        return *this;
    }
    // Sets the flag together with the number of refused datagrams, because the word depends on the
    // flag while the hover text quotes the number.
    Entry& no_listener(std::uint64_t refused) {
        s.no_listener = true;
        s.refused = refused;
        return *this;
    }
    // Lets a chain such as `Entry().connected().count(3)` stand wherever a `ProxyOutputState` is
    // expected. The chained calls return references to a temporary that dies at the end of the
    // expression; this conversion returns a copy, so what the caller stores stays valid.
    operator ProxyOutputState() const { return s; }
};

// Pass no `tcp` for a phone that offers no TCP port; such a phone is left out of the address list.
proxy::Beacon phone(std::string address, std::string device, std::optional<std::uint16_t> tcp) {
    proxy::Beacon b;
    b.address = std::move(address);
    b.device = std::move(device);
    b.nmea_tcp = tcp;
    return b;
}

// Either quality value may be absent, and its part of the fix text is then left out: with neither,
// an age of 0 ms gives "fix 0s".
proxy::AgedFix aged(std::optional<float> hdop, std::optional<std::uint8_t> sats,
                    std::chrono::milliseconds age) {
    proxy::AgedFix f;
    f.fix.hdop = hdop;
    f.fix.sats = sats;
    f.age = age;
    return f;
}

// The address is filled in only for a running server, while the viewer count is stored as given in
// both cases.
vs::WebShareStatus web_of(bool running, unsigned viewers) {
    vs::WebShareStatus w;
    if (running) w.http_addr = "127.0.0.1:8580";
    w.http_running = running;
    w.viewers = viewers;
    return w;
}

// ---- Rows ---------------------------------------------------------------------------------------

TEST(SharingRows, NewRowOfEveryKindIsDisabledWithItsDefaults) {
    struct Case {
        ProxyKind kind;
        std::string host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {ProxyKind::UdpClient, "127.0.0.1", 14550},    {ProxyKind::UdpServer, "0.0.0.0", 14555},
        {ProxyKind::TcpClient, "127.0.0.1", 5760},     {ProxyKind::TcpServer, "0.0.0.0", 5760},
        {ProxyKind::Cat062Client, "127.0.0.1", 1170},  {ProxyKind::Cat062Publish, "0.0.0.0", 1170},
        {ProxyKind::Cat062Server, "0.0.0.0", 1180},    {ProxyKind::HomeGps, "0.0.0.0", 11123},
        {ProxyKind::SkarnVeldeWeb, "127.0.0.1", 8580}, {ProxyKind::P2pRemote, "", 0},
        {ProxyKind::CrsfUdp, "127.0.0.1", 14560},      {ProxyKind::CrsfSerial, "", 0},
    };
    // Stops the build when a kind is added without a case here. It compares numbers only, so a
    // kind listed twice in place of another would pass.
    static_assert(std::size(cases) == proxy::proxy_kind_count);
    for (const Case& c : cases) {
        SCOPED_TRACE(proxy::kind_label(c.kind));
        // Every kind is offered both a pair code and a serial port, so the last two checks of the
        // loop show that each is taken by its one kind and dropped by the others.
        const ProxyOutputConfig row = vs::new_row(c.kind, "PAIRCODE23", "/dev/ttyUSB0");
        EXPECT_EQ(row.kind, c.kind);
        EXPECT_EQ(row.host, c.host);
        EXPECT_EQ(row.port, c.port);
        EXPECT_FALSE(row.enabled);
        EXPECT_FALSE(row.bidirectional);
        EXPECT_FALSE(row.ekf_aid);
        EXPECT_FALSE(row.nmea_tcp);
        EXPECT_EQ(row.baud, 115200u);
        EXPECT_EQ(row.rate_hz, 50);
        // Tests whether the optional ids hold a value at all; an id set to 0 would fail here as
        // well.
        EXPECT_FALSE(row.track_id || row.sac || row.sic);
        EXPECT_TRUE(row.name.empty() && row.token.empty());
        EXPECT_EQ(row.pair_code, c.kind == ProxyKind::P2pRemote ? "PAIRCODE23" : "");
        EXPECT_EQ(row.serial_port, c.kind == ProxyKind::CrsfSerial ? "/dev/ttyUSB0" : "");
    }
}

TEST(SharingRows, NormalizeAddsTheDefaultServiceRowsAndFillsPairCodes) {
    // An empty list gains the web row as `new_row` makes it, then a P2P row with a real code.
    std::vector<ProxyOutputConfig> rows;
    vs::normalize_outputs(rows, [] { return p2p::generate_pair_code(); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], vs::new_row(ProxyKind::SkarnVeldeWeb));
    // The generated code cannot be known beforehand, so the expected row is built from the code
    // the row got, and its length of 10 is checked separately.
    EXPECT_EQ(rows[1], vs::new_row(ProxyKind::P2pRemote, rows[1].pair_code));
    EXPECT_EQ(rows[1].pair_code.size(), 10u);

    // Two web rows and three P2P rows: the first of each stays, in place.
    int next = 0;
    // A predictable source of codes that counts its calls. It holds `next` by reference, so the
    // number runs on across both normalize calls below.
    const auto code = [&next] { return "NEW" + std::to_string(next++); };
    ProxyOutputConfig web2 = row_of(ProxyKind::SkarnVeldeWeb, 9000);
    ProxyOutputConfig p2p_empty = vs::new_row(ProxyKind::P2pRemote);
    ProxyOutputConfig p2p_kept = vs::new_row(ProxyKind::P2pRemote, "KEEPME2345");
    // Six rows go in and three come out: the UDP row, the first P2P row and the web row on 8581.
    // Being first counts for more than having a code: the empty P2P row stays and gets "NEW0",
    // although two later ones already carry codes.
    rows = {row_of(ProxyKind::UdpClient, 14550),
            p2p_empty,
            row_of(ProxyKind::SkarnVeldeWeb, 8581),
            web2,
            p2p_kept,
            vs::new_row(ProxyKind::P2pRemote, "LATER23456")};
    vs::normalize_outputs(rows, code);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, ProxyKind::UdpClient);
    EXPECT_EQ(rows[1].kind, ProxyKind::P2pRemote);
    EXPECT_EQ(rows[1].pair_code, "NEW0");
    EXPECT_EQ(rows[2].kind, ProxyKind::SkarnVeldeWeb);
    EXPECT_EQ(rows[2].port, 8581);

    // A kept P2P row with a code keeps it.
    rows = {p2p_kept};
    vs::normalize_outputs(rows, code);
    EXPECT_EQ(rows[0].pair_code, "KEEPME2345");
    EXPECT_EQ(rows[1].kind, ProxyKind::SkarnVeldeWeb);
}

TEST(SharingRows, SortOrdersByKindThenPortAndKeepsTies) {
    std::vector<ProxyOutputConfig> rows = {
        row_of(ProxyKind::TcpServer, 5760),     row_of(ProxyKind::UdpClient, 14551),
        row_of(ProxyKind::SkarnVeldeWeb, 8580), row_of(ProxyKind::UdpClient, 14550),
        row_of(ProxyKind::Cat062Publish, 1170), row_of(ProxyKind::Cat062Server, 1180),
    };
    // The two rows on 14551 have the same kind and port, so the name is the only way to tell
    // whether sorting kept their order. The copy is taken after naming and appended last, which
    // puts it behind the first one in the input.
    rows[1].name = "first 14551";
    ProxyOutputConfig tie = rows[1];
    tie.name = "second 14551";
    rows.push_back(tie);
    vs::sort_rows(rows);
    // Each row is reduced to its sort key, so a failure prints kinds and ports and not whole rows.
    std::vector<std::pair<ProxyKind, std::uint16_t>> got;
    for (const ProxyOutputConfig& r : rows)
        got.emplace_back(r.kind, r.port);
    // Kind decides before port: the CAT-062 server on 1180 comes ahead of the publisher on 1170.
    // Port matters only within a kind, as 14550 before 14551 shows.
    EXPECT_EQ(got, (std::vector<std::pair<ProxyKind, std::uint16_t>>{
                       {ProxyKind::SkarnVeldeWeb, 8580},
                       {ProxyKind::UdpClient, 14550},
                       {ProxyKind::UdpClient, 14551},
                       {ProxyKind::UdpClient, 14551},
                       {ProxyKind::TcpServer, 5760},
                       {ProxyKind::Cat062Server, 1180},
                       {ProxyKind::Cat062Publish, 1170},
                   }));
    EXPECT_EQ(rows[2].name, "first 14551");
    EXPECT_EQ(rows[3].name, "second 14551");
}

TEST(SharingRows, RowTextsAreRebuiltOnlyWhenTheCountDiffers) {
    std::vector<ProxyOutputConfig> rows = {row_of(ProxyKind::Cat062Client, 1170)};
    rows[0].track_id = 0x2a;
    rows[0].sac = 0x0b;
    vs::SharingUiState state;
    vs::sync_row_texts(state, rows);
    EXPECT_EQ(state.port_text, std::vector<std::string>{"1170"});
    // Ids are shown as upper-case hex padded to the width of the field: 0x2a becomes "002A", 0x0b
    // becomes "0B", and an unset id becomes an empty text.
    EXPECT_EQ(state.hex_text[0], (vs::HexTexts{"002A", "0B", ""}));
    // Typed text survives while the rows keep their number.
    state.port_text[0] = "11x";
    vs::sync_row_texts(state, rows);
    EXPECT_EQ(state.port_text[0], "11x");
    // The number of rows is still one, so a sync alone would keep "11x". The reset forces the
    // rebuild, and the text comes back from the row's port, which the typing above never changed.
    state.reset_rows();
    vs::sync_row_texts(state, rows);
    EXPECT_EQ(state.port_text[0], "1170");
}

// ---- Fields -------------------------------------------------------------------------------------

TEST(SharingFields, PortText) {
    // `after` is the port expected once the text is applied to 80, and `changed` is the expected
    // return value, which says whether the port got a new value, not whether the text was valid.
    struct Case {
        std::string text;
        std::uint16_t after;
        bool changed;
    };
    // A leading plus is accepted, but blanks, a minus sign, a lone plus and trailing characters
    // are not. 65535 is the largest port taken; 65536 is refused and not wrapped around to 0. Port
    // 0 itself is accepted, and "80" is valid but changes nothing.
    const Case cases[] = {
        {"+8080", 8080, true}, {"65535", 65535, true}, {"65536", 80, false}, {"-1", 80, false},
        {" 80", 80, false},    {"81 ", 80, false},     {"", 80, false},      {"0", 0, true},
        {"80", 80, false},     {"+", 80, false},       {"1e3", 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        // Set anew for each case, so a refused text must leave exactly 80 behind.
        std::uint16_t port = 80;
        EXPECT_EQ(vs::apply_port_text(c.text, port), c.changed);
        EXPECT_EQ(port, c.after);
    }
}

TEST(SharingFields, HexText) {
    struct Case {
        std::string text;
        bool wide; // 16-bit field
        // Both widths share 16-bit columns in the table; the loop converts them for the 8-bit
        // field.
        std::optional<std::uint16_t> before;
        std::optional<std::uint16_t> after;
        bool changed;
    };
    // Unlike a port, a hex field ignores surrounding blanks, and an empty text clears the value.
    // The size of the number counts, not its length: sixteen digits ending in ffff fit 16 bits,
    // while "100" is 256 and too big for 8 bits, and "10000" is 65536 and too big for 16. A
    // refused text leaves the old value alone.
    const Case cases[] = {
        {" 0a ", false, std::nullopt, 10, true},
        {"100", false, 7, 7, false},
        {"+ff", false, std::nullopt, 255, true},
        {"+", false, 7, 7, false},
        {"G1", false, 7, 7, false},
        {"-1", false, 7, 7, false},
        {"0A", false, 10, 10, false},
        {"", false, 7, std::nullopt, true},
        {"  ", false, std::nullopt, std::nullopt, false},
        {"00001", true, std::nullopt, 1, true},
        {"000000000000ffff", true, std::nullopt, 0xffff, true},
        {"10000", true, 5, 5, false},
        {"", true, 5, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'" + (c.wide ? " 16-bit" : " 8-bit"));
        // The type of the optional passed in tells `apply_hex_text` which range to enforce, so
        // each width needs a variable of its own type.
        if (c.wide) {
            std::optional<std::uint16_t> value = c.before;
            EXPECT_EQ(vs::apply_hex_text(c.text, value), c.changed);
            EXPECT_EQ(value, c.after);
        } else {
            std::optional<std::uint8_t> value;
            if (c.before) value = static_cast<std::uint8_t>(*c.before);
            EXPECT_EQ(vs::apply_hex_text(c.text, value), c.changed);
            // Widened back to 16 bits to compare with the table, with an empty value kept empty
            // and not turned into 0.
            EXPECT_EQ(value ? std::optional<std::uint16_t>(*value) : std::nullopt, c.after);
        }
    }
}

TEST(SharingFields, BindAddressItemsAndPhonePicks) {
    // The second phone announces no TCP port, so it cannot be picked and must not appear in the
    // list below.
    const std::vector<proxy::Beacon> phones = {phone("192.168.1.20", "Pixel", 10110),
                                               phone("192.168.1.30", "UDP only", std::nullopt)};
    ProxyOutputConfig gps = vs::new_row(ProxyKind::HomeGps);
    EXPECT_EQ(vs::host_items(gps, phones),
              (std::vector<vs::HostItem>{{"0.0.0.0", "LAN (0.0.0.0)"},
                                         {"127.0.0.1", "Local (127.0.0.1)"},
                                         {"192.168.1.20", "phone: 192.168.1.20 (Pixel)"}}));

    // Picking the phone: TCP to it on its port, the port field following.
    std::string port_text = "11123";
    // One pick has to change four things together: host, the TCP flag, port and the text of the
    // port field. If the text lagged behind, the field would go on showing 11123 while the row
    // used 10110.
    vs::pick_host(gps, port_text, "192.168.1.20", phones);
    EXPECT_EQ(gps.host, "192.168.1.20");
    EXPECT_TRUE(gps.nmea_tcp);
    EXPECT_EQ(gps.port, 10110);
    EXPECT_EQ(port_text, "10110");

    // The phone gone quiet: the row still shows where it connects.
    EXPECT_EQ(vs::host_items(gps, {}).back(),
              (vs::HostItem{"192.168.1.20", "phone: 192.168.1.20 (no beacon)"}));

    // Back to LAN: listening on UDP again, on the same port.
    vs::pick_host(gps, port_text, "0.0.0.0", phones);
    EXPECT_EQ(gps.host, "0.0.0.0");
    EXPECT_FALSE(gps.nmea_tcp);
    EXPECT_EQ(gps.port, 10110);

    // Other bind kinds never list phones; an empty host reads as LAN; anything else is custom.
    ProxyOutputConfig server = vs::new_row(ProxyKind::UdpServer);
    server.host = "  ";
    EXPECT_EQ(vs::bind_value(server.host), "0.0.0.0");
    EXPECT_EQ(vs::host_items(server, phones).size(), 2u);
    server.host = "10.0.0.5";
    EXPECT_EQ(vs::host_items(server, phones).back(),
              (vs::HostItem{"10.0.0.5", "custom: 10.0.0.5"}));
    vs::pick_host(server, port_text, "127.0.0.1", phones);
    EXPECT_EQ(server.host, "127.0.0.1");
}

TEST(SharingFields, SerialPortsListedEveryThreeSecondsAndUnpluggedPortKept) {
    // The start time is arbitrary, as `ports_due` is given both times and reads their difference.
    const timebase::SteadyTime t0{std::chrono::hours(1)};
    EXPECT_TRUE(vs::ports_due(std::nullopt, t0));
    // The limit is exclusive: at exactly 3 s the list is still fresh, one millisecond later it is
    // due. With no earlier listing it is due at once.
    EXPECT_FALSE(vs::ports_due(t0, t0 + 3s));
    EXPECT_TRUE(vs::ports_due(t0, t0 + 3001ms));
    const std::vector<transport::PortInfo> ports = {{"/dev/ttyUSB0", "CP2102 (/dev/ttyUSB0)"}};
    // A port that is present adds no item of its own. A missing one is appended as "unplugged", so
    // the row can still show its setting, and an empty setting adds nothing.
    EXPECT_EQ(vs::serial_items("/dev/ttyUSB0", ports).size(), 1u);
    EXPECT_EQ(vs::serial_items("/dev/ttyACM3", ports).back(),
              (vs::HostItem{"/dev/ttyACM3", "unplugged: /dev/ttyACM3"}));
    EXPECT_EQ(vs::serial_items("", ports).size(), 1u);
}

// ---- Status -------------------------------------------------------------------------------------

TEST(SharingStatus, WordsByTheFirstRuleThatApplies) {
    // The web row takes its word from one of these states, not from a proxy entry. The table
    // passes a busy server to rows of other kinds too, where it must have no effect.
    const vs::WebShareStatus web_down = web_of(false, 0);
    const vs::WebShareStatus web_idle = web_of(true, 0);
    const vs::WebShareStatus web_busy = web_of(true, 2);
    const ProxyOutputState applied = Entry();
    const ProxyOutputState connected = Entry().connected();
    const ProxyOutputState counting = Entry().connected().count(3);
    const ProxyOutputState failing = Entry().error("bind: address in use");
    struct Case {
        const char* name;
        ProxyOutputConfig row;
        // Empty means the proxy reported nothing for the row; the loop then passes a null pointer.
        std::optional<ProxyOutputState> entry;
        bool running;
        vs::WebShareStatus web;
        std::string_view word;
        theme::Rgba colour;
    };
    // Early cases carry inputs that would satisfy later rules, which pins the order. The disabled
    // row is connected in a running proxy and still reads "disabled"; the web row that is down has
    // a good entry and still reads "error". For the sending and receiving kinds the count
    // separates "ready" at 0 from "sending" or "receiving" above it, while a UDP client with
    // traffic reads "connected".
    const Case cases[] = {
        {"disabled", row_of(ProxyKind::UdpClient, 1, false), connected, true, web_busy, "disabled",
         views::toolkit::dim_grey},
        {"proxy stopped", row_of(ProxyKind::UdpClient, 1), connected, false, web_busy, "stopped",
         views::toolkit::dim_grey},
        {"web idle", row_of(ProxyKind::SkarnVeldeWeb, 1), std::nullopt, true, web_idle, "ready",
         views::toolkit::amber},
        {"web viewers", row_of(ProxyKind::SkarnVeldeWeb, 1), std::nullopt, true, web_busy,
         "serving", views::toolkit::green},
        {"web down", row_of(ProxyKind::SkarnVeldeWeb, 1), applied, true, web_down, "error",
         views::toolkit::red},
        {"no entry", row_of(ProxyKind::UdpClient, 1), std::nullopt, true, web_down, "—",
         views::toolkit::dim_grey},
        {"not applied", row_of(ProxyKind::UdpClient, 1), Entry().not_applied(), true, web_down,
         "not applied", views::toolkit::amber},
        {"sender idle", row_of(ProxyKind::CrsfUdp, 1), connected, true, web_down, "ready",
         views::toolkit::amber},
        {"sender busy", row_of(ProxyKind::Cat062Publish, 1), counting, true, web_down, "sending",
         views::toolkit::green},
        {"receiver busy", row_of(ProxyKind::HomeGps, 1), counting, true, web_down, "receiving",
         views::toolkit::green},
        {"connected", row_of(ProxyKind::UdpClient, 1), counting, true, web_down, "connected",
         views::toolkit::green},
        {"waiting", row_of(ProxyKind::TcpClient, 1), applied, true, web_down, "waiting",
         views::toolkit::amber},
        {"error", row_of(ProxyKind::Cat062Server, 1), failing, true, web_down, "error",
         views::toolkit::red},
        // UDP has no connection: a port where nothing listens is no error, nor is it traffic.
        {"udp peer not listening", row_of(ProxyKind::UdpClient, 1),
         Entry().connected().count(3).no_listener(7), true, web_down, "no listener",
         views::toolkit::dim_grey},
        {"udp sender not heard", row_of(ProxyKind::CrsfUdp, 1),
         Entry().connected().count(50).no_listener(1), true, web_down, "no listener",
         views::toolkit::dim_grey},
        {"a real error stays red", row_of(ProxyKind::UdpClient, 1),
         Entry().no_listener(2).error("connect: Network is unreachable"), true, web_down, "error",
         views::toolkit::red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer refers to the entry inside the case, which outlives the call.
        const auto word = vs::status_word(c.row, c.entry ? &*c.entry : nullptr, c.running, c.web);
        EXPECT_EQ(word, (vs::StatusWord{c.word, c.colour}));
    }
}

TEST(SharingStatus, TextsExtendTheWord) {
    const vs::WebShareStatus web = web_of(false, 0);
    // Longer than the 40 characters an error may take in the cell, so it must be cut.
    const std::string long_error(60, 'e');
    // Shown as "9 sats ±4m 2s": the age of 2500 ms reads as 2s, not 3s.
    const proxy::AgedFix fix = aged(0.9f, 9, 2500ms);
    struct Case {
        const char* name;
        ProxyOutputConfig row;
        ProxyOutputState entry;
        std::optional<std::string> aid;
        std::optional<proxy::AgedFix> fix;
        std::string text;
    };
    ProxyOutputConfig aid_row = row_of(ProxyKind::Cat062Server, 1180);
    aid_row.ekf_aid = true;
    // Differs from `aid_row` only in the flag, so the case that uses it shows that an aid result
    // is ignored while aiding is off.
    ProxyOutputConfig aid_off = aid_row;
    aid_off.ekf_aid = false;
    const ProxyOutputState connected = Entry().connected();
    // A failed aid is worded as standby, a missing one as "no ack yet", and a result with no
    // wording of its own is shown as it came. For GPS, received data without a fix gives "no fix",
    // while nothing received adds no note at all. A P2P row shows its detail in place of the word,
    // behind an error if there is one, and drops it when the row is not applied.
    const Case cases[] = {
        {"error cut", row_of(ProxyKind::UdpClient, 1), Entry().error(long_error), std::nullopt,
         std::nullopt, "error: " + std::string(40, 'e') + "…"},
        {"error whole", row_of(ProxyKind::UdpClient, 1), Entry().error("recv: x"), std::nullopt,
         std::nullopt, "error: recv: x"},
        {"aid failed", aid_row, connected, "failed", std::nullopt, "ready · aid: standby (GPS ok)"},
        {"aid none", aid_row, connected, std::nullopt, std::nullopt, "ready · aid: no ack yet"},
        {"aid accepted", aid_row, connected, "accepted", std::nullopt, "ready · aid: applied"},
        {"aid other", aid_row, connected, "denied", std::nullopt, "ready · aid: denied"},
        {"aid off", aid_off, connected, "failed", std::nullopt, "ready"},
        {"gps no fix", row_of(ProxyKind::HomeGps, 1), Entry().connected().received(12),
         std::nullopt, std::nullopt, "ready · no fix"},
        {"gps nothing yet", row_of(ProxyKind::HomeGps, 1), connected, std::nullopt, std::nullopt,
         "ready"},
        {"gps fix", row_of(ProxyKind::HomeGps, 1), Entry().connected().received(12).count(9),
         std::nullopt, fix, "receiving · fix 9 sats ±4m 2s"},
        {"gps bare fix", row_of(ProxyKind::HomeGps, 1), connected, std::nullopt,
         aged(std::nullopt, std::nullopt, 0ms), "ready · fix 0s"},
        {"p2p stage", row_of(ProxyKind::P2pRemote, 0), Entry().detail("waiting for remote peer"),
         std::nullopt, std::nullopt, "waiting for remote peer"},
        {"p2p error", row_of(ProxyKind::P2pRemote, 0),
         Entry().error("link lost").detail("retry in 5s"), std::nullopt, std::nullopt,
         "error: link lost · retry in 5s"},
        {"p2p not applied", row_of(ProxyKind::P2pRemote, 0),
         Entry().not_applied().detail("retry in 5s"), std::nullopt, std::nullopt, "not applied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry always exists here, and only the text is compared; the word and its colour
        // have their own table above.
        EXPECT_EQ(vs::status_cell(c.row, &c.entry, true, web, c.aid, c.fix).text, c.text);
    }
}

TEST(SharingStatus, HoverTextsAndTheCutCountsCharacters) {
    // 41 characters but 43 bytes in UTF-8, as each é takes two. The cut must keep 40 characters,
    // the last of them a whole é; cutting at 40 bytes would split that é in half.
    const std::string error = std::string(39, 'x') + "éé";
    const ProxyOutputState entry = Entry().error(error);
    const auto cell = vs::status_cell(row_of(ProxyKind::UdpClient, 1), &entry, true,
                                      web_of(false, 0), std::nullopt, std::nullopt);
    EXPECT_EQ(cell.text, "error: " + std::string(39, 'x') + "é…");
    // The hovers carry the uncut error, the one on the dot with "Last error: " in front.
    EXPECT_EQ(cell.text_hover, error);
    EXPECT_EQ(cell.dot_hover, "Last error: " + error);
    // Exactly 40 characters fit, so no ellipsis is added.
    EXPECT_EQ(vs::cut_error(std::string(40, 'y')), std::string(40, 'y'));

    // The web row needs no entry. With the server down and no error text recorded, the cell falls
    // back to a general hint about the port.
    const auto web = vs::status_cell(row_of(ProxyKind::SkarnVeldeWeb, 8580), nullptr, true,
                                     web_of(false, 0), std::nullopt, std::nullopt);
    EXPECT_EQ(web.text, "error");
    EXPECT_EQ(web.text_hover, "HTTP failed to bind (port in use?) — see console");
    EXPECT_FALSE(web.dot_hover);
}

// The web row's own status: why web sharing does not serve fully, else a note on its token.
TEST(SharingStatus, TheWebRowSaysWhyItFailsOrThatItsTokenIsShort) {
    const ProxyOutputConfig row = row_of(ProxyKind::SkarnVeldeWeb, 8580);
    // Cut to 40 characters this ends right after "8581:", so the reason for the failure is visible
    // only in the hover.
    const std::string ws_taken = "WebSocket failed to bind 127.0.0.1:8581: Address already in use";
    struct Case {
        const char* name;
        vs::WebShareStatus web;
        std::string word;
        std::string text;
        std::optional<std::string> hover;
    };
    // Extends `web_of` with the error and token fields; the defaults let a case name just the ones
    // it is about.
    const auto web = [](bool running, unsigned viewers, std::optional<std::string> error,
                        bool short_token = false, bool writes_refused = false) {
        vs::WebShareStatus w = web_of(running, viewers);
        w.error = std::move(error);
        w.short_token = short_token;
        w.writes_refused = writes_refused;
        return w;
    };
    // A recorded error wins even while HTTP is running, where the same state without it would read
    // "ready". Token notes leave the word as it is and follow it after a dot, and an error drops
    // them. The second error has 33 characters, so it stays whole.
    const Case cases[] = {
        {"the HTTP server serves, the WebSocket port was taken", web(true, 0, ws_taken), "error",
         "error: WebSocket failed to bind 127.0.0.1:8581:…", ws_taken + " — see console"},
        {"the HTTP server's thread failed", web(false, 0, "HTTP server failed: handler broke"),
         "error", "error: HTTP server failed: handler broke",
         "HTTP server failed: handler broke — see console"},
        {"short token", web(true, 2, std::nullopt, true), "serving", "serving · short token",
         vs::short_token_note()},
        {"no token beyond this computer", web(true, 0, std::nullopt, false, true), "ready",
         "ready · read-only", std::string(vs::web_read_only_hover)},
        {"an error hides the token note", web(true, 0, ws_taken, true), "error",
         "error: WebSocket failed to bind 127.0.0.1:8581:…", ws_taken + " — see console"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cell = vs::status_cell(row, nullptr, true, c.web, std::nullopt, std::nullopt);
        EXPECT_EQ(cell.word.word, c.word);
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.text_hover, c.hover);
    }
    // The table compares the hover with this same function, so the wording of the minimum length
    // has to be checked on its own.
    EXPECT_NE(vs::short_token_note().find("at least 12 characters"), std::string::npos);
}

TEST(SharingStatus, NoListenerSaysWhereAndCountsTheRefusals) {
    // Connected, yet the word is "no listener": the flag goes before the connection. The cell
    // stays short, and the address and the 12 refusals appear in the hover.
    ProxyOutputState entry = Entry().connected().no_listener(12);
    entry.label = "127.0.0.1:19415";
    const auto cell = vs::status_cell(row_of(ProxyKind::UdpClient, 19415), &entry, true,
                                      web_of(false, 0), std::nullopt, std::nullopt);
    EXPECT_EQ(cell.text, "no listener");
    const std::string hover = "No program listens on 127.0.0.1:19415 right now; the row keeps "
                              "sending and the peer gets the frames once it listens. Datagrams "
                              "refused so far: 12";
    EXPECT_EQ(cell.text_hover, hover);
    // The dot repeats the same sentence, without the "Last error: " that a real error gets.
    EXPECT_EQ(cell.dot_hover, hover);
}

TEST(SharingStatus, HoverOfATextCutToItsColumn) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> text_hover;
        // Stands for the caller's finding that the text did not fit its column; it is separate
        // from the 40-character cut of an error.
        bool cut;
        std::optional<std::string> want;
    };
    // An uncut text shows just its own hover, if it has one. A cut text must be readable in full,
    // so the text itself comes first; its hover is added on a second line only when the text does
    // not already contain it.
    const Case cases[] = {
        {"whole, nothing to add", "connected", std::nullopt, false, std::nullopt},
        {"whole, own hover", "error: x", "x", false, "x"},
        {"cut, no hover: the whole text", "ready · aid: standby (GPS ok)", std::nullopt, true,
         "ready · aid: standby (GPS ok)"},
        {"cut, the text holds the hover", "error: send: Network is unreachable",
         "send: Network is unreachable", true, "error: send: Network is unreachable"},
        {"cut, the hover says more", "error: eeee…", "eeeeeeee", true, "error: eeee…\neeeeeeee"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vs::StatusCell cell;
        cell.text = c.text;
        cell.text_hover = c.text_hover;
        EXPECT_EQ(vs::status_text_hover(cell, c.cut), c.want);
    }
}

TEST(SharingStatus, TxRxCell) {
    const vs::WebShareStatus web = web_of(true, 3);
    const ProxyOutputState busy = Entry().connected().traffic(1200, 800, 35);
    const ProxyOutputState clean = Entry().traffic(5, 6, 0);
    // Drops are shown in brackets behind the sent count and left out when zero. A row without an
    // entry counts as 0 / 0, the web row shows its viewers in place of the traffic, and a disabled
    // row has no text even when its entry has counts.
    EXPECT_EQ(vs::tx_rx_text(row_of(ProxyKind::UdpClient, 1), &busy, web), "1200 (-35) / 800");
    EXPECT_EQ(vs::tx_rx_text(row_of(ProxyKind::UdpClient, 1), &clean, web), "5 / 6");
    EXPECT_EQ(vs::tx_rx_text(row_of(ProxyKind::UdpClient, 1), nullptr, web), "0 / 0");
    EXPECT_EQ(vs::tx_rx_text(row_of(ProxyKind::SkarnVeldeWeb, 1), &busy, web), "3 clients");
    EXPECT_EQ(vs::tx_rx_text(row_of(ProxyKind::UdpClient, 1, false), &busy, web), std::nullopt);
}

TEST(SharingStatus, PairCodeCopiedShowsForOnePointTwoSeconds) {
    // Times are in seconds. A code copied at 5 is marked from that same instant, still at 6.19 and
    // no longer at 6.2; with no copy time nothing is shown.
    EXPECT_FALSE(vs::copied_shown(std::nullopt, 5));
    EXPECT_TRUE(vs::copied_shown(5, 5));
    EXPECT_TRUE(vs::copied_shown(5, 6.19));
    EXPECT_FALSE(vs::copied_shown(5, 6.2));
}

} // namespace

} // namespace views_sharing_model_test
