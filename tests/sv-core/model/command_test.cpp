/*
 * Pins the text form of commands and the way the Command wrapper stores its variants. The text
 * tests feed commands to to_text and compare whole strings, covering layout, number formatting and
 * string escaping in turn. The remaining tests fix the variants' order and names, walk the
 * complete variant list at compile time, and check conversion, typed access, equality and copying.
 * A changed field name, field order or variant position therefore fails here before it reaches a
 * reader of the text.
 */
#include "model/command.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace core_model_command_test {

namespace {

using protocol::Command;
using protocol::to_text;

TEST(CommandText, FormsOfEveryShape) {
    struct Case {
        Command command;
        std::string want;
    };
    // The layout depends on the variant's type: no fields gives the bare name, the position and
    // system id variants print their value in parentheses, and the others list named fields in
    // braces. Limits such as -32768, 65535 and 4294967295 show that integers keep their sign and
    // full width, and the byte values 0, 7 and 255 print as numbers, not characters.
    const Case cases[] = {
        {Command::Disconnect{}, "Disconnect"},
        {Command::FetchParams{}, "FetchParams"},
        {Command::DroneCanStop{}, "DroneCanStop"},
        {Command::AccelCalAckPosition{3}, "AccelCalAckPosition(3)"},
        {Command::SelectSysid{255}, "SelectSysid(255)"},
        {Command::SetRelay{.relay = 2, .state = true}, "SetRelay { relay: 2, state: true }"},
        {Command::Connect{.port = "tcp:1.2.3.4:5760", .baud = 115200},
         R"(Connect { port: "tcp:1.2.3.4:5760", baud: 115200 })"},
        {Command::FlyTo{.lat = 50.0, .lon = 30.5, .alt = 10.0f},
         "FlyTo { lat: 50.0, lon: 30.5, alt: 10.0 }"},
        {Command::SetStreamRates{.rates = {{10, 2}, {11, 4}}},
         "SetStreamRates { rates: [(10, 2), (11, 4)] }"},
        {Command::SetStreamRates{}, "SetStreamRates { rates: [] }"},
        {Command::FtpUploadFile{.path = "/APM/a.lua", .data = {}},
         R"(FtpUploadFile { path: "/APM/a.lua", data: [] })"},
        {Command::FtpUploadFile{.path = "x", .data = {0, 7, 255}},
         R"(FtpUploadFile { path: "x", data: [0, 7, 255] })"},
        {Command::SetParam{.name = "ATC_RAT_RLL_P", .value = 0.135f, .param_type = 9},
         R"(SetParam { name: "ATC_RAT_RLL_P", value: 0.135, param_type: 9 })"},
        {Command::ManualControl{.x = -1000, .y = 0, .z = 500, .r = -32768, .buttons = 65535},
         "ManualControl { x: -1000, y: 0, z: 500, r: -32768, buttons: 65535 }"},
        {Command::ReplaySeek{.pos_us = 1'700'000'000'123'456},
         "ReplaySeek { pos_us: 1700000000123456 }"},
        {Command::ReplayPause{.paused = false}, "ReplayPause { paused: false }"},
        {Command::GpsInput{.lat = 50.4501,
                           .lon = -30.5234,
                           .alt_m = 120.5f,
                           .gps_id = 1,
                           .hacc_m = 0.1f,
                           .vacc_m = 2.0f},
         "GpsInput { lat: 50.4501, lon: -30.5234, alt_m: 120.5, gps_id: 1, hacc_m: 0.1, "
         "vacc_m: 2.0 }"},
        {Command::DoAuxFunction{.function = 65, .value = 2},
         "DoAuxFunction { function: 65, value: 2 }"},
        {Command::SetEkfSourceSet{.set = 3}, "SetEkfSourceSet { set: 3 }"},
        {Command::SetMode{.custom_mode = 4294967295u}, "SetMode { custom_mode: 4294967295 }"},
        {Command::SelectFtpTarget{.sysid = 1, .compid = 191},
         "SelectFtpTarget { sysid: 1, compid: 191 }"},
        {Command::DroneCanStart{.bus = 1}, "DroneCanStart { bus: 1 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(to_text(c.command), c.want);
    }
}

TEST(CommandText, FloatsAreShortestAndKeepAFraction) {
    struct Case {
        float value;
        std::string want;
    };
    // The digits are the fewest that identify the value at its own width, padded with zeros in
    // place of an exponent. The float nearest to 1e20 is really 100000002004087734272, yet it
    // prints as 1 followed by twenty zeros. Whole numbers keep ".0", and negative zero keeps its
    // sign.
    const Case cases[] = {
        {1.0f, "1.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {0.1f, "0.1"},        // the f32 value, not its f64 widening 0.10000000149...
        {1e-7f, "0.0000001"}, // never an exponent
        {1e20f, "100000000000000000000.0"},
        {-2.5f, "-2.5"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // Takeoff serves as the carrier because its single field is a float; it is filled by
        // position here but still prints with its field name.
        EXPECT_EQ(to_text(Command::Takeoff{c.value}), "Takeoff { alt: " + c.want + " }");
    }
    // f64 fields print at double precision.
    EXPECT_EQ(to_text(Command::ExternalPositionEstimate{.lat = 0.1, .lon = 1e-9, .acc_m = 3}),
              "ExternalPositionEstimate { lat: 0.1, lon: 0.000000001, acc_m: 3.0 }");
}

TEST(CommandText, TextsAreQuotedWithEscapes) {
    struct Case {
        std::string path;
        std::string want;
    };
    const Case cases[] = {
        {"", R"("")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\logs)", R"("C:\\logs")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0x", 5), R"("nul\0x")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"Київ/файл", R"("Київ/файл")"}, // UTF-8 passes through
        {"it's", R"("it's")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(to_text(Command::FtpListDir{c.path}), "FtpListDir { path: " + c.want + " }");
    }
}

TEST(Command, VariantsKeepTheirDeclaredPositionAndName) {
    // Positions run from 0 to 48, and both ends appear in the table below. A variant inserted in
    // the middle moves the later ones: one added after SetParam would push AccelCalAckPosition
    // from 11 to 12 and fail its row.
    EXPECT_EQ(Command::variant_count, 49u);
    struct Case {
        Command command;
        std::size_t index;
        std::string_view name;
    };
    const Case cases[] = {
        {Command::Connect{}, 0, "Connect"},
        {Command::Disconnect{}, 1, "Disconnect"},
        {Command::SetParam{}, 4, "SetParam"},
        {Command::AccelCalAckPosition{}, 11, "AccelCalAckPosition"},
        {Command::FixedMagCalYaw{}, 18, "FixedMagCalYaw"},
        {Command::ReplaySeek{}, 24, "ReplaySeek"},
        {Command::ManualControl{}, 27, "ManualControl"},
        {Command::RequestGlobalOrigin{}, 32, "RequestGlobalOrigin"},
        {Command::SetStreamRates{}, 37, "SetStreamRates"},
        {Command::FtpListDir{}, 39, "FtpListDir"},
        {Command::FtpCancel{}, 45, "FtpCancel"},
        {Command::DroneCanStop{}, 48, "DroneCanStop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.command.index(), c.index);
        EXPECT_EQ(c.command.name(), c.name);
    }
}

// Every variant's bare name is unique, and a variant with fields prints more than its name.
template <std::size_t... I>
void check_all_variants(std::index_sequence<I...>) {
    std::set<std::string_view> names;
    (names.insert(std::variant_alternative_t<I, Command::Variant>::variant_name), ...);
    // The set drops duplicates, so two variants sharing a name would leave it smaller than the
    // variant count.
    EXPECT_EQ(names.size(), Command::variant_count);
    (
        [] {
            using T = std::variant_alternative_t<I, Command::Variant>;
            // Each type gets its own lambda call, because a fold expression takes expressions,
            // while the type alias, the trace and the if constexpr are statements. The command is
            // built from a default-constructed T, so a new variant has to be default constructible
            // to compile here.
            const std::string text = to_text(Command(T{}));
            SCOPED_TRACE(text);
            if constexpr (std::is_empty_v<T>)
                EXPECT_EQ(text, T::variant_name);
            else
                EXPECT_GT(text.size(), T::variant_name.size());
        }(),
        ...);
}

TEST(Command, EveryVariantHasATextForm) {
    // The index sequence is made from variant_count, so a new variant is covered without an edit
    // to this test.
    check_all_variants(std::make_index_sequence<Command::variant_count>{});
}

TEST(Command, AccessAndEquality) {
    // These conditions are checked by the compiler: alternatives convert to Command implicitly,
    // whereas an unrelated int or string cannot build one. Loosening the converting constructor
    // would stop this test from compiling.
    static_assert(std::is_convertible_v<Command::Arm, Command>);
    static_assert(std::is_convertible_v<const Command::SetRelay&, Command>);
    static_assert(!std::is_constructible_v<Command, int>);
    static_assert(!std::is_constructible_v<Command, std::string>);

    Command cmd = Command::SetServo{.channel = 9, .pwm = 1900};
    // Has to be an ASSERT, since the get_if result is dereferenced two lines further on and get_if
    // returns null for a type the command does not hold, as the SetRelay line shows.
    ASSERT_TRUE(cmd.is<Command::SetServo>());
    EXPECT_FALSE(cmd.is<Command::SetRelay>());
    EXPECT_EQ(cmd.get_if<Command::SetServo>()->pwm, 1900);
    EXPECT_EQ(cmd.get_if<Command::SetRelay>(), nullptr);
    EXPECT_EQ(cmd, Command(Command::SetServo{9, 1900}));
    EXPECT_NE(cmd, Command(Command::SetServo{9, 1901}));
    EXPECT_NE(Command(Command::Arm{}), Command(Command::Disarm{}));

    // A command owns its bytes: a copy is independent of the original.
    Command upload = Command::FtpUploadFile{.path = "/f", .data = {1, 2}};
    // The copy is taken before upload grows from two bytes to three; were the bytes shared, the
    // copy would report 3.
    Command copy = upload;
    upload.get_if<Command::FtpUploadFile>()->data.push_back(3);
    EXPECT_EQ(copy.get_if<Command::FtpUploadFile>()->data.size(), 2u);
}

} // namespace

} // namespace core_model_command_test
