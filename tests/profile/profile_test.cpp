/*
 * Checks how TOML text becomes a profile and what that profile then answers. Accepted texts are
 * examined through the profile's accessors, while refused ones must throw ProfileError with the
 * exact file, line and reason, so the wording of the messages is fixed here as well. Later tests
 * use a parsed profile as a program would: looking up channels by name or id, turning card inputs
 * into scaled values and texts, and building the safe-state output image. The last two work on
 * real files, one in a temporary directory and one in the source tree, next to the manual that
 * quotes it.
 */
#include "profile/profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using profile::ChannelId;
using profile::ChannelKind;
using profile::Profile;
using profile::ProfileError;

// The profile of the issue that asked for profiles, as a bench would write it.
constexpr const char* kBench = R"(card = 3

[inputs.an1]
name = "supply"
unit = "V"
scale = { raw = [0, 255], value = [0.0, 5.0] }
decimals = 2

[inputs.in1]
name = "door"
states = ["open", "closed"]

[outputs.ser1]
name = "valve"
unit = "%"
scale = { raw = [0, 1023], value = [0, 100] }
limits = [0, 80]

[outputs.o3]
name = "pump"

[safe_state]
valve = 0
pump = false
)";

// The name passed along is what file() and the error texts give back, which is why the refused
// cases expect "bench.toml". The profile itself comes from the text.
Profile parse(const std::string& text)
{
    return Profile::parse(text, "bench.toml");
}

TEST(ProfileParser, ReadsTheBenchProfile)
{
    const Profile bench = parse(kBench);
    EXPECT_EQ(bench.file(), "bench.toml");
    EXPECT_EQ(bench.card(), std::optional<uint16_t>(3));

    const auto& supply = bench.channel({ChannelKind::AnalogInput, 1});
    EXPECT_EQ(supply.name, "supply");
    EXPECT_EQ(supply.unit, "V");
    EXPECT_EQ(supply.scale.raw0, 0);
    EXPECT_EQ(supply.scale.raw1, 255);
    EXPECT_EQ(supply.scale.value0, 0);
    EXPECT_EQ(supply.scale.value1, 5);
    EXPECT_EQ(supply.decimals, 2);
    EXPECT_EQ(supply.line, 3);

    const auto& door = bench.channel({ChannelKind::DigitalInput, 1});
    EXPECT_EQ(door.name, "door");
    EXPECT_EQ(door.states[0], "open");
    EXPECT_EQ(door.states[1], "closed");

    const auto& valve = bench.channel({ChannelKind::Ser, 1});
    EXPECT_EQ(valve.name, "valve");
    EXPECT_EQ(valve.unit, "%");
    EXPECT_EQ(valve.scale.raw1, 1023);
    EXPECT_EQ(valve.scale.value1, 100);
    // ASSERT ends the test here if there are no limits, because the next two lines dereference
    // them.
    ASSERT_TRUE(valve.limits);
    EXPECT_EQ(valve.limits->low, 0);
    EXPECT_EQ(valve.limits->high, 80);

    EXPECT_EQ(bench.channel({ChannelKind::DigitalOutput, 3}).name, "pump");

    // Everything it leaves out is unnamed and unscaled.
    int named = 0;
    for (const auto& channel : bench.channels()) {
        if (!channel.name.empty()) {
            ++named;
            continue;
        }
        EXPECT_EQ(channel.scale.raw0, channel.scale.value0) << channel.label();
        EXPECT_EQ(channel.scale.raw1, channel.scale.value1) << channel.label();
        EXPECT_EQ(channel.scale.raw1, profile::rawMax(channel.id.kind)) << channel.label();
        EXPECT_FALSE(channel.limits) << channel.label();
        EXPECT_EQ(channel.line, 0) << channel.label();
    }
    // supply, door, valve and pump.
    EXPECT_EQ(named, 4);
    EXPECT_EQ(bench.channels().size(), 34u);
}

// Files that mean the same whichever way TOML spells them, and the defaults
// of what they leave out.
struct GoodCase {
    const char* what;
    const char* text;
    // A plain function pointer: the lambdas below convert to it only as long as they capture
    // nothing, so a check works from the profile it is handed.
    void (*check)(const Profile&);
};

