// Demo sections of the Parameters tab over the demo vehicle's parameters: vehicle mode and file
// mode side by side in full-width windows, then the dialogs (Confirm Write, migration review,
// the no-link view). The tab needs more room than a demo column, so each draws its own window.
#include "demo/backend_mock.hpp"
#include "params/param_meta.hpp"
#include "ui_demo.hpp"
#include "views/parameters/migrate_review.hpp"
#include "views/parameters/parameters.hpp"

#include <chrono>
#include <imgui.h>

namespace ui_demo {
namespace {

using namespace views::parameters;

// Draws the Parameters tab and its dialogs over a mock vehicle. demo_vehicle() makes the parameter
// set, busy_state() derives a tab state from it, and both are held in statics so that they last
// between frames. ctx.column selects what is drawn: 0 the file mode and the no-link view, 1 the
// vehicle mode and Confirm Write, 2 the migration review. The definitions come from XML built into
// the program, parsed once on first use; if it is absent or does not parse, an empty set is used
// and drawing goes on.
const param_meta::ParamDefs& copter_definitions() {
    static const param_meta::ParamDefs defs = [] {
        const auto xml = param_meta::baked_xml(param_meta::builtin_rows(), "ArduCopter", "4.6");
        if (!xml) return param_meta::ParamDefs{};
        auto parsed = param_meta::parse_xml(xml->xml);
        return parsed ? std::move(*parsed) : param_meta::ParamDefs{};
    }();
    return defs;
}

protocol::FcState demo_vehicle() {
    protocol::FcState fc;
    fc.params = demo::mock_parameters();
    // Taken from the parameter set itself so that the two agree; the field has 16 bits, hence the
    // cast.
    fc.param_count = static_cast<std::uint16_t>(fc.params.size());
    fc.vehicle_type = 2;
    fc.board = "Quadrotor";
    fc.fw_version = "4.6.2";
    fc.bus_systems = {{{1, 1}, "1:1 Quadrotor"}, {{1, 191}, "1:191 Companion"}};
    return fc;
}

// A tab state with something in every write state.
ParametersUiState busy_state(const protocol::FcState& fc) {
    ParametersUiState ui;
    // Returns the first parameter whose name starts with the prefix, or else the first of all, so
    // the state can be built when the mock set lacks that name. The set must not be empty, as the
    // fallback reads its first entry.
    auto first_named = [&](std::string_view prefix) {
        for (const auto& [name, p] : fc.params)
            if (name.starts_with(prefix)) return name;
        return fc.params.begin()->first;
    };
    const std::string a = first_named("AHRS_GPS_MINSATS");
    const std::string b = first_named("ARSPD_TYPE");
    const std::string c = first_named("ATC_RAT_RLL_P");
    // Four edits follow: a and NEW_PARAM are only edited, b has the same value 2 waiting in
    // pending_writes, and c carries a write error. A pending or failed write keeps its entry in
    // edits.
    ui.edits[a] = 8;
    ui.edits["NEW_PARAM"] = 2;
    ui.edits[b] = 2;
    ui.pending_writes[b] = 2;
    ui.edits[c] = 0.15f;
    ui.write_errors[c] = "no response from FC";
    ui.favourites = {a};
    ui.reboot_needed = {"BRD_SAFETY_DEFLT"};
    ui.migration = MigrationPending{.from_version = "4.6",
                                    .detected_version = "4.6",
                                    .fc_version = "4.7",
                                    .vehicle = "Copter",
                                    .path = "/home/pilot/quad.param",
                                    .params = {{"RTL_ALT", 1500}, {"WPNAV_SPEED", 500}}};
    return ui;
}

// Position and size are set without a condition, so they apply on every frame: the window follows
// the display size and a resize by hand does not last. NoSavedSettings keeps it out of ImGui's
// settings file.
void tab_window(const char* title, ImVec2 pos, ImVec2 size, ParametersUiState& ui,
                const TabInputs& in) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    draw(ui, in);
    ImGui::End();
}

} // namespace

