#pragma once
// This build's self-update: the update host and release key the build was made with (the host
// may be replaced with SKARNVELDE_UPDATE_BASE, e.g. a stub at http://127.0.0.1:8000), the
// package kept in the per-user cache folder, and the update module's steps on job threads.
#include "app/services/services.hpp"
#include "update/updater.hpp"

#include <memory>

namespace app {

// The configuration of this build, read anew on every call; the installed program is the running
// executable's path at the call.
update::UpdateConfig standard_update_config();

// The service over `config`, its steps started as named jobs by `spawn`.
std::unique_ptr<UpdateService> update_service(update::UpdateConfig config, jobs::Starter spawn);

} // namespace app
