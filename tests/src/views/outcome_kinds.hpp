#pragma once
// A tab's outcomes picked by kind, in the order the tab produced them: the commands it sends, its
// console lines, or every outcome of one kind, so a view test compares them with a plain list.
#include "views/outcome.hpp"

#include <string>
#include <variant>
#include <vector>

namespace test_support {

template <class T, class... Own>
std::vector<T> of_kind(const views::Outcomes<Own...>& outcomes) {
    std::vector<T> out;
    for (const views::Outcome<Own...>& o : outcomes)
        if (const T* kind = std::get_if<T>(&o)) out.push_back(*kind);
    return out;
}

// The commands of the `views::Send` outcomes.
template <class... Own>
std::vector<protocol::Command> sent(const views::Outcomes<Own...>& outcomes) {
    std::vector<protocol::Command> out;
    for (const views::Send& send : of_kind<views::Send>(outcomes))
        out.push_back(send.command);
    return out;
}

// The texts of the `views::Log` outcomes.
template <class... Own>
std::vector<std::string> logged(const views::Outcomes<Own...>& outcomes) {
    std::vector<std::string> out;
    for (const views::Log& line : of_kind<views::Log>(outcomes))
        out.push_back(line.text);
    return out;
}

} // namespace test_support
