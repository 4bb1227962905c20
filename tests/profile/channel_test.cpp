/*
 * Checks the conversion between the card's raw counts and the values people read or ask for, in
 * both directions. The channels are built by hand, without any profile text, so a failure points
 * at the channel code and not at the reader of profiles. Output cases go through toRaw, which
 * returns a raw count together with the value it stands for or throws OutputRefused, whose whole
 * text is compared. The last tests cover the texts of channel ids and the writing of a raw count
 * into an output image.
 */
#include "profile/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using profile::Channel;
using profile::ChannelId;
using profile::ChannelKind;
using profile::Limits;
using profile::Scale;

// The scale is given as raw0, raw1, value0, value1, so {0, 255, 100, 0} puts value 100 at raw 0
// and value 0 at raw 255. Whatever is not passed keeps its default.
Channel output(ChannelKind kind, int number, std::string name, std::string unit, Scale scale,
               std::optional<Limits> limits = std::nullopt)
{
    Channel channel;
    channel.id = {kind, number};
    channel.name = std::move(name);
    channel.unit = std::move(unit);
    channel.scale = scale;
    channel.limits = limits;
    return channel;
}

// Ser-1 on a valve: 0..1023 is 0..100 %, at most 80 %.
const Channel kValve = output(ChannelKind::Ser, 1, "valve", "%", {0, 1023, 0, 100}, Limits{0, 80});
// Same id, name and unit as kValve, so refusals of both begin alike. With no limits set, the raw
// range is what bounds the value.
const Channel kValveUnlimited = output(ChannelKind::Ser, 1, "valve", "%", {0, 1023, 0, 100});
// A brake on Motor2 that is fully on at raw 0: a falling scale.
const Channel kBrake = output(ChannelKind::Motor, 2, "brake", "%", {0, 255, 100, 0});
const Channel kPump = output(ChannelKind::DigitalOutput, 3, "pump", "", {0, 1, 0, 1});
// What a profile holds for a channel it does not describe.
const Channel kSer2 = output(ChannelKind::Ser, 2, "", "", {0, 1023, 0, 1023});
// An empty name and unit change the wording of a refusal: it starts with the bare id ("ser2: ...")
// instead of "name (id): ...", and no unit follows the number.
const Channel kMotor4 = output(ChannelKind::Motor, 4, "", "", {0, 255, 0, 255});

// What the channel says when it refuses the value; a failure when it takes it.
std::string refusalOf(const Channel& channel, double value)
{
    // ADD_FAILURE does not leave the function, so after an accepted value the empty text goes back
    // and the caller's comparison fails too. An exception of another type passes through and fails
    // the test.
    try {
        const auto out = channel.toRaw(value);
        ADD_FAILURE() << channel.description() << " took " << value << " as raw " << out.raw;
        return {};
    } catch (const profile::OutputRefused& refused) {
        return refused.what();
    }
}

// The channel is held by address and must outlive the cases, as the constants above do.
struct OutputCase {
    const char* what;
    const Channel* channel;
    double value;
    std::optional<unsigned> raw; // none: refused with refusal
    const char* refusal;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the one
// that holds OutputCase. Failures then show the description instead of the raw bytes.
void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.what;
}

class OutputConversion : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputConversion, SendsTheNearestStepOrRefusesNamingChannelAndLimit)
{
    const OutputCase& c = GetParam();
    if (c.raw) {
        const profile::RawOutput out = c.channel->toRaw(c.value);
        EXPECT_EQ(out.raw, *c.raw);
        EXPECT_EQ(out.id, c.channel->id);
        // The value reported is the one the raw count stands for, not the one asked for.
        EXPECT_DOUBLE_EQ(out.value, c.channel->scale.value(*c.raw));
    } else {
        EXPECT_EQ(refusalOf(*c.channel, c.value), c.refusal);
    }
}

