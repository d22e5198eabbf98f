#pragma once
// Pop-ups and tooltips float above the widgets that open them, so they never take the faded look
// of what opened them. ImGui multiplies every colour it draws by the style's alpha, which a
// disabled region (BeginDisabled) or a row drawn at half opacity (a disabled Sharing row) lowers;
// a pop-up begun there would be see-through. Every pop-up and tooltip of the program is begun
// inside an `OpaqueLayer`, which draws at full opacity until it ends. It changes nothing else: a
// widget inside a disabled region stays disabled.
//
//     {
//         widgets::OpaqueLayer opaque;
//         if (ImGui::BeginPopup("menu")) { ...; ImGui::EndPopup(); }
//     }
namespace widgets {

class OpaqueLayer {
public:
    OpaqueLayer();
    ~OpaqueLayer();
    OpaqueLayer(const OpaqueLayer&) = delete;
    OpaqueLayer& operator=(const OpaqueLayer&) = delete;
};

} // namespace widgets
