#pragma once
// The application of what a tab returns: the common kinds (views/outcome.hpp) by one function for
// every tab, the tab's own kinds by the handler the dispatcher passes for that tab.
#include "app/app.hpp"
#include "views/outcome.hpp"

#include <utility>
#include <variant>

namespace app {

// The common kinds: a command goes out (dropped without a link), a console line, the status bar,
// the tab's file chooser (`App::chooser_for`), a web address through the desktop's opener
// (`App::open_with_desktop`), a later frame.
void apply_common(App& app, Tab tab, Frame& frame, views::Send outcome);
void apply_common(App& app, Tab tab, Frame& frame, protocol::ConsoleLine outcome);
void apply_common(App& app, Tab tab, Frame& frame, views::Status outcome);
void apply_common(App& app, Tab tab, Frame& frame, views::ChooseFile outcome);
void apply_common(App& app, Tab tab, Frame& frame, views::OpenUrl outcome);
void apply_common(App& app, Tab tab, Frame& frame, views::RedrawAfter outcome);

// Applies `outcomes` in order. `own` is called with each of the tab's own kinds; a kind it cannot
// take does not compile.
template <class... Own, class OwnHandler>
void apply_outcomes(App& app, Tab tab, Frame& frame, views::Outcomes<Own...> outcomes,
                    OwnHandler&& own) {
    for (views::Outcome<Own...>& outcome : outcomes)
        std::visit(
            [&]<class T>(T& o) {
                if constexpr (views::is_common<T>)
                    apply_common(app, tab, frame, std::move(o));
                else
                    own(o);
            },
            outcome);
}

// For a tab with only the common kinds.
inline void apply_outcomes(App& app, Tab tab, Frame& frame, views::Outcomes<> outcomes) {
    apply_outcomes(app, tab, frame, std::move(outcomes), [](auto&) {});
}

} // namespace app
