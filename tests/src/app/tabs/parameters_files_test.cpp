// Parameter files read and written for the Parameters tab's outcomes.
#include "../../params/param_test_support.hpp"
#include "app/tabs/parameters.hpp"
#include "temp_dir.hpp"
#include "views/parameters/parameters.hpp"
#include "views/parameters/session.hpp"

#include <gtest/gtest.h>

namespace app_tabs_parameters_files_test {

using namespace views::parameters;
using namespace app::param_files;
using param_test::LogCapture;

namespace {

// The expected log records are looked up under this target, so the same words logged elsewhere do
// not pass the filter in the open test.
constexpr const char* target = "skarnvelde::views::parameters";

// Sets only the value of each parameter; the type, index and default stay as a new Parameter has
// them. A name given twice keeps its last value.
protocol::ParamTable table(std::initializer_list<std::pair<const char*, float>> values) {
    protocol::ParamTable out;
    for (const auto& [name, value] : values)
        out[name] = protocol::Parameter{.value = value};
    return out;
}

// The type decides whether a load looks for a migration: the tests below see 2 reported as Copter,
// and pass 10 for a rover.
protocol::FcState vehicle_state(std::string fw_version, protocol::ParamTable params,
                                std::uint8_t mav_type = 2) {
    protocol::FcState s;
    s.fw_version = std::move(fw_version);
    s.vehicle_type = mav_type;
    s.params = std::move(params);
    return s;
}

// Outcomes of other kinds are skipped, so the result can be shorter than the input, and each level
// but Error reads as "info: ". A test that must rule out other kinds has to check the size of the
// outcomes too.
std::vector<std::string> texts(const Outcomes& out) {
    std::vector<std::string> t;
    for (const auto& o : out) {
        if (const auto* line = std::get_if<protocol::ConsoleLine>(&o))
            t.push_back((line->level == protocol::LogLevel::Error ? "error: " : "info: ") +
                        line->text);
    }
    return t;
}

class ParamFiles : public ::testing::Test {
protected:
    // The capture is one shared instance, so records left by an earlier test could satisfy a check
    // in this one.
    void SetUp() override { LogCapture::instance().clear(); }
    // Returns the full path because the messages under test quote it. The same name used again
    // gives the same path, with the text written anew.
    std::filesystem::path file(const std::string& name, const std::string& text) {
        const auto path = dir / name;
        param_test::write_text(path, text);
        return path;
    }
    test_support::TempDir dir;
    ParametersUiState ui;
};

} // namespace

// A file value is staged when it differs from the vehicle's or when the vehicle lacks the name.
// The blocks share one UI state, so what one stages is still there for the next.
TEST_F(ParamFiles, LoadReportsWhatItStaged) {
    // A rover: no migration check to add to the messages.
    const auto vehicle =
        vehicle_state("4.6.2", table({{"A", 1}, {"B", 2}, {"INS_ACCOFFS_X", 0.1f}}), 10);
    {
        const auto path = file("same.param", "A,1\nB,2\n");
        const auto out = load_with_migration(ui, vehicle, {}, path);
        EXPECT_EQ(texts(out).back(), "info: Loaded 0 changed params from " + path.string());
        EXPECT_TRUE(ui.edits.empty());
    }
    {
        // Of four lines, A (5 against 1) and NEW_ONE (missing on the vehicle) are staged. The
        // other two are dismissed, and RC1_TRIM, though missing on the vehicle as well, does not
        // raise the "not on FC" count.
        const auto path = file("cal.param", "A,5\nINS_ACCOFFS_X,0.3\nRC1_TRIM,1500\nNEW_ONE,1\n");
        const auto out = load_with_migration(ui, vehicle, {}, path);
        EXPECT_EQ(texts(out).back(), "info: Loaded 2 changed params (1 not on FC) from " +
                                         path.string() + ", 2 cal/trim params dismissed");
        EXPECT_EQ(ui.edits, (ValueMap{{"A", 5}, {"NEW_ONE", 1}}));
    }
    {
        // The edits of the block before are removed so that they cannot mix with this load. With
        // dismissal off, INS_ACCOFFS_X (0.3 against 0.1) and the missing RC1_TRIM both count as
        // changed, and the message loses its last part.
        ui.edits.clear();
        ui.dismiss_cal_trims = false;
        const auto path = file("cal2.param", "INS_ACCOFFS_X,0.3\nRC1_TRIM,1500\n");
        const auto out = load_with_migration(ui, vehicle, {}, path);
        EXPECT_EQ(texts(out).back(),
                  "info: Loaded 2 changed params (1 not on FC) from " + path.string());
    }
    {
        const auto out = load_with_migration(ui, vehicle, {}, dir / "missing.param");
        // Both sizes are checked because texts() drops other kinds: a failed read yields one error
        // line and no further outcome.
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(texts(out).size(), 1u);
        EXPECT_TRUE(texts(out)[0].starts_with("error: Load failed: ")) << texts(out)[0];
    }
}

TEST_F(ParamFiles, LoadPreparesAMigrationForAnotherRelease) {
    // Three old names of Copter 4.5->4.6: saved by 4.5.
    const auto path = file("c45.param", "H_RSC_AROT_ENG_T,1\nH_RSC_AROT_MN_EN,2\nPLDP_RNG_MIN,3\n");
    // An open review is planted here to show that a load which prepares a new migration also
    // closes the review of an earlier one.
    ui.review = views::migrate_review::MigrateReview{};
    // The vehicle has no parameters, so all three lines count as changed and as not on the FC. Its
    // 4.6.2 is cut to 4.6 before it is compared with the file's 4.5.
    auto out = load_with_migration(ui, vehicle_state("4.6.2", {}), {}, path);
    ASSERT_TRUE(ui.migration);
    EXPECT_EQ(ui.migration->from_version, "4.5");
    EXPECT_EQ(ui.migration->detected_version, "4.5");
    EXPECT_EQ(ui.migration->fc_version, "4.6");
    EXPECT_EQ(ui.migration->vehicle, "Copter");
    EXPECT_EQ(ui.migration->path, path);
    EXPECT_EQ(ui.migration->params.size(), 3u);
    EXPECT_FALSE(ui.review);
    EXPECT_EQ(texts(out).back(),
              "info: Loaded 3 changed params (3 not on FC) from " + path.string() +
                  ". File looks like Copter 4.5, FC runs 4.6: review the migration in the "
                  "Parameters tab");
    EXPECT_TRUE(LogCapture::instance().has(
        target, "param load: file=" + path.string() +
                    " (3 params), fc_fw_version=\"4.6.2\" → fc_ver=Some(\"4.6\"), mav_type=2 → "
                    "detected=Some((\"Copter\", \"4.5\"))"));

    // The same file against a 4.5 vehicle: no migration, the earlier one is dropped.
    load_with_migration(ui, vehicle_state("4.5.7", {}), {}, path);
    // 4.5.7 is cut to 4.5, which equals the release detected in the file, so the load resets the
    // pending migration instead of leaving the one made above.
    EXPECT_FALSE(ui.migration);
    // A rover never gets one.
    load_with_migration(ui, vehicle_state("4.6.2", {}, 10), {}, path);
    EXPECT_FALSE(ui.migration);
    // A file with none of the renamed names is taken for 4.2.
    const auto plain = file("plain.param", "FOO,1\n");
    // With no marker in the file the assumed 4.2 still differs from the vehicle's 4.6, so a
    // migration is prepared even here.
    load_with_migration(ui, vehicle_state("4.6.2", {}), {}, plain);
    ASSERT_TRUE(ui.migration);
    EXPECT_EQ(ui.migration->from_version, "4.2");
}

// An empty firmware text leaves no release to compare with. The values are staged all the same,
// and detection from the names still runs, as the log record shows.
TEST_F(ParamFiles, LoadWithUnknownFirmwareSkipsTheMigrationCheck) {
    const auto path = file("x.param", "H_RSC_AROT_ENG_T,1\nH_RSC_AROT_MN_EN,2\nPLDP_RNG_MIN,3\n");
    const auto out = load_with_migration(ui, vehicle_state("", {}), {}, path);
    // The whole list is compared because the order counts: the notice about the skipped check
    // comes before the load's result.
    EXPECT_EQ(texts(out),
              (std::vector<std::string>{
                  "info: FC version unknown — loaded params without migration check",
                  "info: Loaded 3 changed params (3 not on FC) from " + path.string()}));
    EXPECT_FALSE(ui.migration);
    EXPECT_TRUE(LogCapture::instance().has(
        target, "param load: file=" + path.string() +
                    " (3 params), fc_fw_version=\"\" → fc_ver=None, mav_type=2 → "
                    "detected=Some((\"Copter\", \"4.5\"))"));
}

// The vehicle and release are guessed from the names in the file, then matched against the rows
// available. What is checked is the choice, not the content of the definitions.
TEST_F(ParamFiles, OpenPicksVehicleAndDefinitions) {
    const auto copter46 = param_test::gzip(param_test::defs_xml("C46"));
    // The gaps are deliberate: plane has 4.5 and 4.6 but no 4.2, copter has 4.6 alone, and sub and
    // rover have no row. One definitions blob serves all rows.
    const param_meta::BakedRow rows[] = {{"ArduPlane", "4.5", copter46},
                                         {"ArduPlane", "4.6", copter46},
                                         {"ArduCopter", "4.6", copter46},
                                         {"AntennaTracker", "4.5", copter46},
                                         {"AntennaTracker", "4.6", copter46}};
    struct Case {
        const char* name;
        const char* text;
        const char* vehicle;
        const char* version;
        const char* record; // expected "looks like" record, or nullptr for none
    };
    // A plane file is taken for 4.2; of 4.5 and 4.6 the nearer is 4.5, and the substitution is
    // logged. An exact match, the tracker's newest row and the 4.7 used when a vehicle has no rows
    // leave no such record.
    const Case cases[] = {
        {"plane markers first", "MOT_THST_HOVER,0.3\nQ_ENABLE,1\n", "ArduPlane", "4.5",
         "looks like ArduPlane 4.2 — using nearest available 4.5 definitions"},
        {"no marker: plane", "FOO,1\n", "ArduPlane", "4.5",
         "looks like ArduPlane 4.2 — using nearest available 4.5 definitions"},
        {"copter of 4.6",
         "PILOT_SPEED_UP,250\nH_RSC_AROT_ENBL,1\nH_RSC_AROT_RAMP,1\nPLDP_RNG_MAX,1\n", "ArduCopter",
         "4.6", nullptr},
        {"tracker: newest row, no record", "YAW_SLEW_TIME,2\n", "AntennaTracker", "4.6", nullptr},
        {"sub without rows", "SURFACE_DEPTH,-10\n", "ArduSub", "4.7", nullptr},
        {"rover without rows", "CRUISE_SPEED,2\n", "Rover", "4.7", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or the record of a plane case would count for the later ones that
        // expect none.
        LogCapture::instance().clear();
        const auto path = file("s.param", c.text);
        const auto session = open_file_session(path, rows);
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ(session->vehicle, c.vehicle);
        EXPECT_EQ(session->version, c.version);
        EXPECT_EQ(session->path, path);
        // The text gives only names and values, so the remaining fields are filled alike for every
        // parameter, and no default is claimed.
        for (const auto& [name, p] : session->params) {
            EXPECT_EQ(p.param_type, 9);
            EXPECT_EQ(p.index, 0);
            EXPECT_FALSE(p.default_);
        }
        // Absence must be provable too, so the records are searched for the common words; has() is
        // then used for the exact text.
        bool logged = false;
        for (const auto& r : LogCapture::instance().records())
            if (r.target == target && r.text.find("looks like") != std::string::npos) logged = true;
        EXPECT_EQ(logged, c.record != nullptr);
        if (c.record) {
            EXPECT_TRUE(LogCapture::instance().has(target, path.string() + ": " + c.record));
        }
    }
    // A file that can be read but holds only a comment is an error as well, not an empty session.
    const auto empty = open_file_session(file("e.param", "# nothing\n"), rows);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "no parameters found in " + (dir / "e.param").string());
    EXPECT_FALSE(open_file_session(dir / "missing.param", rows));
}

// Saving merges the staged values into the session, writes the file, and after a successful write
// moves the session's path and clears the edits and write errors.
TEST_F(ParamFiles, SaveSessionAddsStagedNames) {
    FileSession session{.path = dir / "a.param",
                        .vehicle = "ArduCopter",
                        .version = "4.6",
                        .params = table({{"A", 1}, {"B", 2}})};
    // B replaces the 2 in the session and NEW is added, so three parameters are written: A, B and
    // NEW.
    ui.edits = {{"B", 3}, {"NEW", 4}};
    ui.write_errors = {{"B", "x"}};
    const auto saved = save_file_session(session, ui, dir / "b.param");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, 3u);
    EXPECT_EQ(session.path, dir / "b.param");
    EXPECT_EQ(param_test::read_text(dir / "b.param"), "A,1.000000\nB,3.000000\nNEW,4.000000\n");
    EXPECT_EQ(session.params.at("NEW").param_type, 9);
    EXPECT_TRUE(ui.edits.empty());
    EXPECT_TRUE(ui.write_errors.empty());

    ui.edits = {{"A", 9}};
    // The folder "no" does not exist, so the write fails. The path and the staged edit stay, which
    // lets the user save again elsewhere, though the session's own value has already changed.
    EXPECT_FALSE(save_file_session(session, ui, dir / "no" / "folder.param"));
    EXPECT_EQ(session.params.at("A").value, 9.0f); // copied before the write
    EXPECT_EQ(session.path, dir / "b.param");
    EXPECT_EQ(ui.edits.at("A"), 9.0f);
}

// Unlike a session save, the export writes no staged name that is missing from the given
// parameters: NOT_THERE is left out and the count is 2.
TEST(ParameterTextFile, ExportLaysStagedValuesOverTheParameters) {
    test_support::TempDir dir;
    ParametersUiState ui;
    ui.edits = {{"B", 5}, {"NOT_THERE", 9}};
    const auto written = save_to_file(ui, table({{"A", 1}, {"B", 2}}), dir / "x.param");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 2u);
    EXPECT_EQ(param_test::read_text(dir / "x.param"), "A,1.000000\nB,5.000000\n");
}

} // namespace app_tabs_parameters_files_test
