// Preset actions against a temporary presets folder: what each action writes, re-reads, stages,
// sends and says.
#include "params/param_bits.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"
#include "util/text_format.hpp"
#include "views/presets/presets.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

namespace views_presets_actions_test {

using namespace views::presets;
using protocol::Command;
using protocol::Parameter;

namespace {

// No mask means the row owns the whole value; with a mask it owns the masked bits alone.
PresetRow row(std::string name, float value, std::optional<std::uint32_t> mask = std::nullopt,
              std::string comment = {}) {
    return PresetRow{std::move(name), value, mask, std::move(comment)};
}

// Runs preset actions on real files in a temporary folder. A test saves presets, sets the
// reference values the vehicle is taken to have, runs an action, then checks the files through the
// re-read list, the staged edits and the collected outcomes.
class PresetActions : public ::testing::Test {
protected:
    PresetActions() { std::filesystem::create_directories(dir); }

    void save(const std::string& name, std::vector<PresetRow> rows) {
        ASSERT_TRUE(param_presets::save_preset(dir, name, rows));
        // Lists the folder again after writing, so that the state the actions work from matches
        // the files.
        state.presets = param_presets::list_presets(dir);
    }
    void run(const Action& action) {
        execute(action, state, params, reference, defs, offline, out);
    }
    // Replaces the whole table, so parameters from an earlier call do not linger. All entries get
    // the same type.
    void set_reference(std::initializer_list<std::pair<const char*, float>> values,
                       std::uint8_t type = 9) {
        reference.clear();
        for (const auto& [name, value] : values)
            reference[name] = Parameter{.value = value, .param_type = type};
    }
    // The reference points into state.presets, which is replaced whenever the folder is listed
    // again, so ask anew after each action. An unknown name fails the test and gives an empty
    // preset instead of a null dereference.
    const Preset& preset(std::string_view name) const {
        const Preset* p = find_preset(state.presets, name);
        EXPECT_NE(p, nullptr) << name;
        static const Preset none;
        return p ? *p : none;
    }
    // Empties the list as it returns it, so each check sees just what happened since the previous
    // take().
    Outcomes take() { return std::exchange(out, {}); }

