// The value axis in a channel's unit: marks on a 1-2-5 scale within what raw
// 0..255 stands for, each at the raw count it stands for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scope/channel_texts.h"

namespace {

TEST(ValueAxisTicks, MarkRoundValuesWhereTheirRawCountsAre)
{
    struct Case {
        const char* scale;                  // of An-1
        std::vector<std::string> texts;     // bottom (raw 0) to top (raw 255)
        double firstRaw;                    // where the lowest mark is drawn
    } cases[] = {
        {"{ raw = [0, 255], value = [0.0, 5.0] }", {"0", "1", "2", "3", "4", "5"}, 0},
        // Two points inside the range: the line goes on beyond them.
        {"{ raw = [12, 243], value = [-20.0, 120.0] }", {"-20", "0", "20", "40", "60", "80", "100", "120"}, 12},
        // Falling: the highest value at the bottom.
        {"{ raw = [0, 255], value = [100, 0] }", {"100", "80", "60", "40", "20", "0"}, 0},
        // Small values keep the decimals that tell the marks apart.
        {"{ raw = [0, 255], value = [0, 0.01] }", {"0.000", "0.002", "0.004", "0.006", "0.008", "0.010"}, 0},
        // Across zero: zero is written without a sign.
        {"{ raw = [0, 255], value = [-1, 1] }", {"-1.0", "-0.5", "0.0", "0.5", "1.0"}, 0},
        // The ends fall between marks: the marks stay inside.
        {"{ raw = [0, 255], value = [0.3, 7.9] }", {"1", "2", "3", "4", "5", "6", "7"}, 0.7 * 255 / 7.6},
    };
    for (const Case& c : cases) {
        const ChannelTexts texts(
            profile::Profile::parse(std::string("[inputs.an1]\nunit = \"V\"\nscale = ") + c.scale + "\n", "t.toml"));
        const std::vector<AxisTick> ticks = ValueAxisTicks(texts, 0);
        std::vector<std::string> got;
        for (const AxisTick& tick : ticks) got.push_back(tick.text);
        EXPECT_EQ(got, c.texts) << c.scale;
        ASSERT_FALSE(ticks.empty()) << c.scale;
        EXPECT_NEAR(ticks.front().raw, c.firstRaw, 1e-9) << c.scale;
        for (const AxisTick& tick : ticks) {
            EXPECT_GE(tick.raw, -1e-9) << c.scale;
            EXPECT_LE(tick.raw, 255 + 1e-9) << c.scale;
        }
    }
    // A channel the profile leaves out, and a digital input, keep the raw marks.
    const ChannelTexts texts(profile::Profile::parse("[inputs.an1]\nunit = \"V\"\n", "t.toml"));
    std::vector<std::string> raw;
    for (const AxisTick& tick : ValueAxisTicks(texts, 1)) raw.push_back(tick.text);
    EXPECT_EQ(raw, (std::vector<std::string>{"0", "64", "128", "192", "255"}));
    EXPECT_EQ(ValueAxisTicks(texts, kAnalogChannels).size(), 5u);
}

} // namespace
