#pragma once
// Picks outcomes of one kind out of what a tab's draw returned, so a view test can compare the
// commands it sent or the console lines it wrote with a plain list.
#include "model/command.hpp"
#include "views/outcome.hpp"

#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

namespace test_support {

// The outcomes of kind `T`, in order.
template <class T, class... Own>
std::vector<T> outcomes_of(const views::Outcomes<Own...>& outcomes) {
    std::vector<T> out;
    for (const views::Outcome<Own...>& o : outcomes)
        if (const T* kind = std::get_if<T>(&o)) out.push_back(*kind);
    return out;
}

// The commands of the `views::Send` outcomes, in order.
template <class... Own>
std::vector<protocol::Command> sent_commands(const views::Outcomes<Own...>& outcomes) {
    std::vector<protocol::Command> out;
    for (const views::Send& send : outcomes_of<views::Send>(outcomes))
        out.push_back(send.command);
    return out;
}

// The texts of the `protocol::ConsoleLine` outcomes (console lines), in order.
template <class... Own>
std::vector<std::string> logged(const views::Outcomes<Own...>& outcomes) {
    std::vector<std::string> out;
    for (const protocol::ConsoleLine& line : outcomes_of<protocol::ConsoleLine>(outcomes))
        out.push_back(line.text);
    return out;
}

// The commands of a tab that asks for nothing but commands; any other kind fails the test.
template <class... Own>
std::vector<protocol::Command> only_commands(const views::Outcomes<Own...>& outcomes) {
    std::vector<protocol::Command> out = sent_commands(outcomes);
    EXPECT_EQ(out.size(), outcomes.size()) << "an outcome other than a command";
    return out;
}

} // namespace test_support
