#include "proxy/proxy_handle.hpp"

#include <mutex>

namespace proxy {
namespace {

std::mutex& handle_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<ProxyHandle>& handle_slot() {
    static std::shared_ptr<ProxyHandle> slot;
    return slot;
}

} // namespace

ProxyHandle::~ProxyHandle() = default;

void ProxyHandle::broadcast_from_fc(const MavFrame&) {}

std::optional<MavFrame> ProxyHandle::poll_inject() {
    return std::nullopt;
}

std::shared_ptr<ProxyHandle> existing() {
    std::lock_guard lock(handle_mutex());
    return handle_slot();
}

std::shared_ptr<ProxyHandle> handle() {
    std::lock_guard lock(handle_mutex());
    auto& slot = handle_slot();
    if (!slot) slot = std::make_shared<ProxyHandle>();
    return slot;
}

} // namespace proxy
