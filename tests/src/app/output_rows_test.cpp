/*
 * Checks how proxy output rows pass between their stored form, where the kind is a word, and the
 * form the proxy uses, where it is an enum value. The words are tested first, then whole rows in
 * both directions, then the default list, and last the text that decode_prefs reads and
 * encode_prefs writes. The tests share no state, so their order does not matter.
 */
#include "app/output_rows.hpp"
#include "app/prefs.hpp"

#include <gtest/gtest.h>
#include <string>

namespace app_output_rows_test {

namespace {

using app::ProxyOutputPref;
using proxy::ProxyKind;

TEST(OutputRows, KindWords) {
    struct Case {
        const char* word;
        ProxyKind kind;
    };
    // Letter case is ignored, but otherwise the whole word must match: "WEB" is the web kind,
    // while " web" with its leading space, "webx" and the empty word fall back to UdpClient.
    const Case cases[] = {
        {"web", ProxyKind::SkarnVeldeWeb},      {"WEB", ProxyKind::SkarnVeldeWeb},
        {"Web", ProxyKind::SkarnVeldeWeb},      {" web", ProxyKind::UdpClient},
        {"webx", ProxyKind::UdpClient},         {"", ProxyKind::UdpClient},
        {"udpout", ProxyKind::UdpClient},       {"udpin", ProxyKind::UdpServer},
        {"tcp", ProxyKind::TcpClient},          {"tcpin", ProxyKind::TcpServer},
        {"asterix", ProxyKind::Cat062Client},   {"veltor", ProxyKind::Cat062Publish},
        {"AsterixIn", ProxyKind::Cat062Server}, {"nmeain", ProxyKind::HomeGps},
        {"p2pshare", ProxyKind::P2pRemote},     {"crsfudp", ProxyKind::CrsfUdp},
        {"CRSFSERIAL", ProxyKind::CrsfSerial},  {"wéb", ProxyKind::UdpClient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(app::kind_from_word(c.word), c.kind);
    }
    // The cast needs kinds numbered from 0 without gaps. A kind whose own word is not recognised
    // would come back as UdpClient and fail here.
    for (std::size_t k = 0; k < proxy::proxy_kind_count; ++k) {
        const auto kind = static_cast<ProxyKind>(k);
        EXPECT_EQ(app::kind_from_word(app::kind_word(kind)), kind);
    }
}

TEST(OutputRows, UnknownKindWrittenBackAsUdpout) {
    ProxyOutputPref stored;
    stored.kind = "Video";
    stored.host = "10.0.0.2";
    stored.port = 5000;
    const auto row = stored.to_proxy();
    EXPECT_EQ(row.kind, ProxyKind::UdpClient);
    // The word "Video" is lost in to_proxy, so the way back can only write the word of the
    // fallback kind.
    EXPECT_EQ(ProxyOutputPref::from_proxy(row).kind, "udpout");
}

TEST(OutputRows, ConversionsAreInverse) {
    proxy::ProxyOutputConfig row;
    row.kind = ProxyKind::Cat062Server;
    // The outer spaces must survive, so trimming in either direction would break the equality
    // below.
    row.host = " 0.0.0.0 ";
    row.name = "ATC feed";
    row.token = "t";
    row.pair_code = "AB12";
    row.serial_port = "/dev/ttyUSB1";
    row.port = 65535;
    row.baud = 420000;
    row.rate_hz = 150;
    row.track_id = 12;
    row.sic = 3;
    row.enabled = true;
    row.bidirectional = true;
    row.ekf_aid = true;
    row.nmea_tcp = true;
    // The kind set above is replaced on the first pass. Every kind carries the same full row, so
    // fields it may not need must be kept too.
    for (std::size_t k = 0; k < proxy::proxy_kind_count; ++k) {
        row.kind = static_cast<ProxyKind>(k);
        EXPECT_EQ(ProxyOutputPref::from_proxy(row).to_proxy(), row);
    }
}

TEST(OutputRows, DefaultRows) {
    const auto rows = app::default_proxy_outputs();
    // Stops the test on a wrong count, because the loop below indexes want by the row number.
    ASSERT_EQ(rows.size(), 7u);
    struct Want {
        const char* kind;
        const char* host;
        std::uint16_t port;
        bool enabled;
    };
    const Want want[] = {
        {"web", "127.0.0.1", 8580, true},       {"p2pshare", "", 0, false},
        {"udpout", "127.0.0.1", 19415, true},   {"udpout", "127.0.0.1", 14550, false},
        {"tcpin", "0.0.0.0", 5760, false},      {"nmeain", "0.0.0.0", 11123, false},
        {"crsfudp", "127.0.0.1", 14560, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ProxyOutputPref expected;
        expected.kind = want[i].kind;
        expected.host = want[i].host;
        expected.port = want[i].port;
        expected.enabled = want[i].enabled;
        EXPECT_EQ(rows[i], expected);
        // The comparison above takes its baud and rate from a default row and would follow a
        // changed default, so both numbers are pinned here.
        EXPECT_EQ(rows[i].baud, 115200u);
        EXPECT_EQ(rows[i].rate_hz, 50);
    }
}

TEST(OutputRows, StoredForms) {
    // Ends inside the open list, so each case adds its rows and the closing brackets.
    const std::string head =
        R"((last_port:"",baud:57600,theme:Light,left_panel_open:true,console_open:false,)"
        R"(active_tab:Status,zoom:1.0,proxy_outputs:[)";
    // A minimal row reads with every optional field at its default.
    const auto minimal = app::decode_prefs(head + R"((kind:"tcp",host:"h",port:1,enabled:true)]))");
    ASSERT_TRUE(minimal);
    ASSERT_EQ(minimal->proxy_outputs.size(), 1u);
    ProxyOutputPref want;
    want.kind = "tcp";
    want.host = "h";
    want.port = 1;
    want.enabled = true;
    EXPECT_EQ(minimal->proxy_outputs[0], want);

    // A row without `enabled` makes the whole record unreadable.
    EXPECT_FALSE(app::decode_prefs(head + R"((kind:"tcp",host:"h",port:1)]))"));
    // Unknown row fields are read past.
    EXPECT_TRUE(app::decode_prefs(
        head + R"(ProxyOutputPref(kind:"",host:"",port:0,enabled:false,colour:(1,2)),]))"));

    app::AppPrefs p;
    p.proxy_outputs = {want};
    p.proxy_outputs[0].sic = 3;
    EXPECT_NE(app::encode_prefs(p).find("sic:Some(3),sac:None"), std::string::npos);
}

} // namespace

} // namespace app_output_rows_test