    // Has to be declared before data and dir, whose initialisers read its path. Members are
    // destroyed in reverse order, so the environment override ends before the folder object does.
    test_support::TempDir tmp;
    test_support::ScopedEnv data{"XDG_DATA_HOME", tmp.path().c_str()};
    std::filesystem::path dir = tmp.path() / "skarnvelde" / "presets";
    PresetsUiState state;
    views::parameters::ParametersUiState params;
    protocol::ParamTable reference;
    param_meta::ParamDefs defs;
    // When true, applying a row stages the value instead of sending it.
    bool offline = false;
    Outcomes out;
};

} // namespace

TEST_F(PresetActions, StageMaskedRowsChangeOnlyTheirBits) {
    save("quad", {row("LOG_BITMASK", 0b0001, 0b0011u), row("RTL_ALT", 1500), row("NEW_P", 2)});
    set_reference({{"LOG_BITMASK", 0b1010}, {"RTL_ALT", 1500}});
    params.selected_groups = {"ATC"};
    run(Action::Stage{"quad"});
    // The two bits outside the mask come from the reference and the two inside from the row:
    // (0b1010 & ~0b0011) | 0b0001 = 0b1001.
    EXPECT_EQ(params.edits.at("LOG_BITMASK"), 0b1001);
    // A parameter the reference lacks is staged all the same and counted in the message as not on
    // FC. RTL_ALT already has its value and is left out.
    EXPECT_EQ(params.edits.at("NEW_P"), 2);
    EXPECT_FALSE(params.edits.contains("RTL_ALT"));
    // Staging switches the group selection to the changed parameters, replacing what was selected.
    EXPECT_EQ(params.selected_groups, (std::set<std::string>{"_CHANGED"}));
    EXPECT_EQ(take(),
              (Outcomes{views::Status{protocol::FeedbackLevel::Ok,
                                      "Preset \"quad\": 2 change(s) staged (1 not on FC) — review "
                                      "and Write on the Parameters tab"}}));

    // The edits of the first run would otherwise still be there and defeat the check for an empty
    // list.
    params.edits.clear();
    params.selected_groups = {"ATC"};
    // 0b1101 is not the row's 0b0001, but under the mask 0b0011 both give 0b01, so the row counts
    // as matching.
    set_reference({{"LOG_BITMASK", 0b1101}, {"RTL_ALT", 1500}, {"NEW_P", 2}});
    run(Action::Stage{"quad"});
    EXPECT_TRUE(params.edits.empty());
    // With nothing to stage, the user's group selection is left alone.
    EXPECT_EQ(params.selected_groups, (std::set<std::string>{"ATC"}));
    EXPECT_EQ(take(), (Outcomes{views::Status{protocol::FeedbackLevel::Ok,
                                              "Preset \"quad\": FC already matches"}}));

    // An unknown preset name is ignored without a message.
    run(Action::Stage{"gone"});
    EXPECT_TRUE(take().empty());
}

TEST_F(PresetActions, ApplyRowWritesOrStagesOneValue) {
    struct Case {
        const char* name;
        PresetRow row;
        float reference;
        bool single_bit;
        std::uint8_t bit;
        float want;
    };
    // A single-bit apply takes one bit from the row and the rest from the reference: bit 2 of 4 is
    // set, so 0 becomes 4; bit 2 of 0 is clear, so 7 becomes 3. The masked row gives (0b1010 &
    // ~0b0011) | 0b0001 = 0b1001, and the plain row replaces the value outright.
    const Case cases[] = {
        {"single bit set from the row", row("P", 4), 0, true, 2, 4},
        {"single bit cleared from the row", row("P", 0), 7, true, 2, 3},
        {"masked row", row("P", 0b0001, 0b0011u), 0b1010, false, 0, 0b1001},
        {"plain row", row("P", 2.5f), 1, false, 0, 2.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same preset file and reference, so no row of an earlier case
        // remains.
        save("p", {c.row});
        set_reference({{"P", c.reference}});
        offline = false;
        run(Action::ApplyRow{"p", "P", c.single_bit, c.bit});
        EXPECT_EQ(take(),
                  (Outcomes{views::Send{Command::SetParam{"P", c.want, 9}},
                            protocol::ConsoleLine{protocol::LogLevel::Info,
                                                  fmt::format("Preset \"p\": set P = {}",
                                                              text::shortest_f32(c.want))}}));
        offline = true;
        run(Action::ApplyRow{"p", "P", c.single_bit, c.bit});
        // The edit of the previous case is still staged here, but all four expected values differ,
        // so a stale one would fail.
        EXPECT_EQ(params.edits.at("P"), c.want);
        EXPECT_EQ(take(), (Outcomes{protocol::ConsoleLine{
                              protocol::LogLevel::Info, fmt::format("Preset \"p\": staged P = {}",
                                                                    text::shortest_f32(c.want))}}));
    }
    // A parameter the reference lacks, or a row the preset lacks: nothing at all.
    offline = false;
    run(Action::ApplyRow{"p", "MISSING", false, 0});
    // P is still in the preset, so clearing the reference isolates the case of a missing
    // parameter. One check at the end covers both silent calls.
    reference.clear();
    run(Action::ApplyRow{"p", "P", false, 0});
    EXPECT_TRUE(take().empty());
}

TEST_F(PresetActions, ApplyRowSendsWholeNumbersToIntegerParameters) {
    save("p", {row("SERIAL1_BAUD", 57.6f)});
    // The type code 4, unlike the 9 used elsewhere, makes the value whole before sending: 57.6 is
    // rounded to 58, where truncation would give 57.
    set_reference({{"SERIAL1_BAUD", 115}}, 4);
    run(Action::ApplyRow{"p", "SERIAL1_BAUD", false, 0});
    const auto sent = take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], (Outcome{views::Send{Command::SetParam{"SERIAL1_BAUD", 58, 4}}}));
}

