// What the Serial ports and VTX tabs ask for, applied after they are drawn.
#include "app/app.hpp"

#include <string>
#include <variant>

namespace app {

void App::process_serial_writes(std::vector<views::serial_ports::Write> writes) {
    namespace sp = views::serial_ports;
    for (sp::Write& w : writes) {
        // Tested before the link, so a write that needs confirming reaches the dialog even without
        // a backend. Nothing is sent here, and a later such write in the batch replaces the
        // earlier one.
        if (w.confirm) {
            dialogs.pending_serial_proto =
                PendingSerialProto{std::move(w.name), w.value, w.param_type};
        } else if (has_backend()) {
            // Built first, because the next line moves the name into the command.
            std::string line = sp::set_line(w.name, w.value);
            send_cmd(protocol::Command::SetParam{std::move(w.name), w.value, w.param_type});
            log(LogLevel::Info, std::move(line));
        } else {
            log(LogLevel::Warn, sp::send_failed_line(w.name));
        }
    }
}

void App::process_vtx_outcomes(views::vtx::Outcomes outcomes) {
    for (views::vtx::Outcome& o : outcomes) {
        if (auto* command = std::get_if<protocol::Command>(&o.value)) {
            send_cmd(std::move(*command));
        } else {
            // `std::get` throws on any other alternative, so a new kind of outcome needs its own
            // branch before this one.
            auto& line = std::get<views::vtx::Outcome::Line>(o.value);
            log(line.warning ? LogLevel::Warn : LogLevel::Info, std::move(line.text));
        }
    }
}

} // namespace app
