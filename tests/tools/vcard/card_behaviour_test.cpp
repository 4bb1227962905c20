// What a virtual card plays and how it answers output reports, whatever
// carries its reports.
#include <gtest/gtest.h>

#include <vector>

#include "card/inputs.h"
#include "card/output_image.h"
#include "tools/vcard/card_behaviour.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encoded(const card::Inputs& inputs)
{
    const auto report = card::encodeInputReport(inputs);
    return {report.begin(), report.end()};
}

// An output report as a card receives it: Ser-1 = 512, digital outputs
// 0xA5, cut to `length` bytes (report ID included).
Bytes outputReport(size_t length)
{
    auto image = card::resetImage();
    image.setSer(1, 512);
    image.setDigitalOutputs(0xA5);
    return card::outputReport(image, length);
}

} // namespace

TEST(VirtualCardBehaviour, PlaysItsPatternReportByReportAndRestartsOnASwitch)
{
    CardBehaviour behaviour(card::Pattern::Ramp);
    EXPECT_EQ(encoded(behaviour.nextInputs()), encoded(card::patternInputs(card::Pattern::Ramp, 0)));
    EXPECT_EQ(encoded(behaviour.nextInputs()), encoded(card::patternInputs(card::Pattern::Ramp, 1)));
    EXPECT_EQ(encoded(behaviour.nextInputs()), encoded(card::patternInputs(card::Pattern::Ramp, 2)));

    behaviour.setPattern(card::Pattern::Walk);
    EXPECT_EQ(encoded(behaviour.nextInputs()), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00})) << "IN1 first";
    EXPECT_TRUE(behaviour.plays());
    behaviour.setPattern(card::Pattern::None);
    EXPECT_FALSE(behaviour.plays());
}

TEST(VirtualCardBehaviour, TakesOnlyReportsThatCarryEveryOutputAndAnswersWhenThePatternShowsThem)
{
    struct Case {
        const char* name;
        card::Pattern pattern;
        size_t length;     // of the output report, report ID included
        bool taken;        // the card's outputs are now the report's
        bool answered;
        Bytes answer;      // when answered
    };
    const Case cases[] = {
        {"loopback, full report", card::Pattern::Loopback, 17, true, true, {128, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0}},
        {"loopback, report longer than the image", card::Pattern::Loopback, 33, true, true,
         {128, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0}},
        {"loopback, report just reaching the digital outputs", card::Pattern::Loopback, 11, true, true,
         {128, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0}},
        {"loopback, one byte short of the digital outputs", card::Pattern::Loopback, 10, false, false, {}},
        {"loopback, empty report", card::Pattern::Loopback, 0, false, false, {}},
        // Three reports played (steps 0 to 2): the answer shows step 2.
        {"demo, full report", card::Pattern::Demo, 17, true, true, {2, 36, 70, 104, 138, 172, 206, 240, 0xA5, 0x01}},
        {"ramp keeps the outputs but does not answer", card::Pattern::Ramp, 17, true, false, {}},
        {"none", card::Pattern::None, 17, true, false, {}},
    };
    for (const auto& c : cases) {
        CardBehaviour behaviour(c.pattern);
        for (int i = 0; i < 3; ++i) behaviour.nextInputs();
        const auto answer = behaviour.takeOutput(outputReport(c.length));
        EXPECT_EQ(behaviour.outputsReceived(), 1u) << c.name;
        EXPECT_EQ(behaviour.outputs().digitalOutputs(), c.taken ? 0xA5 : 0x00) << c.name;
        ASSERT_EQ(answer.has_value(), c.answered) << c.name;
        if (answer) {
            EXPECT_EQ(encoded(*answer), c.answer) << c.name;
        }
    }
}

TEST(VirtualCardBehaviour, AnAnswerDoesNotMoveThePatternOnAndLaterReportsShowTheOutputs)
{
    CardBehaviour behaviour(card::Pattern::Demo);
    behaviour.nextInputs(); // step 0
    ASSERT_TRUE(behaviour.takeOutput(outputReport(17)).has_value());
    // Step 1 comes next, with the outputs just taken on IN1..IN8.
    EXPECT_EQ(encoded(behaviour.nextInputs()), encoded(card::demoInputs(1, 0xA5)));
}