TEST_F(PresetActions, SaveCreatesSelectsAndReportsFailures) {
    // The text still standing in the input field; a successful save clears it.
    state.new_preset_name = "Quad 5\"";
    run(Action::Save{"Quad 5", {row("A", 1), row("B", 2)}});
    EXPECT_EQ(state.selected, "Quad 5");
    EXPECT_TRUE(state.new_preset_name.empty());
    EXPECT_EQ(preset("Quad 5").rows.size(), 2u);
    EXPECT_EQ(take(), (Outcomes{views::Status{protocol::FeedbackLevel::Ok,
                                              "Preset \"Quad 5\" saved (2 params)"}}));

    // The folder cannot be written: a file stands where a folder is needed.
    std::filesystem::remove_all(dir);
    // The temporary stream creates the file and closes it at the end of the statement, so dir is a
    // plain file before Save runs.
    std::ofstream(dir) << "not a folder";
    state.new_preset_name = "x";
    run(Action::Save{"Other", {}});
    const auto failed = take();
    ASSERT_EQ(failed.size(), 1u);
    const auto* status = std::get_if<views::Status>(&failed[0]);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->level, protocol::FeedbackLevel::Error);
    // Just the prefix is checked, since the rest of the message depends on the system error.
    EXPECT_TRUE(status->text.starts_with("Preset save failed: ")) << status->text;
    // The typed name survives a failed save, so the user can try again without retyping it.
    EXPECT_EQ(state.new_preset_name, "x");
    EXPECT_TRUE(state.presets.empty()) << "re-read: nothing lists";
}

TEST_F(PresetActions, RowEditsRewriteTheFile) {
    save("p", {row("LOG_BITMASK", 5, 0x0Fu, "logs"), row("B", 1)});
    // Text left in the add-row fields, which a successful SetRow clears.
    state.add_name = "log_bitmask";
    state.add_value = "255";
    // The new value is cut to the bits the row owns, 255 & 0x0F = 15, while mask and comment stay.
    run(Action::SetRow{"p", "LOG_BITMASK", 255});
    EXPECT_EQ(preset("p").rows[0], row("LOG_BITMASK", 15, 0x0Fu, "logs"));
    EXPECT_TRUE(state.add_name.empty());
    EXPECT_TRUE(state.add_value.empty());

    // A name the preset lacks is appended at the end as a plain row. SetComment on a missing row
    // adds nothing.
    run(Action::SetRow{"p", "C", 3});
    run(Action::SetComment{"p", "B", "tuned"});
    run(Action::SetComment{"p", "NOPE", "ignored"});
    EXPECT_EQ(preset("p").rows,
              (std::vector<PresetRow>{row("LOG_BITMASK", 15, 0x0Fu, "logs"),
                                      row("B", 1, std::nullopt, "tuned"), row("C", 3)}));
    run(Action::RemoveRow{"p", "B"});
    EXPECT_EQ(preset("p").rows.size(), 2u);
    EXPECT_TRUE(take().empty()) << "row edits say nothing when they work";

    // Editing a row of an unknown preset must not create a file for it.
    run(Action::SetRow{"gone", "A", 1});
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.param"));
}

