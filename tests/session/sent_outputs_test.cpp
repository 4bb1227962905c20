// The outputs last sent to a card: a change keeps what it does not name, the
// record belongs to one plug-in of the card, and a record that cannot be
// trusted counts as nothing known (the reset image).

#include <string>

#include "session/sent_outputs.h"
#include "session/state_files.h"
#include "tests/session/outputs_fixture.h"

namespace {

// Index 0 holds output 1, as the ser1 case shows by setting ser[0].
CardOutputs outputs(std::array<uint16_t, 4> ser, std::array<uint8_t, 4> motor, uint8_t dout)
{
    CardOutputs o;
    o.ser = ser;
    o.motor = motor;
    o.dout = dout;
    return o;
}

// A failed EXPECT_TRUE on this result prints no field values, so the table-driven tests stream the
// case's name.
bool same(const CardOutputs& a, const CardOutputs& b)
{
    return a.ser == b.ser && a.motor == b.motor && a.dout == b.dout;
}

TEST(Changed, ChangesOnlyTheOutputsNamed)
{
    const auto from = outputs({1, 2, 3, 4}, {5, 6, 7, 8}, 0b1010);
    struct Case {
        const char* name;
        OutputChanges changes;
        CardOutputs expected;
    };
    // An output left unset here keeps its old value, so the untouched `nothing` must give back
    // `from` as it was.
    OutputChanges ser1, motor4AndDout, nothing, zero;
    ser1.ser[0] = 1023;
    motor4AndDout.motor[3] = 255;
    motor4AndDout.dout = 0;
    // Zero is a value to send and must not be taken for "not named": ser {1, 2, 3, 4} becomes {1,
    // 2, 0, 4}.
    zero.ser[2] = 0;
    zero.motor[0] = 0;
    const std::vector<Case> cases = {
        {"ser1", ser1, outputs({1023, 2, 3, 4}, {5, 6, 7, 8}, 0b1010)},
        {"motor4 and dout", motor4AndDout, outputs({1, 2, 3, 4}, {5, 6, 7, 255}, 0)},
        {"nothing", nothing, from},
        {"to zero", zero, outputs({1, 2, 0, 4}, {0, 6, 7, 8}, 0b1010)},
    };
    for (const auto& c : cases) EXPECT_TRUE(same(Changed(from, c.changes), c.expected)) << c.name;
}

class SentOutputsTest : public OutputsFolder {
protected:
    void SetUp() override
    {
        OutputsFolder::SetUp();
        std::string error;
        // A failure becomes an empty path, which the assertion below catches together with its
        // error text; gtest then skips the test body, so no case runs without a folder.
        folder_ = OwnStateFolder(base_, error).value_or("");
        ASSERT_FALSE(folder_.empty()) << error;
    }
    std::string folder_;
};

TEST_F(SentOutputsTest, WhatOneProcessStoresTheNextLoadsForTheSamePlugInOnly)
{
    const SentOutputsRecord record(folder_, "/dev/hidraw3", "/dev/hidraw3|0003:0000:0012.0004");
    std::string why;
    EXPECT_EQ(record.load(&why), std::nullopt);
    EXPECT_EQ(why, "no record");
    EXPECT_TRUE(same(record.startingPoint(), CardOutputs{}));

    const auto sent = outputs({100, 0, 1023, 7}, {5, 0, 0, 200}, 0x81);
    std::string error;
    // Taken before the store, so the time in the record can't be earlier than this.
    const auto before = NowUnixMs();
    ASSERT_TRUE(record.store(sent, "quendrixctl set", error)) << error;
    // A second object with the same arguments plays the next process: it shares no state with
    // `record` that the test hands over, only the folder. The pid still matches because both live
    // in this process.
    const SentOutputsRecord again(folder_, "/dev/hidraw3", "/dev/hidraw3|0003:0000:0012.0004");
    const auto loaded = again.load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(same(loaded->outputs, sent));
    EXPECT_EQ(loaded->by, "quendrixctl set");
    EXPECT_EQ(loaded->pid, getpid());
    EXPECT_GE(loaded->atUnixMs, before);
    EXPECT_TRUE(same(again.startingPoint(), sent));

    // The same node, plugged in anew.
    const SentOutputsRecord replugged(folder_, "/dev/hidraw3", "/dev/hidraw3|0003:0000:0012.0005");
    // The node path is unchanged, but the id now ends in 0005 where the stored one ends in 0004,
    // and that alone must rule the record out.
    EXPECT_EQ(replugged.load(&why), std::nullopt);
    EXPECT_EQ(why, "the record is of an earlier plug-in");
    EXPECT_TRUE(same(replugged.startingPoint(), CardOutputs{}));
    // Another card has a record of its own.
    EXPECT_EQ(SentOutputsRecord(folder_, "/dev/hidraw4", "/dev/hidraw3|0003:0000:0012.0004").load(), std::nullopt);

    // Forgetting through one object must show in the other, so `record` may not answer from what
    // it stored earlier.
    again.forget();
    EXPECT_EQ(record.load(), std::nullopt);
}

TEST_F(SentOutputsTest, ARecordThatCannotBeTrustedCountsAsNothingKnown)
{
    const std::string id = "/dev/hidraw3|0003:0000:0012.0004";
    // The matching id lets each case built on it fail for its own fault and not for belonging to
    // another plug-in.
    const std::string good = "\"node_id\":\"" + id + "\"";
    // The numeric cases lie one step outside the range. They have to be caught before narrowing to
    // the field's type: as a uint8_t, 256 would turn into 0 and -1 into 255, both valid outputs.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "{\"node_id\": "},
        {"an array", "[1,2]"},
        {"no card", "{\"ser\":[0,0,0,0],\"motor\":[0,0,0,0],\"dout\":0}"},
        {"Ser above 1023", "{" + good + ",\"ser\":[1024,0,0,0],\"motor\":[0,0,0,0],\"dout\":0}"},
        {"negative motor", "{" + good + ",\"ser\":[0,0,0,0],\"motor\":[-1,0,0,0],\"dout\":0}"},
        {"dout above 255", "{" + good + ",\"ser\":[0,0,0,0],\"motor\":[0,0,0,0],\"dout\":256}"},
        {"three motors", "{" + good + ",\"ser\":[0,0,0,0],\"motor\":[0,0,0],\"dout\":0}"},
        {"a text value", "{" + good + ",\"ser\":[\"1\",0,0,0],\"motor\":[0,0,0,0],\"dout\":0}"},
        {"no dout", "{" + good + ",\"ser\":[0,0,0,0],\"motor\":[0,0,0,0]}"},
    };
    const SentOutputsRecord record(folder_, "/dev/hidraw3", id);
    std::string error;
    for (const auto& [name, text] : cases) {
        ASSERT_TRUE(ReplaceFile(folder_, record.name(), text, error));
        // Fresh for each case, so a reason left by an earlier one can't satisfy the check that it
        // is not empty.
        std::string why;
        EXPECT_EQ(record.load(&why), std::nullopt) << name;
        EXPECT_FALSE(why.empty()) << name;
        EXPECT_TRUE(same(record.startingPoint(), CardOutputs{})) << name;
    }
    // The counter-check: the same layout with values at their upper limits loads, so the refusals
    // above come from the faults and not from the layout. It also shows that a record without
    // sender, pid or time is accepted.
    ASSERT_TRUE(ReplaceFile(folder_, record.name(),
                            "{" + good + ",\"ser\":[1023,0,0,1],\"motor\":[255,0,0,0],\"dout\":255}", error));
    const auto loaded = record.load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(same(loaded->outputs, outputs({1023, 0, 0, 1}, {255, 0, 0, 0}, 255)));
}

// The part after the last slash is kept and a space becomes an underscore, so "/dev/../x y" gives
// "x_y". A last part of ".." would name the parent folder and gets an underscore in front; an
// empty path still yields a usable name.
TEST(NodeFileName, KeepsTheLastPartAndOnlyPlainCharacters)
{
    EXPECT_EQ(NodeFileName("/dev/hidraw3"), "hidraw3");
    EXPECT_EQ(NodeFileName("/dev/../x y"), "x_y");
    EXPECT_EQ(NodeFileName("/dev/.."), "_..");
    EXPECT_EQ(NodeFileName(""), "_");
}

} // namespace