void draw_params(DemoContext& ctx) {
    // Must stay above vehicle_ui, whose initialisers read it.
    static protocol::FcState fc = demo_vehicle();
    static ParametersUiState vehicle_ui[3] = {busy_state(fc), busy_state(fc), busy_state(fc)};
    static ParametersUiState file_ui[3];
    static const FileSession session{.path = "/home/pilot/quad.param",
                                     .vehicle = "ArduCopter",
                                     .version = "4.6",
                                     .params = demo::mock_parameters()};
    ImGui::TextUnformatted("Drawn in the windows below.");
    const ImGuiIO& io = ImGui::GetIO();
    // file_session decides the mode: null here gives vehicle mode, the pointer in the next inputs
    // gives file mode.
    const TabInputs vehicle{.fc = fc,
                            .file_session = nullptr,
                            .definitions = copter_definitions(),
                            .has_backend = true,
                            .definitions_loading = false,
                            .adopted_sysid = 1};
    const TabInputs file{.fc = fc,
                         .file_session = &session,
                         .definitions = copter_definitions(),
                         .has_backend = false,
                         .definitions_loading = true,
                         .adopted_sysid = 0};
    const float top = 60;
    // Splits the display below the top strip in two. At a height of 1080 each half is 510: the
    // vehicle window runs from 60 to 570, the file window from 570 to 1080.
    const float half = (io.DisplaySize.y - top) * 0.5f;
    // The windows span the whole display, so each is tied to one column; otherwise it would be
    // submitted once per column in a frame.
    if (ctx.column == 1) {
        tab_window("Parameters: demo vehicle (Dark)", ImVec2(0, top),
                   ImVec2(io.DisplaySize.x, half), vehicle_ui[1], vehicle);
    } else if (ctx.column == 0) {
        // Assigned on every frame before drawing, so a change typed into the search or the edits
        // is put back on the next one.
        file_ui[0].edits = {{"ATC_RAT_RLL_P", 0.12f}};
        file_ui[0].search = "atc";
        tab_window("Parameters: file session (Light)", ImVec2(0, top + half),
                   ImVec2(io.DisplaySize.x, half), file_ui[0], file);
    }
}

void draw_param_dialogs(DemoContext& ctx) {
    static protocol::FcState fc = [] {
        protocol::FcState s = demo_vehicle();
        // Gives the vehicle a value under RTL_ALT_M, beside the RTL_ALT of 1500 that busy_state()
        // puts in the pending migration.
        s.params.edit()["RTL_ALT_M"].value = 20;
        return s;
    }();
    static ParametersUiState ui[3] = {busy_state(fc), busy_state(fc), busy_state(fc)};
    const ImGuiIO& io = ImGui::GetIO();
    ParametersUiState& state = ui[ctx.column];
    if (ctx.column == 1) {
        // Confirm Write over the tab, centred on the screen.
        state.confirm_write_open = true;
        // Set again on every frame, like the open flag, so the dialog returns with this edit after
        // being dismissed. busy_state() also lists the parameter in reboot_needed.
        state.edits["BRD_SAFETY_DEFLT"] = 0;
        confirm_write_dialog(state, fc.params, copter_definitions());
    } else if (ctx.column == 2) {
        // Opened only while no review exists, so choices made in it are not reset on each frame.
        if (!state.review) open_review(state, fc.params);
        // Below the centred Confirm Write dialog (the window sets its own first size).
        ImGui::SetWindowPos("###migrate_review", ImVec2(io.DisplaySize.x - 870, 540));
        // ImGui identifies a window by the part from ### on, so both calls find it whatever title
        // it shows. They have no effect until the window exists. A width of 860 placed at 870 from
        // the right leaves a margin of 10.
        ImGui::SetWindowSize("###migrate_review", ImVec2(860, 255));
        views::migrate_review::draw(state, fc.params, copter_definitions());
    } else {
        // Neither a file session nor a backend is given, which is the no-link case, even though fc
        // still holds parameters.
        const TabInputs none{.fc = fc,
                             .file_session = nullptr,
                             .definitions = copter_definitions(),
                             .has_backend = false,
                             .definitions_loading = false,
                             .adopted_sysid = 0};
        // Drawn in a child 160 high, so this view stays inside the demo column.
        ImGui::BeginChild("##no_link", ImVec2(0, 160), true);
        draw(state, none);
        ImGui::EndChild();
    }
}

} // namespace ui_demo
