#pragma once
// The program's cloud account service.
#include "app/services/services.hpp"

#include <memory>

namespace app {

std::unique_ptr<CloudService> standard_cloud();

} // namespace app