// Has to stay in the same namespace as GoodCase for GoogleTest to find it.
void PrintTo(const GoodCase& c, std::ostream* os)
{
    *os << c.what;
}

class GoodProfiles : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodProfiles, AreRead)
{
    const GoodCase& c = GetParam();
    // Declared outside the try block so that the check runs after it and a ProfileError thrown by
    // the check is not taken for a refusal of the text. FAIL returns from the test, so check is
    // not called on a profile that was not read.
    Profile read;
    try {
        read = parse(c.text);
    } catch (const ProfileError& error) {
        FAIL() << error.what();
    }
    c.check(read);
}

// The last two cases take card numbers from both ends of uint16_t. Card 0 has to come back as a
// number that was given, distinct from the missing card of the empty text.
INSTANTIATE_TEST_SUITE_P(
    ProfileParser, GoodProfiles,
    testing::Values(
        GoodCase{"empty", "",
                 [](const Profile& p) {
                     // An empty text is a valid profile: the card may be left out, the channels
                     // exist without names, and the safe image is the same as that of a reset.
                     EXPECT_FALSE(p.card());
                     EXPECT_TRUE(p.safeState().empty());
                     EXPECT_EQ(p.safeImage(), card::resetImage());
                     for (const auto& channel : p.channels()) EXPECT_TRUE(channel.name.empty());
                 }},
        GoodCase{"inline and dotted tables",
                 "inputs = { an2 = { name = \"temp\", unit = \"C\" } }\noutputs.motor4.name = \"fan\"\n",
                 [](const Profile& p) {
                     EXPECT_EQ(p.channel({ChannelKind::AnalogInput, 2}).name, "temp");
                     EXPECT_EQ(p.channel({ChannelKind::AnalogInput, 2}).unit, "C");
                     EXPECT_EQ(p.channel({ChannelKind::Motor, 4}).name, "fan");
                     // There is no [outputs.motor4] header to point to, so the line is that of the
                     // dotted key, the second one in the text.
                     EXPECT_EQ(p.channel({ChannelKind::Motor, 4}).line, 2);
                 }},
        GoodCase{"a falling scale with raw points inside the range",
                 "[inputs.an8]\nscale = { raw = [250, 5], value = [-10, 40.5] }\n",
                 [](const Profile& p) {
                     const auto& an8 = p.channel({ChannelKind::AnalogInput, 8});
                     // A channel may be scaled without being named; the missing name does not make
                     // the scale fall away.
                     EXPECT_TRUE(an8.name.empty());
                     // The points keep the order of the file: 250 stays the first one although it
                     // is the larger. The value then falls from 40.5 at raw 5 to -10 at raw 250.
                     EXPECT_EQ(an8.scale.raw0, 250);
                     EXPECT_EQ(an8.scale.raw1, 5);
                     EXPECT_EQ(an8.scale.value0, -10);
                     EXPECT_EQ(an8.scale.value1, 40.5);
                     EXPECT_DOUBLE_EQ(an8.value(250), -10);
                 }},
        GoodCase{"decimals by default: enough for one raw step",
                 "[inputs.an1]\nscale = { raw = [0, 255], value = [0, 5] }\n"
                 "[inputs.an2]\nscale = { raw = [0, 255], value = [0, 1000] }\n"
                 "[inputs.an3]\nscale = { raw = [0, 255], value = [0, 0.1] }\n"
                 "[inputs.an4]\nname = \"raw\"\n"
                 "[outputs.ser1]\nscale = { raw = [0, 1023], value = [0, 100] }\n"
                 "[outputs.motor1]\nscale = { raw = [0, 255], value = [100, 0] }\n",
                 [](const Profile& p) {
                     // The default is the smallest number of decimals whose last place is no
                     // coarser than one raw step. For an1 a step is 5 / 255 = 0.0196, so one
                     // decimal (0.1) is too coarse and two (0.01) are enough. ser1 is the close
                     // case: its step of 0.098 just misses 0.1 and needs two decimals.
                     EXPECT_EQ(p.channel({ChannelKind::AnalogInput, 1}).decimals, 2); // 0.0196 a step
                     EXPECT_EQ(p.channel({ChannelKind::AnalogInput, 2}).decimals, 0); // 3.9
                     EXPECT_EQ(p.channel({ChannelKind::AnalogInput, 3}).decimals, 4); // 0.00039
                     EXPECT_EQ(p.channel({ChannelKind::AnalogInput, 4}).decimals, 0);
                     // An output's value is shown as finely (39.98 % for raw 409).
                     EXPECT_EQ(p.channel({ChannelKind::Ser, 1}).decimals, 2);   // 0.098
                     EXPECT_EQ(p.channel({ChannelKind::Motor, 1}).decimals, 1); // 0.39, falling
                     // ser2 is not in the text at all; its step is 1, so no decimals are needed.
                     EXPECT_EQ(p.channel({ChannelKind::Ser, 2}).decimals, 0);   // raw = value
                 }},
        GoodCase{"states and limits by default",
                 "[inputs.in10]\nname = \"end\"\n[outputs.motor1]\nname = \"m\"\n",
                 [](const Profile& p) {
                     // With no states given, the two texts are the digits themselves.
                     EXPECT_EQ(p.channel({ChannelKind::DigitalInput, 10}).state(false), "0");
                     EXPECT_EQ(p.channel({ChannelKind::DigitalInput, 10}).state(true), "1");
                     EXPECT_FALSE(p.channel({ChannelKind::Motor, 1}).limits);
                 }},
        GoodCase{"a name may be the channel's own id, limits may meet",
                 "[outputs.ser2]\nname = \"ser2\"\nlimits = [10, 10]\n",
                 [](const Profile& p) {
                     // A name equal to the channel's own id is not a clash. The addresses are
                     // compared, so find has to return the channel the profile holds and not a
                     // copy.
                     EXPECT_EQ(p.find("ser2"), &p.channel({ChannelKind::Ser, 2}));
                     // Limits include their ends: with both at 10, the value 10 still goes
                     // through.
                     EXPECT_EQ(p.channel({ChannelKind::Ser, 2}).toRaw(10).raw, 10u);
                 }},
        GoodCase{"safe state by id and by name, converted through the scale",
                 "[outputs.ser1]\nname = \"valve\"\nscale = { raw = [0, 1023], value = [0, 100] }\n"
                 "[outputs.motor2]\nscale = { raw = [0, 255], value = [100, 0] }\n"
                 "[safe_state]\no8 = true\nmotor2 = 50\nvalve = 40\no1 = false\n",
                 [](const Profile& p) {
                     const auto& safe = p.safeState();
                     // ASSERT, because the entries are indexed below. The explicit o1 = false
                     // counts as an entry of its own although it sets the output to 0.
                     ASSERT_EQ(safe.size(), 4u);
                     // In channel order, whatever the order of the file.
                     EXPECT_EQ(safe[0].id, (ChannelId{ChannelKind::Ser, 1}));
                     // 40 * 1023 / 100 = 409.2, rounded to 409.
                     EXPECT_EQ(safe[0].raw, 409u);
                     EXPECT_EQ(safe[1].id, (ChannelId{ChannelKind::Motor, 2}));
                     // motor2 falls from 100 at raw 0 to 0 at raw 255, so 50 lies at 127.5, and
                     // half a step goes up to 128.
                     EXPECT_EQ(safe[1].raw, 128u);
                     EXPECT_EQ(safe[2].id, (ChannelId{ChannelKind::DigitalOutput, 1}));
                     EXPECT_EQ(safe[2].raw, 0u);
                     EXPECT_EQ(safe[3].id, (ChannelId{ChannelKind::DigitalOutput, 8}));
                     EXPECT_EQ(safe[3].raw, 1u);
                 }},
        GoodCase{"card numbers at both ends", "card = 65535\n",
                 [](const Profile& p) { EXPECT_EQ(p.card(), std::optional<uint16_t>(65535)); }},
        GoodCase{"card 0", "card = 0\n", [](const Profile& p) { EXPECT_EQ(p.card(), std::optional<uint16_t>(0)); }}));