// The counts follow raw0 + (value - value0) * (raw1 - raw0) / (value1 - value0), rounded to the
// nearest step with halves going up. Limits are compared with the value asked for, before
// rounding: 80.0001 % would round to 818 just as 80 % does, yet it is refused. On the falling
// brake 101 % gives 255 - 257.55 = -2.55, hence raw -3 in the message.
INSTANTIATE_TEST_SUITE_P(
    Scales, OutputConversion,
    testing::Values(
        OutputCase{"bottom", &kValve, 0, 0u, ""},
        OutputCase{"between steps, down", &kValve, 40, 409u, ""},          // 409.2
        OutputCase{"half a step goes up", &kValveUnlimited, 50, 512u, ""}, // 511.5
        OutputCase{"high limit itself", &kValve, 80, 818u, ""},            // 818.4
        OutputCase{"just above the high limit", &kValve, 80.0001, std::nullopt,
                   "valve (ser1): 80.0001 % is above the high limit 80 %"},
        OutputCase{"below the low limit", &kValve, -0.5, std::nullopt,
                   "valve (ser1): -0.5 % is below the low limit 0 %"},
        // Without limits the raw range decides, after rounding.
        OutputCase{"top of the range", &kValveUnlimited, 100, 1023u, ""},
        OutputCase{"rounds down into the range", &kValveUnlimited, 100.04, 1023u, ""}, // 1023.41
        OutputCase{"rounds up out of the range", &kValveUnlimited, 100.05, std::nullopt, // 1023.51
                   "valve (ser1): 100.05 % needs raw 1024, outside the raw range 0..1023"},
        OutputCase{"rounds up into the range", &kValveUnlimited, -0.04, 0u, ""}, // -0.41
        OutputCase{"rounds down out of the range", &kValveUnlimited, -0.05, std::nullopt,
                   "valve (ser1): -0.05 % needs raw -1, outside the raw range 0..1023"},
        OutputCase{"far beyond the range", &kValveUnlimited, 120, std::nullopt,
                   "valve (ser1): 120 % needs raw 1228, outside the raw range 0..1023"},
        // A falling scale: the highest value is raw 0.
        OutputCase{"falling, top value", &kBrake, 100, 0u, ""},
        OutputCase{"falling, bottom value", &kBrake, 0, 255u, ""},
        OutputCase{"falling, half a step goes to the higher raw", &kBrake, 50, 128u, ""}, // 127.5
        OutputCase{"falling, between steps", &kBrake, 30, 179u, ""},                      // 178.5 -> up
        OutputCase{"falling, beyond its top", &kBrake, 101, std::nullopt,
                   "brake (motor2): 101 % needs raw -3, outside the raw range 0..255"},
        OutputCase{"digital on", &kPump, 1, 1u, ""},
        OutputCase{"digital off", &kPump, 0, 0u, ""},
        OutputCase{"digital is not rounded", &kPump, 0.5, std::nullopt,
                   "pump (o3): takes 0 or 1 (off or on), not 0.5"},
        OutputCase{"unnamed Ser is raw", &kSer2, 500, 500u, ""},
        OutputCase{"unnamed Ser rounds", &kSer2, 0.4, 0u, ""},
        OutputCase{"unnamed Ser beyond", &kSer2, 1024, std::nullopt,
                   "ser2: 1024 needs raw 1024, outside the raw range 0..1023"},
        OutputCase{"unnamed motor top", &kMotor4, 255.4, 255u, ""},
        OutputCase{"not a number", &kValve, std::nan(""), std::nullopt, "valve (ser1): nan is not a number"}));

// Where the nearest step's value lies just beyond a limit, the step inside it
// goes out; the raw count never stands for a value the limits refuse.
struct LimitEdgeCase {
    Limits limits;
    double value;
    std::optional<unsigned> raw;
    const char* refusal;
};

void PrintTo(const LimitEdgeCase& c, std::ostream* os)
{
    *os << c.value << " within [" << c.limits.low << ", " << c.limits.high << "]";
}

class LimitAtTheEdge : public testing::TestWithParam<LimitEdgeCase> {};

TEST_P(LimitAtTheEdge, TakesTheStepInsideTheLimits)
{
    const LimitEdgeCase& c = GetParam();
    // Each case brings its own limits, so the valve is built here and cannot be one of the shared
    // constants.
    const Channel valve = output(ChannelKind::Ser, 1, "valve", "%", {0, 1023, 0, 100}, c.limits);
    if (c.raw) {
        const auto out = valve.toRaw(c.value);
        EXPECT_EQ(out.raw, *c.raw);
        // It is the value of the chosen step that has to lie within the limits: for 80.03 % the
        // count 818 stands for 79.96 %.
        EXPECT_GE(out.value, c.limits.low);
        EXPECT_LE(out.value, c.limits.high);
    } else {
        EXPECT_EQ(refusalOf(valve, c.value), c.refusal);
    }
}

