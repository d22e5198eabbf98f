// The worker body of every kind of row; the web-sharing row has none.
#include "proxy/rows/cat062_workers.hpp"
#include "proxy/rows/crsf_workers.hpp"
#include "proxy/rows/gps_input.hpp"
#include "proxy/rows/mav_workers.hpp"
#include "proxy/rows/p2p_share.hpp"
#include "proxy/worker_frame.hpp"

namespace proxy {

BodyTable standard_bodies(std::function<std::string()> rendezvous) {
    BodyTable table; // every kind is set below: an empty entry would leave its row idle
    const auto set = [&](ProxyKind kind, WorkerBody body) {
        table[static_cast<std::size_t>(kind)] = std::move(body);
    };
    set(ProxyKind::UdpClient, udp_out_worker);
    set(ProxyKind::UdpServer, udp_in_worker);
    set(ProxyKind::TcpClient, tcp_worker);
    set(ProxyKind::TcpServer, tcp_in_worker);
    set(ProxyKind::Cat062Client, cat062_client_worker);
    set(ProxyKind::Cat062Publish, cat062_publish_worker);
    set(ProxyKind::Cat062Server, cat062_server_worker);
    set(ProxyKind::HomeGps, home_gps_worker);
    set(ProxyKind::P2pRemote, p2p_share_body(P2pShareOptions{std::move(rendezvous), {}}));
    set(ProxyKind::CrsfUdp, crsf_worker);
    set(ProxyKind::CrsfSerial, crsf_worker);
    // The web-sharing row only switches the local web API.
    set(ProxyKind::SkarnVeldeWeb, nullptr);
    return table;
}

} // namespace proxy