// Each kind of fault, the line it is reported at, and what is said.
struct BadCase {
    const char* what;
    const char* text;
    // Counted from 1 within text, where each \n ends a line.
    int line;
    // The reason without file and line. It is compared in full, so rewording a message means
    // changing it here too.
    const char* reason;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.what;
}

class BadProfiles : public testing::TestWithParam<BadCase> {};

TEST_P(BadProfiles, AreRefusedWithFileLineAndReason)
{
    const BadCase& c = GetParam();
    try {
        // The result is dropped, as only the exception matters. A text that is taken reaches
        // ADD_FAILURE, which reports it under the name of the case.
        parse(c.text);
        ADD_FAILURE() << "accepted";
    } catch (const ProfileError& error) {
        EXPECT_EQ(error.file(), "bench.toml");
        EXPECT_EQ(error.line(), c.line);
        EXPECT_EQ(error.reason(), c.reason);
        // what() joins the three parts that are also checked one by one, in the form
        // "bench.toml:2: reason".
        EXPECT_EQ(std::string(error.what()), "bench.toml:" + std::to_string(c.line) + ": " + c.reason);
    }
}

// A limited valve, five lines that the safe-state cases below build on.
#define VALVE "[outputs.ser1]\nname = \"valve\"\nunit = \"%\"\nscale = { raw = [0, 1023], value = [0, 100] }\nlimits = [0, 80]\n"