// One raw step is 100 / 1023, about 0.098 %, so limits closer together than that can fall between
// two steps. In the last case 818 is 79.96 % and 819 is 80.06 %, which leaves no step from 80.01 %
// to 80.05 %, and 80.02 % is refused although it lies within the limits.
INSTANTIATE_TEST_SUITE_P(
    Scales, LimitAtTheEdge,
    testing::Values(
        // 80.03 % is raw 818.71: the nearest step, 819, is 80.06 %.
        LimitEdgeCase{{0, 80.03}, 80.03, 818u, ""},
        // 19.97 % is raw 204.29: the nearest step, 204, is 19.94 %.
        LimitEdgeCase{{19.97, 100}, 19.97, 205u, ""},
        // A limit that is itself a step keeps that step.
        LimitEdgeCase{{0, 100}, 100, 1023u, ""},
        LimitEdgeCase{{80.01, 80.05}, 80.02, std::nullopt,
                      "valve (ser1): no raw step lies within the limits 80.01 % to 80.05 %"}));

TEST(InputConversion, AnInputTakesNoValue)
{
    // The value asked for is an ordinary number, so the refusal rests on the kind of the channel.
    Channel supply;
    supply.id = {ChannelKind::AnalogInput, 1};
    supply.name = "supply";
    EXPECT_EQ(refusalOf(supply, 1), "supply (an1): an input takes no value");
}

struct InputCase {
    Scale scale;
    int decimals;
    unsigned raw;
    const char* shown;
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << "raw " << c.raw << " shown as " << c.shown;
}

class InputDisplay : public testing::TestWithParam<InputCase> {};

TEST_P(InputDisplay, ShowsTheScaledValueWithItsDecimals)
{
    const InputCase& c = GetParam();
    Channel channel;
    channel.id = {ChannelKind::AnalogInput, 1};
    channel.scale = c.scale;
    channel.decimals = c.decimals;
    // Goes the whole way from count to text: value applies the scale, display rounds to the
    // channel's decimals.
    EXPECT_EQ(channel.display(channel.value(c.raw)), c.shown);
}

// Readings are not held to the scale's two points: with {51, 204, 0, 3} raw 255 gives (255 - 51) *
// 3 / 153 = 4, and raw 0 gives -1. With {0, 200, 1, -1} raw 101 gives 1 - 2 * 101 / 200 = -0.01,
// which rounds to zero and has to lose its minus sign.
INSTANTIATE_TEST_SUITE_P(Scales, InputDisplay,
                         testing::Values(InputCase{{0, 255, 0, 5}, 2, 0, "0.00"},
                                         InputCase{{0, 255, 0, 5}, 2, 255, "5.00"},
                                         InputCase{{0, 255, 0, 5}, 2, 128, "2.51"}, // 2.5098
                                         InputCase{{0, 255, 0, 5}, 0, 128, "3"},
                                         // Two points inside the range: the line goes on beyond them.
                                         InputCase{{51, 204, 0, 3}, 3, 255, "4.000"},
                                         InputCase{{51, 204, 0, 3}, 3, 0, "-1.000"},
                                         // Falling, through zero: -0.01 shows as 0.0, not -0.0.
                                         InputCase{{0, 200, 1, -1}, 1, 101, "0.0"},
                                         InputCase{{0, 200, 1, -1}, 1, 250, "-1.5"},
                                         InputCase{{0, 255, 0, 255}, 0, 77, "77"}));

TEST(DigitalInput, StatesNameZeroAndOne)
{
    Channel door;
    door.id = {ChannelKind::DigitalInput, 1};
    // The first text belongs to 0 and the second to 1. The scale stays at its default, which must
    // pass 0 and 1 through unchanged.
    door.states = {"open", "closed"};
    EXPECT_EQ(door.value(0), 0);
    EXPECT_EQ(door.value(1), 1);
    EXPECT_EQ(door.state(false), "open");
    EXPECT_EQ(door.state(true), "closed");
}

