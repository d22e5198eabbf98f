#pragma once
// The Presets tab's state, the one operation its widgets choose per frame (`Action`), and the file
// work an action becomes (`FileJob`), which the application runs off the UI thread.
//
// The road of an action: the tab chooses it while drawing; Stage and ApplyRow act at once (they
// touch only the Parameters tab's staged values and outcomes); every other action waits in
// `queued` until no file job is out, is then planned against the library as last read
// (`next_job`), runs as a `FileJob` on a worker (`run_job`), and its result comes back to the UI
// thread (`apply_job_result`), which re-reads the library and says what happened. One job is out
// at a time, so an action is always planned against the files as the previous one left them.
#include "model/command.hpp"
#include "params/presets.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace views::presets {

using param_presets::BitState;
using param_presets::Preset;
using param_presets::PresetRow;

enum class SortMode : std::uint8_t { FileOrder = 0, NameAsc = 1, NameDesc = 2 };

// One operation chosen by the tab; a later choice in the same frame replaces an earlier one.
struct Action {
    struct Stage {
        std::string preset;
        bool operator==(const Stage&) const = default;
    };
    struct Delete {
        std::string preset;
        bool operator==(const Delete&) const = default;
    };
    struct Save {
        std::string name;
        std::vector<PresetRow> rows;
        bool operator==(const Save&) const = default;
    };
    struct Import {
        std::filesystem::path path;
        bool operator==(const Import&) const = default;
    };
    struct Rename {
        std::string old_name;
        std::string new_name;
        bool operator==(const Rename&) const = default;
    };
    struct SetRow {
        std::string preset;
        std::string name;
        float value = 0;
        // The typed number's word when `value` does not hold it, for a masked row to keep exactly
        // (param_presets::bits_beyond_float).
        std::optional<std::uint32_t> exact_bits{};
        bool operator==(const SetRow&) const = default;
    };
    struct SetComment {
        std::string preset;
        std::string name;
        std::string comment;
        bool operator==(const SetComment&) const = default;
    };
    struct RemoveRow {
        std::string preset;
        std::string name;
        bool operator==(const RemoveRow&) const = default;
    };
    // The clipboard is read by the tab when the button is pressed.
    struct Paste {
        std::string preset;
        std::string clipboard;
        bool operator==(const Paste&) const = default;
    };
    struct ApplyRow {
        std::string preset;
        std::string name;
        bool single_bit = false;
        std::uint8_t bit = 0;
        bool operator==(const ApplyRow&) const = default;
    };
    struct SetBit {
        std::string preset;
        std::string name;
        BitState state = BitState::Set;
        std::uint8_t bit = 0;
        bool operator==(const SetBit&) const = default;
    };
    struct OwnAll {
        std::string preset;
        std::string name;
        bool operator==(const OwnAll&) const = default;
    };
    // Re-read the folder ("Refresh", and the first frame the tab is drawn).
    struct Reload {
        bool operator==(const Reload&) const = default;
    };
    using Variant = std::variant<Stage, Delete, Save, Import, Rename, SetRow, SetComment, RemoveRow,
                                 Paste, ApplyRow, SetBit, OwnAll, Reload>;

    Variant value;

    template <class T>
    requires protocol::alternative_of<T, Variant> Action(T&& v) : value(std::forward<T>(v)) {}

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const Action&) const = default;
};

// What a saved preset file was for: decides the messages and the fields cleared afterwards.
enum class SaveKind : std::uint8_t {
    Created, // "Create", "From ★", "From changed"
    RowSet,  // "Add" or an edited value
    Edited,  // comment, remove, bit, "all"
    Pasted,  // "Paste from clipboard"
};

// The file work of one action.
struct FileJob {
    struct Reload {
        bool operator==(const Reload&) const = default;
    };
    struct Save {
        std::string name;
        std::vector<PresetRow> rows;
        SaveKind kind = SaveKind::Edited;
        std::size_t pasted = 0; // distinct clipboard rows (Pasted)
        bool operator==(const Save&) const = default;
    };
    struct Delete {
        std::string name;
        bool operator==(const Delete&) const = default;
    };
    struct Rename {
        std::string old_name;
        std::string new_name;
        bool operator==(const Rename&) const = default;
    };
    struct Import {
        std::filesystem::path path;
        std::string name; // cleaned file stem
        bool operator==(const Import&) const = default;
    };
    using Variant = std::variant<Reload, Save, Delete, Rename, Import>;

    Variant work;
    bool operator==(const FileJob&) const = default;
};

// What a job did, handed back to the UI thread.
struct JobResult {
    FileJob job;
    std::optional<std::string> error;           // the failed step's error text
    std::size_t imported = 0;                   // rows read from an imported file
    bool nothing_to_import = false;             // the imported file has no parameter lines
    std::optional<std::vector<Preset>> library; // the folder re-read after the work
};

struct PresetsUiState {
    std::optional<std::size_t> hovered_row{}; // display line under the pointer last frame
    std::vector<Preset> presets{};            // the library as last read
    std::string new_preset_name{};
    std::string add_name{};
    std::string add_value{};
    std::optional<std::string> selected{};
    std::optional<std::pair<std::string, std::string>> renaming{};     // (old name, edited text)
    std::optional<std::pair<std::string, std::string>> value_edit{};   // (row name, text)
    std::optional<std::pair<std::string, std::string>> comment_edit{}; // (row name, text)
    std::set<std::string> expanded{}; // rows whose bits are listed, by parameter name
    bool loaded = false;              // the first read of the library was asked for
    bool listed = false;              // ...and has arrived
    bool confirm_delete = false;
    bool focus_edit = false;
    bool all_bits = false;
    SortMode sort = SortMode::FileOrder;
    float library_width = 220; // the library panel, resizable

    // File work: actions waiting for their turn, and whether a job is out.
    std::deque<Action> queued{};
    bool job_running = false;
};

} // namespace views::presets