TEST_F(PresetActions, BitsAndOwnAll) {
    param_meta::ParamMeta meta;
    // The documented bits 0 and 4 count towards the mask even where neither the reference nor the
    // row has them set.
    meta.bitmask = {{0, "Fast"}, {4, "IMU"}};
    defs["LOG_BITMASK"] = meta;
    set_reference({{"LOG_BITMASK", 0b0100}});
    save("p", {row("LOG_BITMASK", 0b0001)});

    // Don't care on a mask-free row: the row owns documented, reference and own bits but this one.
    run(Action::SetBit{"p", "LOG_BITMASK", BitState::DontCare, 0});
    // The documented bits 0b10001, the reference 0b00100 and the row's 0b00001 join to 0b10101;
    // without bit 0 the mask is 0b10100. The value loses its bit 0 too, because bits outside the
    // mask are not kept.
    EXPECT_EQ(preset("p").rows[0], row("LOG_BITMASK", 0, 0b10100u));
    run(Action::SetBit{"p", "LOG_BITMASK", BitState::Set, 1});
    // Setting a bit outside the mask adds it to both: bit 1 turns the mask 0b10100 into 0b10110.
    EXPECT_EQ(preset("p").rows[0], row("LOG_BITMASK", 0b0010, 0b10110u));

    // "all": the don't-care bits take the reference's, and the mask goes.
    run(Action::OwnAll{"p", "LOG_BITMASK"});
    // The reference's bit 2 does not come back: the row owned that bit as clear, and the reference
    // has nothing set outside the mask 0b10110.
    EXPECT_EQ(preset("p").rows[0], row("LOG_BITMASK", 0b0010));
    EXPECT_TRUE(take().empty());
}

TEST_F(PresetActions, DeleteClearsTheSelectionEvenWhenItFails) {
    save("a", {row("A", 1)});
    save("b", {row("B", 1)});
    state.selected = "a";
    run(Action::Delete{"a"});
    EXPECT_FALSE(state.selected);
    EXPECT_EQ(state.presets.size(), 1u);
    EXPECT_EQ(take(),
              (Outcomes{protocol::ConsoleLine{protocol::LogLevel::Info, "Preset \"a\" deleted"}}));

    // Selects the preset that is already gone, so the second delete fails on a missing file.
    state.selected = "a";
    run(Action::Delete{"a"});
    EXPECT_FALSE(state.selected);
    const auto failed = take();
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_TRUE(std::get_if<views::Status>(&failed[0]));
    EXPECT_TRUE(std::get_if<views::Status>(&failed[0])->text.starts_with("Delete failed: "));
}

TEST_F(PresetActions, RenameMovesTheSelection) {
    save("a", {row("A", 1)});
    save("b", {row("B", 1)});
    state.selected = "a";
    // The target name is taken, so the rename is refused and the selection stays on the old name.
    // The successful rename below says nothing and takes the selection with it.
    run(Action::Rename{"a", "b"});
    EXPECT_EQ(take(), (Outcomes{views::Status{protocol::FeedbackLevel::Error,
                                              "Rename failed: preset \"b\" already exists"}}));
    EXPECT_EQ(state.selected, "a");
    run(Action::Rename{"a", "c"});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(state.selected, "c");
    EXPECT_TRUE(find_preset(state.presets, "c"));
    EXPECT_FALSE(find_preset(state.presets, "a"));
}