TEST(ChannelId, EveryIdReadsBackAndNothingElseReads)
{
    // The counts are written out here, not taken from channelCount, so that a change there shows
    // up as a failure.
    const std::vector<std::pair<ChannelKind, int>> kinds = {{ChannelKind::AnalogInput, 8},
                                                            {ChannelKind::DigitalInput, 10},
                                                            {ChannelKind::Ser, 4},
                                                            {ChannelKind::Motor, 4},
                                                            {ChannelKind::DigitalOutput, 8}};
    int seen = 0;
    for (const auto& [kind, count] : kinds) {
        EXPECT_EQ(profile::channelCount(kind), count);
        for (int n = 1; n <= count; ++n) {
            const ChannelId id{kind, n};
            const auto text = profile::channelIdText(id);
            EXPECT_EQ(profile::parseChannelId(text), std::optional<ChannelId>(id)) << text;
            ++seen;
        }
    }
    // 8 + 10 + 4 + 4 + 8: proof that the loops went through the whole set.
    EXPECT_EQ(seen, 34);
    EXPECT_EQ(profile::channelIdText({ChannelKind::Motor, 2}), "motor2");
    EXPECT_EQ(profile::channelIdText({ChannelKind::DigitalInput, 10}), "in10");
    // Refused are numbers outside the range of their kind (an0, in11), a leading zero (an01),
    // capitals, signs, spaces, trailing characters and a prefix with no number.
    for (const char* text : {"", "an", "an0", "an9", "an01", "An1", "AN1", "in11", "ser5", "motor0", "o9", "o", "o1x",
                             "an 1", "an+1", "an-1", "ser", "mo1"})
        EXPECT_EQ(profile::parseChannelId(text), std::nullopt) << text;
}

// rawOf reads back what setRaw put there, and each step leaves every other
// output as it was.
TEST(SetRaw, SetsOneOutputAndNothingElse)
{
    // The neighbours get counts of their own first, so a write that strays to them makes the
    // whole-image comparison fail. Output n is bit n - 1, so 0x81 has outputs 1 and 8 on.
    card::OutputImage image = card::resetImage();
    image.setSer(2, 700);
    image.setMotor(1, 9);
    image.setDigitalOutputs(0x81);

    card::OutputImage expected = image;
    // The third member is the scaled value. It is 0 here while raw is 409, which shows that setRaw
    // goes by the raw count.
    profile::setRaw(image, {{ChannelKind::Ser, 1}, 409, 0});
    expected.setSer(1, 409);
    EXPECT_EQ(image, expected);
    EXPECT_EQ(profile::rawOf(image, {ChannelKind::Ser, 1}), 409u);
    EXPECT_EQ(profile::rawOf(image, {ChannelKind::Ser, 2}), 700u);

    profile::setRaw(image, {{ChannelKind::Motor, 3}, 200, 0});
    expected.setMotor(3, 200);
    EXPECT_EQ(image, expected);
    EXPECT_EQ(profile::rawOf(image, {ChannelKind::Motor, 3}), 200u);
    EXPECT_EQ(profile::rawOf(image, {ChannelKind::Motor, 1}), 9u);

    profile::setRaw(image, {{ChannelKind::DigitalOutput, 3}, 1, 1});
    // 0x81 with bit 2 added for output 3; outputs 1 and 8 stay on.
    expected.setDigitalOutputs(0x85);
    EXPECT_EQ(image, expected);
    EXPECT_EQ(profile::rawOf(image, {ChannelKind::DigitalOutput, 3}), 1u);
    EXPECT_EQ(profile::rawOf(image, {ChannelKind::DigitalOutput, 2}), 0u);

    profile::setRaw(image, {{ChannelKind::DigitalOutput, 8}, 0, 0});
    // Only bit 7 goes: 0x85 becomes 0x05, with outputs 1 and 3 still on.
    expected.setDigitalOutputs(0x05);
    EXPECT_EQ(image, expected);
    EXPECT_EQ(profile::rawOf(image, {ChannelKind::DigitalOutput, 8}), 0u);
    EXPECT_EQ(profile::rawOf(image, {ChannelKind::DigitalOutput, 1}), 1u);

    // An input has no place in the output image: setRaw neither throws nor changes anything.
    profile::setRaw(image, {{ChannelKind::AnalogInput, 1}, 5, 5});
    EXPECT_EQ(image, expected);
}

} // namespace