INSTANTIATE_TEST_SUITE_P(
    ProfileParser, BadProfiles,
    testing::Values(
        BadCase{"TOML syntax", "card = 3\n[inputs.an1\nname = \"x\"\n", 2, "Error while parsing table header: expected ']', saw '\\n'"},
        BadCase{"the same key twice is TOML's own fault", "[inputs.an1]\nname = \"a\"\nname = \"b\"\n", 3,
                "Error while parsing key-value pair: cannot redefine existing string 'name'"},
        BadCase{"unknown top-level key", "card = 3\ncolour = \"red\"\n", 2,
                "unknown key \"colour\" (a profile holds card, inputs, outputs and safe_state)"},
        BadCase{"unknown channel", "[inputs.an9]\nname = \"x\"\n", 1,
                "inputs: unknown channel \"an9\" (inputs are an1..an8 and in1..in10)"},
        BadCase{"unknown output", "[outputs.ser5]\nname = \"x\"\n", 1,
                "outputs: unknown channel \"ser5\" (outputs are ser1..ser4, motor1..motor4 and o1..o8)"},
        BadCase{"an output among the inputs", "\n[inputs.ser1]\nname = \"x\"\n", 2,
                "inputs: ser1 is an output; it belongs in [outputs]"},
        BadCase{"an input among the outputs", "outputs.in2.name = \"x\"\n", 1,
                "outputs: in2 is an input; it belongs in [inputs]"},
        BadCase{"unknown key of an analog input", "[inputs.an1]\nname = \"x\"\nunits = \"V\"\n", 3,
                "inputs.an1: unknown key \"units\" (an1 takes name, unit, scale and decimals)"},
        BadCase{"limits on an input", "[inputs.an2]\nlimits = [0, 1]\n", 2,
                "inputs.an2: unknown key \"limits\" (an2 takes name, unit, scale and decimals)"},
        BadCase{"unit of a digital output", "[outputs.o3]\nname = \"pump\"\nunit = \"V\"\n", 3,
                "outputs.o3: unknown key \"unit\" (o3 takes name)"},
        BadCase{"decimals of an output", "[outputs.motor1]\ndecimals = 1\n", 2,
                "outputs.motor1: unknown key \"decimals\" (motor1 takes name, unit, scale and limits)"},
        BadCase{"unknown key of a scale", "[inputs.an1]\nscale = { raw = [0, 255], value = [0, 5], offset = 1 }\n", 2,
                "inputs.an1.scale: unknown key \"offset\" (a scale holds raw and value)"},
        BadCase{"a channel that is not a table", "[inputs]\nan1 = 5\n", 2,
                "inputs.an1: must be a table of settings, not 5"},
        BadCase{"inputs that are not a table", "inputs = \"all\"\n", 1,
                "inputs: must be a table of channels, not \"all\""},
        BadCase{"a name twice among inputs", "[inputs.in1]\nname = \"door\"\n[inputs.in2]\nname = \"door\"\n", 4,
                "inputs.in2.name: \"door\" is already the name of in1 (line 2)"},
        // Reported where the later one stands in the file, though outputs
        // come after inputs in key order.
        BadCase{"a name twice across inputs and outputs",
                "[outputs.ser1]\nname = \"x\"\n\n[inputs.an1]\nname = \"x\"\n", 5,
                "inputs.an1.name: \"x\" is already the name of ser1 (line 2)"},
        BadCase{"a name that is another channel's id", "[outputs.ser1]\nname = \"ser2\"\n", 2,
                "outputs.ser1.name: \"ser2\" is the id of another channel"},
        BadCase{"a name of a recording's column", "[inputs.an1]\nname = \"wall\"\n", 2,
                "inputs.an1.name: \"wall\" is taken: t, card, wall and dout are the recordings' and the outputs' own"},
        BadCase{"the digital outputs' byte", "[outputs.o1]\nname = \"dout\"\n", 2,
                "outputs.o1.name: \"dout\" is taken: t, card, wall and dout are the recordings' and the outputs' own"},
        BadCase{"a name with a space", "[outputs.ser1]\nname = \"main valve\"\n", 2,
                "outputs.ser1.name: \"main valve\" cannot be a name: a name is not empty and has no spaces, '=', ',' or '\"'"},
        BadCase{"an empty name", "[outputs.ser1]\nname = \"\"\n", 2,
                "outputs.ser1.name: \"\" cannot be a name: a name is not empty and has no spaces, '=', ',' or '\"'"},
        BadCase{"a name that is not text", "[inputs.an1]\nname = 5\n", 2, "inputs.an1.name: must be text, not 5"},
        BadCase{"a unit that is not text", "[inputs.an1]\nunit = true\n", 2, "inputs.an1.unit: must be text, not true"},
        BadCase{"a scale that does not invert: equal raw points",
                "[inputs.an1]\nscale = { raw = [100, 100], value = [0, 5] }\n", 2,
                "inputs.an1.scale.raw: the two raw points are equal (100), so the scale does not invert"},
        BadCase{"a scale that does not invert: equal values",
                "[outputs.ser1]\nscale = { raw = [0, 1023], value = [5, 5.0] }\n", 2,
                "outputs.ser1.scale.value: the two values are equal (5), so the scale does not invert"},
        BadCase{"a scale value that is not a number",
                "[inputs.an1]\nscale = { raw = [0, 255], value = [0, \"five\"] }\n", 2,
                "inputs.an1.scale.value: \"five\" is not a number"},
        BadCase{"a scale value that is nan", "[inputs.an1]\nscale = { raw = [0, 255], value = [0, nan] }\n", 2,
                "inputs.an1.scale.value: nan is not a number"},
        BadCase{"a raw point that is infinite", "[inputs.an1]\nscale = { raw = [0, inf], value = [0, 1] }\n", 2,
                "inputs.an1.scale.raw: inf is not a number"},
        // The element's own line, in a scale written over several lines.
        BadCase{"a raw point above the range",
                "[outputs.ser1]\n[outputs.ser1.scale]\nraw = [\n  0,\n  1024,\n]\nvalue = [0, 100]\n", 5,
                "outputs.ser1.scale.raw: 1024 is outside ser1's raw range 0..1023"},
        BadCase{"a raw point below the range", "[inputs.an1]\nscale = { raw = [-1, 255], value = [0, 5] }\n", 2,
                "inputs.an1.scale.raw: -1 is outside an1's raw range 0..255"},
        BadCase{"a motor's raw point above 255", "[outputs.motor3]\nscale = { raw = [0, 256], value = [0, 1] }\n", 2,
                "outputs.motor3.scale.raw: 256 is outside motor3's raw range 0..255"},
        BadCase{"a scale with one point", "[inputs.an1]\nscale = { raw = [0], value = [0, 5] }\n", 2,
                "inputs.an1.scale.raw: must be two numbers, two raw counts, as in [0, 255]"},
        BadCase{"a scale without values", "[inputs.an1]\nscale = { raw = [0, 255] }\n", 2,
                "inputs.an1.scale: needs raw and value, two points each"},
        BadCase{"limits reversed", "[outputs.ser1]\nlimits = [90, 80]\n", 2,
                "outputs.ser1.limits: reversed: the low limit 90 is above the high limit 80"},
        BadCase{"a limit that is not a number", "[outputs.ser1]\nlimits = [0, \"80\"]\n", 2,
                "outputs.ser1.limits: \"80\" is not a number"},
        BadCase{"one limit", "[outputs.ser1]\nlimits = 80\n", 2,
                "outputs.ser1.limits: must be two numbers, low and high, as in [0, 80]"},
        BadCase{"decimals not whole", "[inputs.an1]\ndecimals = 2.5\n", 2,
                "inputs.an1.decimals: 2.5 is not a number of decimals (0 to 9)"},
        BadCase{"decimals too many", "[inputs.an1]\ndecimals = 10\n", 2,
                "inputs.an1.decimals: 10 is not a number of decimals (0 to 9)"},
        BadCase{"states not two texts", "[inputs.in1]\nstates = [\"open\"]\n", 2,
                "inputs.in1.states: must be two texts, what 0 and 1 mean, as in [\"open\", \"closed\"]"},
        BadCase{"a state with a line end", "[inputs.in1]\nstates = [\"open\", \"shut\\nfast\"]\n", 2,
                "inputs.in1.states: a state's text holds a line end or another control character"},
        BadCase{"card out of range", "card = 65536\n", 1, "card: 65536 is not a card number (0 to 65535)"},
        BadCase{"card negative", "\ncard = -1\n", 2, "card: -1 is not a card number (0 to 65535)"},
        BadCase{"card as text", "card = \"3\"\n", 1, "card: \"3\" is not a card number (0 to 65535)"},
        BadCase{"safe state naming no channel", VALVE "[safe_state]\nvalve = 0\nheater = 1\n", 8,
                "safe_state: \"heater\" names no channel"},
        BadCase{"safe state naming an input", "[inputs.an1]\nname = \"supply\"\n[safe_state]\nsupply = 1\n", 4,
                "safe_state.supply: supply (an1) is an input; the safe state sets outputs only"},
        BadCase{"safe state of a digital output as a number", "[outputs.o3]\nname = \"pump\"\n[safe_state]\npump = 0\n",
                4, "safe_state.pump: pump (o3) takes true or false, not 0"},
        BadCase{"safe state of a Ser as text", VALVE "[safe_state]\nvalve = \"off\"\n", 7,
                "safe_state.valve: valve (ser1) takes a number in %, not \"off\""},
        BadCase{"safe state of a motor as a boolean", "[safe_state]\nmotor1 = false\n", 2,
                "safe_state.motor1: motor1 takes a number, not false"},
        BadCase{"safe state beyond a limit", VALVE "[safe_state]\nvalve = 90\n", 7,
                "safe_state: valve (ser1): 90 % is above the high limit 80 %"},
        BadCase{"safe state beyond the raw range", "[safe_state]\nser4 = 1024\n", 2,
                "safe_state: ser4: 1024 needs raw 1024, outside the raw range 0..1023"},
        BadCase{"safe state setting one output twice", VALVE "[safe_state]\nvalve = 10\nser1 = 20\n", 7,
                "safe_state.valve: valve (ser1) is set twice (also on line 8)"},
        BadCase{"safe state that is not a table", "safe_state = 0\n", 1,
                "safe_state: must be a table of outputs, not 0"}));