TEST_F(PresetActions, Import) {
    const auto source = tmp.path() / "in";
    std::filesystem::create_directories(source);
    // Mixes the comma and equals forms and repeats A. The repeat makes no second row, and under
    // the mask 0x1 both 1 and 3 give 1.
    std::ofstream(source / "My quad #2.param") << "A,1 # @mask=0x1 one\nB=2\nA,3\n";
    std::ofstream(source / "empty.parm") << "# nothing here\n";
    std::ofstream(source / "???.param") << "A,1\n";

    run(Action::Import{source / "My quad #2.param"});
    // The preset is named after the file, without its extension and without the # character.
    EXPECT_EQ(state.selected, "My quad 2");
    EXPECT_EQ(preset("My quad 2").rows,
              (std::vector<PresetRow>{row("A", 1, 1u, "one"), row("B", 2)}));
    EXPECT_EQ(take(), (Outcomes{views::Status{protocol::FeedbackLevel::Ok,
                                              "Preset \"My quad 2\" imported (2 params)"}}));

    // An import does not overwrite: the same file a second time is refused because the preset now
    // exists.
    run(Action::Import{source / "My quad #2.param"});
    EXPECT_EQ(take(),
              (Outcomes{views::Status{protocol::FeedbackLevel::Warn,
                                      "Preset \"My quad 2\" already exists — delete it first"}}));
    run(Action::Import{source / "???.param"});
    EXPECT_EQ(take(), (Outcomes{views::Status{protocol::FeedbackLevel::Error,
                                              "Import failed: unusable file name"}}));
    run(Action::Import{source / "empty.parm"});
    EXPECT_EQ(take(), (Outcomes{views::Status{protocol::FeedbackLevel::Warn,
                                              "Import failed: no NAME,VALUE lines in file"}}));
    // A file without any usable line must not leave an empty preset behind.
    EXPECT_FALSE(find_preset(state.presets, "empty"));
    run(Action::Import{source / "missing.param"});
    const auto failed = take();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(
        std::get_if<views::Status>(&failed[0])->text.starts_with("Import failed: cannot open"));
}

TEST_F(PresetActions, PasteMergesClipboardRows) {
    save("p", {row("A", 1, std::nullopt, "keep")});
    run(Action::Paste{"p", ""});
    EXPECT_EQ(take(), (Outcomes{views::Status{protocol::FeedbackLevel::Warn,
                                              "No NAME,VALUE lines in clipboard"}}));
    // Text without a single usable line gives one outcome and changes no row.
    run(Action::Paste{"p", "just words\n"});
    EXPECT_EQ(take().size(), 1u);
    // The stray byte follows the four bytes of the first line plus D and a space, hence byte 6.
    // The paste is refused as a whole: the valid C line before it is not merged either.
    run(Action::Paste{"p", "C,1\nD \xa3,2\n"});
    EXPECT_EQ(take(), (Outcomes{views::Status{protocol::FeedbackLevel::Warn,
                                              "Paste refused: invalid UTF-8 at byte 6"}}));
    EXPECT_EQ(preset("p").rows, (std::vector<PresetRow>{row("A", 1, std::nullopt, "keep")}));

    // Three lines, two parameters. A gets the new value and keeps its comment; B takes 4 from its
    // last line and the comment from the earlier one. The message counts parameters, not lines.
    run(Action::Paste{"p", "param set A 2\nB = 3 # new\nB,4\n"});
    EXPECT_EQ(preset("p").rows, (std::vector<PresetRow>{row("A", 2, std::nullopt, "keep"),
                                                        row("B", 4, std::nullopt, "new")}));
    EXPECT_EQ(take(), (Outcomes{views::Status{protocol::FeedbackLevel::Ok,
                                              "2 param(s) merged into \"p\""}}));
}

