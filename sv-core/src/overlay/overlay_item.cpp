/*
 * Reads the fields that all item kinds share by visiting the variant, and finds a kind's name by
 * its variant index.
 */
#include "overlay/overlay_item.hpp"

namespace overlay_api {

// Stops a kind being added without a name; matching order is not checked.
static_assert(item_kind_names.size() == std::variant_size_v<Item::Kind>);

const std::string& Item::id() const {
    return std::visit([](const auto& k) -> const std::string& { return k.id; }, v);
}

const std::string& Item::color() const {
    return std::visit([](const auto& k) -> const std::string& { return k.color; }, v);
}

std::optional<float> Item::ttl_s() const {
    return std::visit([](const auto& k) { return k.ttl_s; }, v);
}

std::string_view Item::kind_name() const {
    return item_kind_names[v.index()];
}

} // namespace overlay_api