// A channel can be reached by its name and by its id, and a given name does not take the id out of
// use.
TEST(ProfileLookup, FindsByNameAndByOwnId)
{
    const Profile bench = parse(kBench);
    const auto* valve = bench.find("valve");
    ASSERT_NE(valve, nullptr);
    EXPECT_EQ(valve->id, (ChannelId{ChannelKind::Ser, 1}));
    // Both ways lead to the same object, so the pointers themselves are equal.
    EXPECT_EQ(bench.find("ser1"), valve);
    EXPECT_EQ(bench.find("pump"), &bench.channel({ChannelKind::DigitalOutput, 3}));
    EXPECT_EQ(bench.find("o3"), bench.find("pump"));
    EXPECT_EQ(bench.find("door"), &bench.channel({ChannelKind::DigitalInput, 1}));
    // Unnamed channels are still there by their ids.
    const auto* in3 = bench.find("in3");
    ASSERT_NE(in3, nullptr);
    EXPECT_EQ(in3->id, (ChannelId{ChannelKind::DigitalInput, 3}));
    // With no name to show, label() falls back on the id; for an1 below it gives the name.
    EXPECT_EQ(in3->label(), "in3");
    EXPECT_EQ(bench.find("motor2")->id, (ChannelId{ChannelKind::Motor, 2}));
    EXPECT_EQ(bench.find("an1")->label(), "supply");
    // Names match exactly: a capital or a trailing space is enough to miss. The empty text finds
    // nothing, although the unnamed channels have empty names.
    for (const char* missing : {"Valve", "valve ", "", "an9", "nothing"}) EXPECT_EQ(bench.find(missing), nullptr) << missing;
}

