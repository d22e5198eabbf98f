#pragma once
// The application's backend over a session loop on an in-memory link (the loop rig): commands go
// to the loop's queue, the snapshots it published come back. The test plays the vehicle.
#include "../engine/loop_rig.hpp"
#include "model/backend.hpp"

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

} // namespace app_test
