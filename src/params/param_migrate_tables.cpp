// The built-in rename tables. Each table is written as data: old name, new name, scale, and for
// the newest tables the conversion kind, whether the rule is backed by firmware conversion code,
// and a note for the operator. The regular families of 4.6->4.7 (stream rates per telemetry port,
// rangefinders per instance, the position controller under two prefixes) are spelled once and
// expanded per instance.
#include "params/param_migrate.hpp"
#include "util/text_format.hpp"

#include <fmt/format.h>

namespace param_migrate {
namespace {

// Serves lengths, speeds and angles alike: 1500 cm becomes 15 m, and 4500 centidegrees become 45
// degrees.
constexpr float cm = 0.01f; // centi-units to units

// Holds views of string literals; Builder::add makes the owning copies. A rule that gives no scale
// leaves the value as it is.
struct Rule {
    std::string_view old_name;
    std::string_view new_name;
    float scale = 1.0f;
};

// ---- Tables up to 4.6: renames carry neither a kind nor a verification mark. ----------------

constexpr Rule mount_renames[] = {
    {"MNT_DEFLT_MODE", "MNT1_DEFLT_MODE"}, {"MNT_LEAD_PTCH", "MNT1_LEAD_PTCH"},
    {"MNT_LEAD_RLL", "MNT1_LEAD_RLL"},     {"MNT_NEUTRAL_X", "MNT1_NEUTRAL_X"},
    {"MNT_NEUTRAL_Y", "MNT1_NEUTRAL_Y"},   {"MNT_NEUTRAL_Z", "MNT1_NEUTRAL_Z"},
    {"MNT_RETRACT_X", "MNT1_RETRACT_X"},   {"MNT_RETRACT_Y", "MNT1_RETRACT_Y"},
    {"MNT_RETRACT_Z", "MNT1_RETRACT_Z"},   {"MNT_TYPE", "MNT1_TYPE"},
};

// Used for Copter only, in the step from 4.2 to 4.3.
constexpr Rule proximity_renames[] = {
    {"PRX_IGN_ANG1", "PRX1_IGN_ANG1"}, {"PRX_IGN_ANG2", "PRX2_IGN_ANG2"},
    {"PRX_IGN_ANG3", "PRX1_IGN_ANG3"}, {"PRX_IGN_ANG4", "PRX3_IGN_ANG4"},
    {"PRX_IGN_WID1", "PRX1_IGN_WID1"}, {"PRX_IGN_WID2", "PRX4_IGN_WID2"},
    {"PRX_IGN_WID3", "PRX3_IGN_WID3"}, {"PRX_IGN_WID4", "PRX3_IGN_WID4"},
    {"PRX_MAX", "PRX4_MAX"},           {"PRX_MIN", "PRX1_MIN"},
    {"PRX_ORIENT", "PRX1_ORIENT"},     {"PRX_TYPE", "PRX1_TYPE"},
    {"PRX_YAW_CORR", "PRX1_YAW_CORR"},
};

// Suffixes only. add_removed_mounts puts "MNT_" and "MNT2_" in front, which makes 24 names out of
// these twelve.
constexpr std::string_view mount_axes_removed[] = {
    "ANGMAX_PAN", "ANGMAX_ROL", "ANGMAX_TIL", "ANGMIN_PAN", "ANGMIN_ROL", "ANGMIN_TIL",
    "RC_IN_PAN",  "RC_IN_ROLL", "RC_IN_TILT", "STAB_PAN",   "STAB_ROLL",  "STAB_TILT",
};

// Shared by Copter and Plane for 4.3 to 4.4.
constexpr Rule camera_renames[] = {
    {"BRD_SAFETYENABLE", "BRD_SAFETY_DEFLT"}, {"CAM_DURATION", "CAM1_DURATION"},
    {"CAM_FEEDBACK_PIN", "CAM2_FEEDBAK_PIN"}, {"CAM_FEEDBACK_POL", "CAM2_FEEDBAK_POL"},
    {"CAM_RELAY_ON", "CAM1_RELAY_ON"},        {"CAM_SERVO_OFF", "CAM1_SERVO_OFF"},
    {"CAM_SERVO_ON", "CAM1_SERVO_ON"},        {"CAM_TRIGG_DIST", "CAM1_TRIGG_DIST"},
    {"CAM_TRIGG_TYPE", "CAM2_TYPE"},          {"CAM_TYPE", "CAM1_TYPE"},
};

// Copter only. The target H_RSC_AROT_ENG_T is itself renamed in copter_renames_4_6, so a plan that
// spans both tables applies two steps to it.
constexpr Rule heli_renames_4_4[] = {
    {"H_COLYAW", "H_COL2YAW"},
    {"H_RSC_AROT_PCT", "H_RSC_AROT_ENG_T"},
};

// Shared by both vehicles for 4.4 to 4.5. Old names must be unique within a table, new names need
// not be: three CAN parameters end in KDE_NPOLE, and a file holding several of them gets a plan
// row for each. SIM_PLD_HEIGHT keeps its name and changes only its unit, which still counts as a
// step.
constexpr Rule shared_renames_4_5[] = {
    {"CAN_D1_KDE_NPOLE", "KDE_NPOLE"},
    {"CAN_D2_KDE_NPOLE", "KDE_NPOLE"},
    {"CAN_D3_KDE_NPOLE", "KDE_NPOLE"},
    {"COMPASS_TYPEMASK", "COMPASS_DISBLMSK"},
    {"RELAY_DEFAULT", "RELAY1_DEFAULT"},
    {"RELAY_PIN", "RELAY1_PIN"},
    {"RELAY_PIN2", "RELAY2_PIN"},
    {"RELAY_PIN3", "RELAY3_PIN"},
    {"RELAY_PIN4", "RELAY4_PIN"},
    {"RELAY_PIN5", "RELAY5_PIN"},
    {"RELAY_PIN6", "RELAY6_PIN"},
    {"SIM_WIND_T_", "SIM_WIND_T"},
    {"SIM_PLD_HEIGHT", "SIM_PLD_HEIGHT", cm},
};

// The scaled entries keep their sign: a LIM_PITCH_MIN of -2500 becomes a PTCH_LIM_MIN_DEG of -25.
constexpr Rule plane_renames_4_5[] = {
    {"ALT_HOLD_RTL", "RTL_ALTITUDE", cm},      {"ARSPD_FBW_MAX", "AIRSPEED_MAX"},
    {"ARSPD_FBW_MIN", "AIRSPEED_MIN"},         {"LAND_PITCH_CD", "LAND_PITCH_DEG", cm},
    {"LIM_PITCH_MAX", "PTCH_LIM_MAX_DEG", cm}, {"LIM_PITCH_MIN", "PTCH_LIM_MIN_DEG", cm},
    {"LIM_ROLL_CD", "ROLL_LIMIT_DEG", cm},     {"MIN_GNDSPD_CM", "MIN_GROUNDSPEED", cm},
    {"Q_ACCEL_Z", "Q_PILOT_ACCEL_Z", cm},      {"Q_VELZ_MAX", "Q_PILOT_SPD_UP", cm},
    {"Q_VELZ_MAX_DN", "Q_PILOT_SPD_DN", cm},   {"TRIM_PITCH_CD", "PTCH_TRIM_DEG", cm},
};

// Dropped for both vehicles between 4.4 and 4.5.
constexpr std::string_view can_test_removed[] = {
    "CAN_D1_TST_ID", "CAN_D1_TST_LPR8", "CAN_D2_TST_ID", "CAN_D2_TST_LPR8",
    "CAN_D3_TST_ID", "CAN_D3_TST_LPR8", "GPS_BLEND_TC",
};

// Takes up H_RSC_AROT_ENG_T where heli_renames_4_4 left it, so its spelling here must match the
// target there.
constexpr Rule copter_renames_4_6[] = {
    {"H_RSC_AROT_ENG_T", "H_RSC_AROT_ENBL"},
    {"H_RSC_AROT_MN_EN", "H_RSC_AROT_RAMP"},
    {"PLDP_RNG_MIN", "PLDP_RNG_MAX"},
};
// Kept apart from the Copter list because the Plane table for 4.5 to 4.6 needs this rename without
// the others.
constexpr Rule gyro_fail_rename = {"SIM_GYRO_FAIL_MSK", "SIM_GYR_FAIL_MSK"};

// ---- 4.6 -> 4.7: every rule carries a verification mark and a note. --------------------------

struct Rule47 {
    // Only views: the strings behind them must live until add47 has copied them. This matters for
    // the names that are formatted at run time.
    std::string_view old_name;
    std::string_view new_name;
    float scale = 1.0f;
    // True by default, so an uncertain rule has to say false. RenameEntry defaults the other way,
    // which is why rules from the older tables, added without a mark, come out unverified and make
    // their plan rows unverified too.
    bool verified = true;
    RenameKind kind = RenameKind::Scale;
};

// Ten streams, expanded for seven ports in add_shared_4_7, which makes 70 rules.
constexpr std::string_view stream_names[] = {"ADSB",     "EXTRA1", "EXTRA2",   "EXTRA3",
                                             "EXT_STAT", "PARAMS", "POSITION", "RAW_CTRL",
                                             "RAW_SENS", "RC_CHAN"};

// Fields are positional, so an entry that sets the verified mark or the kind must spell out the
// scale as well. For ARMING_CHECK and the inverted switches, convert ignores that scale; it is
// merely recorded in the plan's steps.
constexpr Rule47 shared_renames_4_7[] = {
    {"ARMING_CHECK", "ARMING_SKIPCHK", 1.0f, true, RenameKind::ArmingCheckToSkipchk},
    {"ARM_C_RTL_ALT", "ARM_C_RTL_ALT_M", 1.0f, false},
    {"CAM_RC_BTN_DELAY", "CAM2_RC_BTN_DELY"},
    {"CAM_RC_BT_DELAY", "CAM2_RC_BT_DELAY"},
    {"CAM_RC_CONTROL", "CAM2_RC_CONTROL"},
    {"CAM_RC_FEATURES", "CAM2_RC_FEATURES"},
    {"CAM_RC_MDE_DELAY", "CAM2_RC_MDE_DELY"},
    {"CAM_RC_TYPE", "CAM2_RC_TYPE"},
    {"EK3_MAX_FLOW", "EK3_FLOW_MAX"},
    {"SYSID_ENFORCE", "MAV_OPTIONS"},
    {"SYSID_MYGCS", "MAV_GCS_SYSID"},
    {"SYSID_THISMAV", "MAV_SYSID"},
    {"TELEM_DELAY", "MAV_TELEM_DELAY"},
    {"SIM_GPS_DISABLE", "SIM_GPS1_ENABLE", 1.0f, false, RenameKind::InvertBool},
    {"SIM_GPS2_DISABLE", "SIM_GPS2_ENABLE", 1.0f, false, RenameKind::InvertBool},
    {"SIM_GPS_ACC", "SIM_GPS1_ACC", 1.0f, false},
    {"SIM_GPS_ALT_OFS", "SIM_GPS1_ALT_OFS", 1.0f, false},
    {"SIM_GPS_BYTELOSS", "SIM_GPS1_BYTELOS", 1.0f, false},
    {"SIM_GPS_DRIFTALT", "SIM_GPS1_DRFTALT", 1.0f, false},
    {"SIM_GPS_GLITCH_X", "SIM_GPS1_GLTCH_X", 1.0f, false},
    {"SIM_GPS_GLITCH_Y", "SIM_GPS1_GLTCH_Y", 1.0f, false},
    {"SIM_GPS_GLITCH_Z", "SIM_GPS1_GLTCH_Z", 1.0f, false},
    {"SIM_GPS_HDG", "SIM_GPS1_HDG", 1.0f, false},
    {"SIM_GPS_HZ", "SIM_GPS1_HZ", 1.0f, false},
    {"SIM_GPS_JAM", "SIM_GPS1_JAM", 1.0f, false},
    {"SIM_GPS_LAG_MS", "SIM_GPS1_LAG_MS", 1.0f, false},
    {"SIM_GPS_LOCKTIME", "SIM_GPS1_LCKTIME", 1.0f, false},
    {"SIM_GPS_NOISE", "SIM_GPS1_NOISE", 1.0f, false},
    {"SIM_GPS_NUMSATS", "SIM_GPS1_NUMSATS", 1.0f, false},
    {"SIM_GPS_POS_X", "SIM_GPS1_POS_X", 1.0f, false},
    {"SIM_GPS_POS_Y", "SIM_GPS1_POS_Y", 1.0f, false},
    {"SIM_GPS_POS_Z", "SIM_GPS1_POS_Z", 1.0f, false},
    {"SIM_GPS_TYPE", "SIM_GPS1_TYPE", 1.0f, false},
    {"SIM_GPS_VERR_X", "SIM_GPS1_VERR_X", 1.0f, false},
    {"SIM_GPS_VERR_Y", "SIM_GPS1_VERR_Y", 1.0f, false},
    {"SIM_GPS_VERR_Z", "SIM_GPS1_VERR_Z", 1.0f, false},
    {"SIM_PLD_ALT_LIMIT", "SIM_PLD_ALT_LMT", 1.0f, false},
    {"SIM_PLD_DIST_LIMIT", "SIM_PLD_DIST_LMT", 1.0f, false},
};

// Position controller, written without its prefix (PSC_ in Copter, Q_P_ in Plane).
constexpr Rule47 position_controller_4_7[] = {
    {"ACCZ_D", "D_ACC_D", 0.1f},
    {"ACCZ_D_FF", "D_ACC_D_FF"},
    {"ACCZ_FF", "D_ACC_FF"},
    {"ACCZ_FLTD", "D_ACC_FLTD"},
    {"ACCZ_FLTE", "D_ACC_FLTE"},
    {"ACCZ_FLTT", "D_ACC_FLTT"},
    {"ACCZ_I", "D_ACC_I", 0.1f},
    {"ACCZ_IMAX", "D_ACC_IMAX", 0.001f},
    {"ACCZ_NEF", "D_ACC_NEF"},
    {"ACCZ_NTF", "D_ACC_NTF"},
    {"ACCZ_P", "D_ACC_P", 0.1f},
    {"ACCZ_PDMX", "D_ACC_PDMX"},
    {"ACCZ_SMAX", "D_ACC_SMAX"},
    {"JERK_XY", "NE_JERK"},
    {"JERK_Z", "D_JERK"},
    {"POSXY_P", "NE_POS_P"},
    {"POSZ_P", "D_POS_P"},
    {"VELXY_D", "NE_VEL_D"},
    {"VELXY_FF", "NE_VEL_FF"},
    {"VELXY_FLTD", "NE_VEL_FLTD"},
    {"VELXY_FLTE", "NE_VEL_FLTE"},
    {"VELXY_I", "NE_VEL_I"},
    {"VELXY_IMAX", "NE_VEL_IMAX", cm},
    {"VELXY_P", "NE_VEL_P"},
    {"VELZ_D", "D_VEL_D"},
    {"VELZ_FF", "D_VEL_FF"},
    {"VELZ_FLTD", "D_VEL_FLTD"},
    {"VELZ_FLTE", "D_VEL_FLTE"},
    {"VELZ_I", "D_VEL_I"},
    {"VELZ_IMAX", "D_VEL_IMAX", cm},
    {"VELZ_P", "D_VEL_P"},
};

// Scaled and unscaled entries stand side by side, so the factor has to be checked for each name:
// WPNAV_SPEED 1000 becomes WP_SPD 10, while WPNAV_JERK keeps its number under the name WP_JERK.
constexpr Rule47 copter_renames_4_7[] = {
    {"ANGLE_MAX", "ATC_ANGLE_MAX", cm},
    {"AROT_AS_ACC_MAX", "AROT_XY_ACC_MAX", cm, false},
    {"AROT_FW_V_FF", "AROT_FWD_FF", 1.0f, false},
    {"AROT_FW_V_P", "AROT_FWD_P"},
    {"AROT_TARG_SP", "AROT_FWD_SP_TARG", cm, false},
    {"ATC_ACCEL_P_MAX", "ATC_ACC_P_MAX", cm},
    {"ATC_ACCEL_R_MAX", "ATC_ACC_R_MAX", cm},
    {"ATC_ACCEL_Y_MAX", "ATC_ACC_Y_MAX", cm},
    {"ATC_SLEW_YAW", "ATC_RATE_WPY_MAX", cm},
    {"AVOID_ANGLE_MAX", "AVOID_ANG_MAX", cm},
    {"CIRCLE_RADIUS", "CIRCLE_RADIUS_M", cm},
    {"LAND_ALT_LOW", "LAND_ALT_LOW_M", cm},
    {"LAND_SPEED", "LAND_SPD_MS", cm},
    {"LAND_SPEED_HIGH", "LAND_SPD_HIGH_MS", cm},
    {"LOIT_ACC_MAX", "LOIT_ACC_MAX_M", cm},
    {"LOIT_BRK_ACCEL", "LOIT_BRK_ACC_M", cm},
    {"LOIT_BRK_JERK", "LOIT_BRK_JRK_M", cm},
    {"LOIT_SPEED", "LOIT_SPEED_MS", cm},
    {"PHLD_BRAKE_ANGLE", "PHLD_BRK_ANGLE", cm},
    {"PHLD_BRAKE_RATE", "PHLD_BRK_RATE"},
    {"PILOT_ACCEL_Z", "PILOT_ACC_Z", cm},
    {"PILOT_SPEED_DN", "PILOT_SPD_DN", cm},
    {"PILOT_SPEED_UP", "PILOT_SPD_UP", cm},
    {"PILOT_TKOFF_ALT", "PILOT_TKO_ALT_M", cm},
    {"RTL_ALT", "RTL_ALT_M", cm},
    {"RTL_ALT_FINAL", "RTL_ALT_FINAL_M", cm},
    {"RTL_CLIMB_MIN", "RTL_CLIMB_MIN_M", cm},
    {"RTL_SPEED", "RTL_SPEED_MS", cm},
    {"WPNAV_ACCEL", "WP_ACC", cm},
    {"WPNAV_ACCEL_C", "WP_ACC_CNR", cm},
    {"WPNAV_ACCEL_Z", "WP_ACC_Z", cm},
    {"WPNAV_JERK", "WP_JERK"},
    {"WPNAV_RADIUS", "WP_RADIUS_M", cm},
    {"WPNAV_RFND_USE", "WP_RFND_USE"},
    {"WPNAV_SPEED", "WP_SPD", cm},
    {"WPNAV_SPEED_DN", "WP_SPD_DN", cm},
    {"WPNAV_SPEED_UP", "WP_SPD_UP", cm},
    {"WPNAV_TER_MARGIN", "WP_TER_MARGIN"},
};

// Added to the shared rules in Plane's last table. Q_P_ names do not belong here; they come from
// the position controller list with its prefix.
constexpr Rule47 plane_renames_4_7[] = {
    {"GLIDE_SLOPE_MIN", "ALT_SLOPE_MIN"},         {"GLIDE_SLOPE_THR", "ALT_SLOPE_MAXHGT"},
    {"Q_ANGLE_MAX", "Q_A_ANGLE_MAX", cm},         {"Q_A_ACCEL_P_MAX", "Q_A_ACC_P_MAX", cm},
    {"Q_A_ACCEL_R_MAX", "Q_A_ACC_R_MAX", cm},     {"Q_A_ACCEL_Y_MAX", "Q_A_ACC_Y_MAX", cm},
    {"Q_A_SLEW_YAW", "Q_A_RATE_WPY_MAX", cm},     {"Q_LOIT_ACC_MAX", "Q_LOIT_ACC_MAX_M", cm},
    {"Q_LOIT_BRK_ACCEL", "Q_LOIT_BRK_ACC_M", cm}, {"Q_LOIT_BRK_JERK", "Q_LOIT_BRK_JRK_M", cm},
    {"Q_LOIT_SPEED", "Q_LOIT_SPEED_MS", cm},      {"Q_WP_ACCEL", "Q_WP_ACC", cm},
    {"Q_WP_ACCEL_C", "Q_WP_ACC_CNR", cm},         {"Q_WP_ACCEL_Z", "Q_WP_ACC_Z", cm},
    {"Q_WP_RADIUS", "Q_WP_RADIUS_M", cm},         {"Q_WP_SPEED", "Q_WP_SPD", cm},
    {"Q_WP_SPEED_DN", "Q_WP_SPD_DN", cm},         {"Q_WP_SPEED_UP", "Q_WP_SPD_UP", cm},
};

// Removed from both vehicles between 4.6 and 4.7.
constexpr std::string_view viewpro_removed[] = {"VIEP_CAM_SWHIGH", "VIEP_CAM_SWLOW",
                                                "VIEP_CAM_SWMID",  "VIEP_DEBUG",
                                                "VIEP_ZOOM_MAX",   "VIEP_ZOOM_SPEED"};

// ---- Building -------------------------------------------------------------------------------

class Builder {
public:
    // Copies names and scale into the table; kind, verified mark and note keep the RenameEntry
    // defaults. A repeated old name replaces the earlier rule, so the last list added wins.
    Builder& add(std::span<const Rule> rules) {
        for (const auto& r : rules)
            table_.renames.insert_or_assign(std::string(r.old_name),
                                            RenameEntry{std::string(r.new_name), r.scale});
        return *this;
    }
    // Wraps the single rule in a span of one; the span is used up before the call returns, so a
    // temporary rule is fine.
    Builder& add(const Rule& rule) { return add(std::span(&rule, 1)); }
    // Adds one rule with the prefix in front of both the old and the new name. Without a note of
    // its own the rule gets the default text, so each rule added this way carries one.
    Builder& add47(const Rule47& r, std::string_view prefix = {},
                   std::optional<std::string> note = {}) {
        RenameEntry entry{fmt::format("{}{}", prefix, r.new_name), r.scale, r.kind, r.verified,
                          note ? std::move(note) : default_note(r)};
        table_.renames.insert_or_assign(fmt::format("{}{}", prefix, r.old_name), std::move(entry));
        return *this;
    }
    // Gives the whole list one prefix and leaves each note to the default.
    Builder& add47(std::span<const Rule47> rules, std::string_view prefix = {}) {
        for (const auto& r : rules)
            add47(r, prefix);
        return *this;
    }
    // Appends without looking for duplicates. If a name is also among the table's renames,
    // plan_migration finds the rename first and the removal has no effect.
    Builder& remove(std::string_view name) {
        table_.removed.emplace_back(name);
        return *this;
    }
    // The prefix is joined as it stands, so it must bring its own underscore, as in "MNT2_".
    Builder& remove(std::span<const std::string_view> names, std::string_view prefix = {}) {
        for (auto n : names)
            table_.removed.push_back(fmt::format("{}{}", prefix, n));
        return *this;
    }
    // Moves the table out, so this has to be the last call on a builder. Returning by value lets
    // it end a chain on a temporary Builder, which is gone after the statement.
    VersionTable take() { return std::move(table_); }

private:
    // The kind decides first. Only rules of kind Scale go on to the wording that depends on the
    // factor.
    static std::string default_note(const Rule47& r) {
        switch (r.kind) {
        case RenameKind::ArmingCheckToSkipchk:
            return "ARMING_SKIPCHK lists the checks to skip instead of the checks to run: 1 (all "
                   "checks) becomes 0, 0 (no checks) becomes -1, other masks are inverted over "
                   "bits 1 to 20.";
        case RenameKind::InvertBool:
            return "The new parameter enables instead of disables: 0 and 1 swap.";
        case RenameKind::Scale:
            break;
        }
        // An exact comparison works because a rule without a unit change holds the literal 1.0f,
        // not a computed value.
        if (r.scale != 1.0f)
            return fmt::format("Renamed with a change of unit: the value is multiplied by {}.",
                               text::shortest_f32(r.scale));
        return "Renamed; the value carries over unchanged.";
    }

