#pragma once
// The whole window over a session loop on an in-memory link (the loop rig), the test playing the
// vehicle: the application's backend sends its commands to the loop's queue and takes back the
// snapshots the loop published.
#include "../engine/loop_rig.hpp"
#include "model/backend.hpp"
#include "whole_window.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace app_test {

class RigBackend final : public backend::Backend {
public:
    explicit RigBackend(loop_test::Rig& rig) : rig_(rig) {}
    void send_command(protocol::Command command) override {
        rig_.commands.push(std::move(command));
    }
    std::vector<protocol::FcState> recv_states() override { return rig_.published(); }
    bool is_active() const override { return true; }

private:
    loop_test::Rig& rig_;
};

class RigWindow : public WholeWindow {
protected:
    // Vehicle 1 on a TCP link, its parameter download called off, is the application's backend.
    void connect() {
        rig.state.connected = true;
        rig.state.protocol = "MAVLink (TCP)";
        rig.start();
        rig.acquire_target(1);
        rig.commands.push(protocol::Command::CancelFetchParams{});
        rig.pass();
        a.backend = std::make_unique<RigBackend>(rig);
    }

    loop_test::Rig rig;
};

} // namespace app_test
