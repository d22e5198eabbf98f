#pragma once
// What a tab asks of the application. Every tab's draw function returns `Outcomes<Own...>`: the
// common kinds below, which the application applies the same way for every tab (one function,
// `app::apply_common`), plus the tab's own kinds, which the application's handler for that tab
// applies. Outcomes are applied after drawing, in the order the tab produced them. A kind that no
// handler takes does not compile (`views::unhandled`).
//
// The answers of the application's workers and file choosers reach a tab the same way back: as
// inputs of its next draw, never as handles the view holds or locks.
#include "model/command.hpp"
#include "model/console.hpp"
#include "model/protocol.hpp"
#include "ui/widgets/file_dialog.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace views {

// Send a command to the vehicle (dropped without a link).
struct Send {
    protocol::Command command;
    bool operator==(const Send&) const = default;
};

// The status bar's one-line message.
struct Status {
    protocol::FeedbackLevel level = protocol::FeedbackLevel::Ok;
    std::string text;
    bool operator==(const Status&) const = default;
};

// Open the tab's file chooser; the answer arrives in the tab's inputs on a later frame (matched
// by `request.purpose`). While a chooser is open another request is ignored.
struct ChooseFile {
    file_dialog::Request request;
    bool operator==(const ChooseFile&) const = default;
};

// Open a web address (http or https) in the desktop's browser.
struct OpenUrl {
    std::string url;
    bool operator==(const OpenUrl&) const = default;
};

// Draw another frame after `after` even without input (a running clock or animation on screen).
struct RedrawAfter {
    std::chrono::milliseconds after{0};
    bool operator==(const RedrawAfter&) const = default;
};

// A line in the console (and the application log) is a `protocol::ConsoleLine`.
template <class... Own>
using Outcome =
    std::variant<Send, protocol::ConsoleLine, Status, ChooseFile, OpenUrl, RedrawAfter, Own...>;

template <class... Own>
using Outcomes = std::vector<Outcome<Own...>>;

// Appends the outcomes of a part drawn inside a tab (a window of the tab, whose kinds are among the
// tab's) to the tab's outcomes, in order.
template <class... Own, class... Part>
void append(Outcomes<Own...>& out, Outcomes<Part...> more) {
    for (Outcome<Part...>& outcome : more)
        std::visit([&](auto& kind) { out.emplace_back(std::move(kind)); }, outcome);
}

// True for the kinds every tab shares.
template <class T>
inline constexpr bool is_common =
    std::is_same_v<T, Send> || std::is_same_v<T, protocol::ConsoleLine> ||
    std::is_same_v<T, Status> || std::is_same_v<T, ChooseFile> || std::is_same_v<T, OpenUrl> ||
    std::is_same_v<T, RedrawAfter>;

// For the last branch of an `if constexpr` chain over a tab's own kinds:
//     else static_assert(views::unhandled<T>, "an outcome kind without a handler");
template <class>
inline constexpr bool unhandled = false;

} // namespace views