    VersionTable table_;
};

// Belongs to both vehicles' tables for 4.2 to 4.3 and adds 26 names. Other MNT_ parameters live on
// under MNT1_ through mount_renames, so a name should be in one list or the other.
void add_removed_mounts(Builder& b) {
    b.remove("BARO_SPEC_GRAV");
    b.remove(mount_axes_removed, "MNT2_");
    b.remove(mount_axes_removed, "MNT_");
    b.remove("MNT_JSTICK_SPD");
}

// Rules shared by Copter and Plane from 4.6 to 4.7.
void add_shared_4_7(Builder& b) {
    // Old ports count from 0 and the new groups from 1: SR0_ADSB becomes MAV1_ADSB, and SR6_ADSB
    // becomes MAV7_ADSB.
    for (int n = 0; n <= 6; ++n) {
        for (auto stream : stream_names) {
            const auto old_name = fmt::format("SR{}_{}", n, stream);
            const auto new_name = fmt::format("MAV{}_{}", n + 1, stream);
            // These rules are marked unverified, and their note names the port, which the default
            // text could not do.
            b.add47(Rule47{old_name, new_name, 1.0f, false}, {},
                    fmt::format("Stream rates of telemetry port {} moved from SR{}_ to MAV{}_; the "
                                "value carries over unchanged.",
                                n, n, n + 1));
        }
    }
    constexpr std::pair<std::string_view, std::string_view> rangefinder[] = {
        {"GNDCLEAR", "GNDCLR"}, {"MAX_CM", "MAX"}, {"MIN_CM", "MIN"}};
    // Text instead of a counter, because the tenth instance is written "A". Ten instances with
    // three suffixes make 30 rules.
    constexpr std::string_view instances[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "A"};
    for (auto instance : instances) {
        for (const auto& [old_suffix, new_suffix] : rangefinder) {
            const auto old_name = fmt::format("RNGFND{}_{}", instance, old_suffix);
            const auto new_name = fmt::format("RNGFND{}_{}", instance, new_suffix);
            // The same factor suits all three suffixes: RNGFND1_MAX_CM 700 becomes RNGFND1_MAX 7.
            // The verified mark stays at its default, true.
            b.add47(Rule47{old_name, new_name, cm}, {},
                    "Rangefinder distances are in metres instead of centimetres: the value is "
                    "divided by 100.");
        }
    }
    b.add47(shared_renames_4_7);
}

// Builds the tables in the exact order of index_rows, five for Copter and then five for Plane.
// Nothing but the position links a table to its vehicle and releases, so a table added or moved
// here needs the same change there.
std::vector<VersionTable> build_all() {
    std::vector<VersionTable> out;
    // Copter
    {
        Builder b;
        b.add(mount_renames).add(proximity_renames);
        add_removed_mounts(b);
        // The proximity entries, renamed or removed, are in the Copter table alone; Plane's
        // counterpart leaves them out.
        b.remove("PRX_IGN_ANG5")
            .remove("PRX_IGN_ANG6")
            .remove("PRX_IGN_WID5")
            .remove("PRX_IGN_WID6");
        out.push_back(b.take());
    }
    // Copter 4.3 to 4.4. The heli renames are what sets it apart from Plane's table for the same
    // step.
    out.push_back(
        Builder().add(camera_renames).add(heli_renames_4_4).remove("CAM_MIN_INTERVAL").take());
    out.push_back(Builder().add(shared_renames_4_5).remove(can_test_removed).take());
    // Copter 4.5 to 4.6.
    out.push_back(Builder()
                      .add(copter_renames_4_6)
                      .add(gyro_fail_rename)
                      .remove("AROT_BAIL_TIME")
                      .remove("GPS_MIN_DGPS")
                      .take());
    {
        // Copter 4.6 to 4.7. The vehicle's own rules are added after the shared ones, so they
        // would win if both named the same old parameter.
        Builder b;
        add_shared_4_7(b);
        // The prefix goes on both sides: ACCZ_IMAX turns into a rename from PSC_ACCZ_IMAX to
        // PSC_D_ACC_IMAX, and its scale of 0.001 takes 800 to 0.8.
        b.add47(copter_renames_4_7).add47(position_controller_4_7, "PSC_");
        b.remove("PSC_ACC_XY_FILT").remove(viewpro_removed);
        out.push_back(b.take());
    }
    // Plane
    {
        // Plane 4.2 to 4.3, the first of the second five.
        Builder b;
        b.add(mount_renames);
        add_removed_mounts(b);
        out.push_back(b.take());
    }
    out.push_back(Builder().add(camera_renames).remove("CAM_MIN_INTERVAL").take());
    out.push_back(Builder()
                      .add(plane_renames_4_5)
                      .add(shared_renames_4_5)
                      .remove("ALT_HOLD_FBWCM")
                      .remove(can_test_removed)
                      .remove("Q_LAND_SPEED")
                      .remove("SYS_NUM_RESETS")
                      .remove("TRIM_ARSPD_CM")
                      .take());
    // Plane 4.5 to 4.6. With a single rename this table cannot reach the three matches that
    // detect_version_for_vehicle asks for, so it never influences the guess.
    out.push_back(Builder().add(gyro_fail_rename).remove("GPS_MIN_DGPS").take());
    {
        Builder b;
        add_shared_4_7(b);
        // The same controller rules as for Copter, here under Plane's prefix: Q_P_POSZ_P becomes
        // Q_P_D_POS_P.
        b.add47(plane_renames_4_7).add47(position_controller_4_7, "Q_P_");
        b.remove("FS_SHORT_TIMEOUT").remove("Q_P_ACC_XY_FILT").remove(viewpro_removed);
        out.push_back(b.take());
    }
    return out;
}

// Row i describes table i of build_all. Every release named here must also be in the releases
// list, since detect_version_for_vehicle looks it up without checking, and from and to must be
// neighbours there, or plan_migration will not find the row.
constexpr TableInfo index_rows[] = {
    {"Copter", "4.2", "4.3"}, {"Copter", "4.3", "4.4"}, {"Copter", "4.4", "4.5"},
    {"Copter", "4.5", "4.6"}, {"Copter", "4.6", "4.7"}, {"Plane", "4.2", "4.3"},
    {"Plane", "4.3", "4.4"},  {"Plane", "4.4", "4.5"},  {"Plane", "4.5", "4.6"},
    {"Plane", "4.6", "4.7"},
};

} // namespace

// The span refers to a constant with static lifetime, so callers may keep it.
std::span<const TableInfo> table_index() {
    return index_rows;
}

// The tables are built once, on the first call, and the language makes that initialisation
// thread-safe. They are never changed afterwards, so the returned reference stays valid and
// plan_migration can hold pointers to several tables. A position past the end, here 10 or more,
// throws std::out_of_range.
const VersionTable& builtin_table(std::size_t index) {
    static const std::vector<VersionTable> tables = build_all();
    return tables.at(index);
}

} // namespace param_migrate
