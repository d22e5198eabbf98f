#include "model/backend.hpp"

namespace backend {

Backend::~Backend() = default;

void Backend::set_rc_override(std::optional<protocol::RcOverrideFrame> /*frame*/) {}

} // namespace backend