TEST(ProfileValues, GivesTheNamedInputsScaled)
{
    // Adds a falling scale and a digital input without states to the bench profile. TOML allows
    // further tables after [safe_state], so appending the text is enough.
    const Profile bench = parse(std::string(kBench) + "\n[inputs.an3]\nname = \"temp\"\nscale = { raw = [0, 255], "
                                                     "value = [100, -20] }\ndecimals = 1\n[inputs.in10]\nname = \"end\"\n");
    card::Inputs inputs;
    // The 7 belongs to an2, which has no name, so it must not turn up among the values. The 51 is
    // the reading of an3.
    inputs.analog = {128, 7, 51, 9, 9, 9, 9, 9};
    inputs.digital = 0x201; // IN1 and IN10 set

    const auto values = bench.values(inputs);
    // Only named inputs are given, in channel order: an1, an3, in1, in10. valve and pump have
    // names too, but they are outputs.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].channel->name, "supply");
    EXPECT_EQ(values[0].raw, 128u);
    // The value keeps its full precision, 2.5098...; the rounding to the channel's two decimals
    // happens in the text alone.
    EXPECT_DOUBLE_EQ(values[0].value, 128 * 5.0 / 255);
    EXPECT_EQ(values[0].text, "2.51");
    EXPECT_EQ(values[1].channel->name, "temp");
    EXPECT_EQ(values[1].raw, 51u);
    // 100 - 120 * 51 / 255 = 76, and decimals = 1 makes the text "76.0".
    EXPECT_DOUBLE_EQ(values[1].value, 76);
    EXPECT_EQ(values[1].text, "76.0");
    EXPECT_EQ(values[2].channel->name, "door");
    EXPECT_EQ(values[2].value, 1);
    EXPECT_EQ(values[2].text, "closed");
    EXPECT_EQ(values[3].channel->name, "end");
    // in10 was given no states, so its text is the plain digit.
    EXPECT_EQ(values[3].text, "1");

    // Bits 1 to 8, the exact opposite of 0x201 within the ten inputs. A channel that read a
    // neighbour's bit would show the wrong state here.
    inputs.digital = 0x1FE; // everything but IN1 and IN10
    const auto other = bench.values(inputs);
    EXPECT_EQ(other[2].text, "open");
    EXPECT_EQ(other[3].text, "0");

    // A default-constructed profile names no input, so there is nothing to give, whatever the card
    // reads.
    EXPECT_TRUE(Profile{}.values(inputs).empty());
}

