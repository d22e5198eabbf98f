#include "util/json_util.hpp"

#include "util/text_format.hpp"

#include <memory>
#include <optional>
#include <unordered_set>

namespace json_util {

Json f32(float value) {
    if (!std::isfinite(value)) return nullptr;
    return text::f32_as_f64(value);
}

Json f64(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

Result<float> read_f32(const Json& value) {
    if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
    if (!value.is_number()) return fail("expected a number, found {}", value.type_name());
    return static_cast<float>(value.get<double>());
}

Result<double> read_f64(const Json& value) {
    if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (!value.is_number()) return fail("expected a number, found {}", value.type_name());
    return value.get<double>();
}

std::string to_text(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

namespace {

// What the JSON library cannot be trusted with: a NUL byte (its lexer takes one for the end of the
// text, so whatever follows would go unread) and nesting deeper than `max_depth`. Brackets inside
// strings do not count; text the library would refuse anyway may pass.
Result<void> check_shape(std::string_view text) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return fail("invalid JSON: NUL byte at offset {}", nul);
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > max_depth)
                return fail("invalid JSON: nested deeper than {} levels at offset {}", max_depth,
                            i);
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return {};
}

// Builds the value from the parser's events (nlohmann's SAX interface). Each open object keeps an
// index of its keys once it has more than a few, so that finding a repeated key costs the same
// for the millionth member as for the second.
class Builder {
public:
    explicit Builder(const RepeatedKey& on_repeated) : on_repeated_(on_repeated) {}

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        return put(Json(value));
    }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; } // never read from JSON text
    bool start_object(std::size_t) { return begin(Json::object()); }
    bool start_array(std::size_t) { return begin(Json::array()); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool key(Json::string_t& name);
    bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
        error_ = e.what();
        return false;
    }

private:
    using Members = Json::object_t::Container;

    // Keys of one object by their position among its members.
    struct KeyHash {
        using is_transparent = void;
        const Members* members;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
        std::size_t operator()(std::size_t at) const { return (*this)((*members)[at].first); }
    };
    struct KeyEqual {
        using is_transparent = void;
        const Members* members;
        std::string_view key(std::string_view k) const { return k; }
        std::string_view key(std::size_t at) const { return (*members)[at].first; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return key(a) == key(b);
        }
    };
    using KeyIndex = std::unordered_set<std::size_t, KeyHash, KeyEqual>;
    // Objects up to this many members are searched member by member.
    static constexpr std::size_t scanned_members = 8;

    struct Open {
        Json* value = nullptr;           // the array or object being filled
        Json* slot = nullptr;            // object: the member the next value goes to
        std::unique_ptr<KeyIndex> index; // object beyond `scanned_members`
    };

    static Members& members_of(Open& object) {
        return object.value->get_ref<Json::object_t&>(); // ordered_map is a vector of members
    }
    std::optional<std::size_t> find(Open& object, std::string_view name);
    Json* place(Json value);
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool begin(Json container) {
        Json* at = place(std::move(container));
        open_.push_back(Open{at, nullptr, nullptr});
        return true;
    }
    bool end() {
        open_.pop_back();
        return true;
    }

    const RepeatedKey& on_repeated_;
    Json root_;
    std::vector<Open> open_;
    std::string error_;
};

std::optional<std::size_t> Builder::find(Open& object, std::string_view name) {
    Members& members = members_of(object);
    if (!object.index) {
        if (members.size() < scanned_members) {
            for (std::size_t at = 0; at < members.size(); ++at)
                if (members[at].first == name) return at;
            return std::nullopt;
        }
        // Keys are unique so far: each goes in once.
        object.index =
            std::make_unique<KeyIndex>(members.size() * 2, KeyHash{&members}, KeyEqual{&members});
        for (std::size_t at = 0; at < members.size(); ++at)
            object.index->insert(at);
    }
    const auto found = object.index->find(name);
    if (found == object.index->end()) return std::nullopt;
    return *found;
}

bool Builder::key(Json::string_t& name) {
    Open& object = open_.back();
    Members& members = members_of(object);
    if (const auto at = find(object, name)) {
        if (on_repeated_) on_repeated_(static_cast<int>(open_.size()), name);
        object.slot = &members[*at].second;
        return true;
    }
    members.emplace_back(std::move(name), nullptr);
    if (object.index) object.index->insert(members.size() - 1);
    object.slot = &members.back().second;
    return true;
}

Json* Builder::place(Json value) {
    if (open_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    Open& top = open_.back();
    if (top.value->is_array()) {
        auto& items = top.value->get_ref<Json::array_t&>();
        items.push_back(std::move(value));
        return &items.back();
    }
    *top.slot = std::move(value);
    return top.slot;
}

} // namespace

Result<Json> parse(std::string_view text, const RepeatedKey& on_repeated) {
    if (auto shape = check_shape(text); !shape) return fail_text(shape.error());
    Builder builder(on_repeated);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
        if (builder.error().empty()) return fail("invalid JSON");
        return fail("invalid JSON: {}", builder.error());
    }
    return builder.take();
}

} // namespace json_util
