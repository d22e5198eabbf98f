// What the Serial ports tab asks for beside the common outcomes, applied after it is drawn.
#include "app/app.hpp"

#include <utility>

namespace app {

void App::hold_serial_change(views::serial_ports::ConfirmChange change) {
    dialogs.pending_serial_proto =
        PendingSerialProto{std::move(change.name), change.value, change.param_type};
}

} // namespace app