TEST(ProfileSafeState, IsAnImageWithUnnamedOutputsAtZero)
{
    // Combines a scaled output, a digital one, an unscaled motor and an output that is explicitly
    // off, so the image has to gather all three kinds of output.
    const Profile bench = parse(VALVE "[outputs.o3]\nname = \"pump\"\n[outputs.motor2]\nname = \"fan\"\n"
                                      "[safe_state]\nvalve = 40\npump = true\nfan = 200\no8 = false\n");
    card::OutputImage expected = card::resetImage();
    // 40 % is 409.2 and goes out as 409. The fan below has no scale, so its 200 is already the raw
    // count.
    expected.setSer(1, 409);
    expected.setMotor(2, 200);
    // Bit 2 is o3. o8 = false leaves bit 7 clear, the same as if the safe state did not mention
    // it.
    expected.setDigitalOutputs(0x04);
    EXPECT_EQ(bench.safeImage(), expected);
    // Outputs the safe state leaves out go to 0, Ser included (sent as 1023).
    EXPECT_EQ(bench.safeImage().ser(2), 0);
    EXPECT_EQ(bench.safeImage().motor(1), 0);

    // The bench profile sets valve to 0 and pump to false, which gives the same image as having no
    // safe state at all, the case on the next line.
    EXPECT_EQ(parse(kBench).safeImage(), card::resetImage());
    EXPECT_EQ(Profile{}.safeImage(), card::resetImage());
}