// LOG_BITMASK with every bit and a mask of bits up to 27: the word read from the file (0x8980519)
// is what the preset compares, applies, stages, edits and writes back; only the value sent is a
// float, made once from the whole word.
TEST_F(PresetActions, MaskedWordsBeyondAFloatStayExact) {
    { std::ofstream(dir / "logs.param") << "LOG_BITMASK,4294967295 # @mask=0x8980519 all logs\n"; }
    state.presets = param_presets::list_presets(dir);
    const std::uint32_t word = 0x8980519u;
    // The float the wire carries: the word's 24 highest bits, 0x8980510 (the nearest float,
    // 0x8980520, would set bit 5, outside the mask).
    const float sent = param_bits::bits_to_value_truncated(word);
    ASSERT_EQ(param_bits::value_to_bits(sent), 0x8980510u);
    ASSERT_EQ(param_presets::row_bits(preset("logs").rows.at(0)), word);

    // The vehicle's float of the word misses bits 0 and 3 of it: the row differs.
    set_reference({{"LOG_BITMASK", sent}}, 6);
    EXPECT_EQ(summarize(preset("logs"), reference).differing, 1u);
    set_reference({{"LOG_BITMASK", 0}}, 6);
    EXPECT_EQ(summarize(preset("logs"), reference).differing, 1u);

    // Rounding to the nearest float and then masking would lose bit 4 as well: 0x8980520 &
    // 0x8980519 = 0x8980500. The value sent must be the truncated float of the whole word.
    run(Action::ApplyRow{"logs", "LOG_BITMASK", false, 0});
    EXPECT_EQ(take().at(0), (Outcome{views::Send{Command::SetParam{"LOG_BITMASK", sent, 6}}}))
        << "not 0x8980500, the word's float cut to the mask";
    run(Action::Stage{"logs"});
    EXPECT_EQ(params.edits.at("LOG_BITMASK"), sent);
    take();

    // Bit edits, a typed value and a pasted line keep the word.
    run(Action::SetBit{"logs", "LOG_BITMASK", BitState::Clear, 0});
    EXPECT_EQ(param_presets::row_bits(preset("logs").rows.at(0)), word & ~1u);
    // 144180504 is the word without bit 0. Had the row passed through a float, the file would hold
    // 144180496 or 144180512.
    EXPECT_NE(files::read_all(dir / "logs.param")->find("LOG_BITMASK,144180504.000000 "),
              std::string::npos)
        << *files::read_all(dir / "logs.param");
    // The pasted line has no mask or comment, and the row keeps its own, as the checks at the end
    // confirm.
    run(Action::Paste{"logs", "LOG_BITMASK,144180505\n"});
    EXPECT_EQ(param_presets::row_bits(preset("logs").rows.at(0)), word);
    // The typed text is turned into an action first. 144180489 is the word without bit 4, a
    // difference of 16.
    run(*value_edit_choice("logs", preset("logs").rows.at(0), "144180489")); // 0x8980509
    EXPECT_EQ(param_presets::row_bits(preset("logs").rows.at(0)), 0x8980509u);
    EXPECT_EQ(preset("logs").rows.at(0).mask, word);
    EXPECT_EQ(preset("logs").rows.at(0).comment, "all logs");
}

TEST_F(PresetActions, QueuedActionsWaitForTheJobBeforeThem) {
    save("p", {row("A", 1)});
    state.queued = {Action::SetRow{"p", "B", 2}, Action::SetRow{"p", "C", 3}};
    // Goes through by hand the cycle a queued file action needs: next_job plans it and marks a job
    // as running, run_job does the file work with the folder and the job alone, and
    // apply_job_result puts the result into the state and clears the mark.
    auto job = next_job(state, reference, defs, out);
    ASSERT_TRUE(job);
    EXPECT_TRUE(state.job_running);
    EXPECT_FALSE(next_job(state, reference, defs, out)) << "one job out at a time";
    apply_job_result(state, run_job(dir, std::move(*job)), out);
    EXPECT_FALSE(state.job_running);
    job = next_job(state, reference, defs, out);
    ASSERT_TRUE(job) << "the second is planned against the re-read library";
    apply_job_result(state, run_job(dir, std::move(*job)), out);
    // Had the second action been planned from the list as it was before the first one ran, its
    // rewrite of the file would have dropped row B.
    EXPECT_EQ(preset("p").rows, (std::vector<PresetRow>{row("A", 1), row("B", 2), row("C", 3)}));

    // Actions that end while planned do not hold the queue.
    state.queued = {Action::Import{tmp.path() / "???.param"}, Action::Reload{}};
    // The import is turned down for its file name while being planned and yields no job, so the
    // same call moves on to Reload and leaves the queue empty.
    job = next_job(state, reference, defs, out);
    ASSERT_TRUE(job);
    EXPECT_TRUE(std::holds_alternative<FileJob::Reload>(job->work));
    EXPECT_TRUE(state.queued.empty());
}

} // namespace views_presets_actions_test