TEST(ProfileFile, LoadNamesTheFileInItsErrors)
{
    const auto dir = std::filesystem::temp_directory_path() / ("profile_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // A directory that already exists is no error here, so one left behind by an earlier run with
    // the same seed does not stop the test.
    std::filesystem::create_directories(dir);
    const auto bad = dir / "bad.toml";
    {
        // The stream lives only in this block: its end flushes and closes the file before load
        // reads it.
        std::ofstream out(bad);
        out << "[outputs.ser1]\nlimits = [90, 80]\n";
    }
    try {
        Profile::load(bad);
        ADD_FAILURE() << "accepted";
    } catch (const ProfileError& error) {
        // The error gives the path as it was passed to load, directory included, followed by the
        // line of the limits.
        EXPECT_EQ(std::string(error.what()), bad.string() + ":2: outputs.ser1.limits: reversed: the low limit 90 is above the high limit 80");
    }

    // This file is never created, so load fails before there is any text to parse.
    const auto missing = dir / "missing.toml";
    try {
        Profile::load(missing);
        ADD_FAILURE() << "accepted";
    } catch (const ProfileError& error) {
        EXPECT_EQ(error.line(), 0);
        EXPECT_EQ(std::string(error.what()), missing.string() + ": cannot be read: No such file or directory");
    }
    // EXPECT and ADD_FAILURE do not leave the test, so the directory is removed after a failed
    // check as well.
    std::filesystem::remove_all(dir);
}

// The complete example of docs/profile.md is the file the package ships, and
// it reads.
TEST(ProfileFile, TheDocumentedExampleIsTheShippedOneAndReads)
{
    // Both documents are read from the source tree, which therefore has to be present when the
    // test runs.
    const std::filesystem::path source = QUENDRIX_SOURCE_DIR;
    const Profile example = Profile::load(source / "docs" / "examples" / "bench.toml");
    // Loading already throws if the example does not parse; beyond that, the example has to keep a
    // channel named supply.
    EXPECT_FALSE(example.find("supply") == nullptr);

    // Read a second time as plain text, because the manual has to match the file character for
    // character, and a parsed profile no longer shows comments and layout.
    std::ifstream exampleFile(source / "docs" / "examples" / "bench.toml");
    std::stringstream exampleText;
    exampleText << exampleFile.rdbuf();
    std::ifstream manual(source / "docs" / "profile.md");
    std::stringstream manualText;
    manualText << manual.rdbuf();
    // The fences are part of the text searched for, so the block in the manual must hold the whole
    // file and nothing more. The closing fence follows the file's text directly, so the file has
    // to end with a line end for the fence to stand on its own line.
    EXPECT_NE(manualText.str().find("```toml\n" + exampleText.str() + "```\n"), std::string::npos)
        << "docs/profile.md does not show docs/examples/bench.toml as it is";
}

} // namespace
