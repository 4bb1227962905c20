/*
 * Checks the parts of vcard that can be tested as plain values: its command line, the splitting of
 * its stdin into lines, and the plan, folder names and error hints of its USB gadget. Most tests
 * walk a table of inputs and compare what a function returns. The gadget's layout is compared as a
 * list of steps, so no configfs tree is needed to run it. The line splitter is the exception to
 * the one-call pattern: it keeps state between calls, and its checks depend on their order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "hid/linux/report_descriptor.h"
#include "tools/vcard/options.h"
#include "tools/vcard/usb_gadget.h"

namespace {

using namespace vcard;

// Taking the vector by value lets a test pass a braced list. The list holds the arguments alone,
// without a program name, so parse({}) stands for a bare "vcard".
ParsedOptions parse(std::vector<std::string> args)
{
    return parseOptions(args);
}

// vcard runs as root: every mistake must be refused with its own message.
TEST(VcardOptions, MistakesAreRefusedWithTheirRange)
{
    struct Case {
        std::vector<std::string> args;
        const char* error; // what the message must contain
    };
    // The near misses matter here. "nan" compares false with both ends of a range, so a check that
    // only asks "below the minimum or above the maximum" would let it through. "0x10" and "1e2"
    // would be in range if read as 16 and 100, but these options do not take those notations. In
    // the rows with a lone --speed, adding a pattern must not change which mistake is reported.
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"--rate"}, "--rate needs a value"},
        {{"--rate", "1e-300"}, "0.1 to 1000"},
        {{"--rate", "0.05"}, "0.1 to 1000"},
        {{"--rate", "1001"}, "0.1 to 1000"},
        {{"--rate", "-1"}, "0.1 to 1000"},
        {{"--rate", "inf"}, "0.1 to 1000"},
        {{"--rate", "nan"}, "0.1 to 1000"},
        {{"--rate", "0x10"}, "0.1 to 1000"},
        {{"--seconds", "1e8"}, "0 to 10000000"},
        {{"--seconds", "20000000"}, "0 to 10000000"},
        {{"--product", "0x10000"}, "0 to 0xFFFF"},
        {{"--product", "-1"}, "0 to 0xFFFF"},
        {{"--vendor", "12abc"}, "0 to 0xFFFF"},
        {{"--send", "01 02"}, "10 data bytes, not 2"},
        {{"--send", "00 01 02 03 04 05 06 07 08 09 0A"}, "10 data bytes, not 11"},
        {{"--send", "zz"}, "not hex bytes"},
        {{"--pattern", "zigzag"}, "ramp, walk, loopback, demo or none"},
        {{"--log="}, "--log needs a file name"},
        {{"--usb=yes"}, "--usb takes no value"},
        {{"--quit-on-eof=yes"}, "--quit-on-eof takes no value"},
        {{"--udc", "dummy_udc.0"}, "--udc needs --usb"},
        {{"--usb", "--udc", "../x"}, "not a device controller name"},
        {{"--usb", "--udc", std::string(65, 'a')}, "not a device controller name"},
        {{"--replay"}, "--replay needs a value"},
        {{"--replay="}, "--replay needs a file name"},
        {{"--replay", "r.jsonl", "--speed", "0.005"}, "0.01 to 1000"},
        {{"--replay", "r.jsonl", "--speed", "1001"}, "0.01 to 1000"},
        {{"--replay", "r.jsonl", "--speed", "-1"}, "0.01 to 1000"},
        {{"--replay", "r.jsonl", "--speed", "inf"}, "0.01 to 1000"},
        {{"--replay", "r.jsonl", "--speed", "nan"}, "0.01 to 1000"},
        {{"--replay", "r.jsonl", "--speed", "1e2"}, "0.01 to 1000"},
        {{"--speed", "2"}, "--speed needs --replay"},
        {{"--speed", "2", "--pattern", "walk"}, "--speed needs --replay"},
        // The defaults given explicitly are still a pattern asked for.
        {{"--replay", "r.jsonl", "--pattern", "ramp"}, "--replay plays the recording in place of a pattern"},
        {{"--rate=20", "--replay", "r.jsonl"}, "--replay plays the recording in place of a pattern"},
        {{"--replay", "r.jsonl", "--rate", "0"}, "--replay plays the recording in place of a pattern"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.args);
        EXPECT_FALSE(parsed.options.has_value()) << c.args[0];
        // Only a part of the message is compared, so its wording around that part may change.
        // args[0] labels the failure, which means each row needs at least one argument.
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.args[0] << ": " << parsed.error;
    }
}

TEST(VcardOptions, GoodValues)
{
    // Both spellings, "--name value" and "--name=value", are mixed in one command line, and the
    // IDs come once in hexadecimal and once in decimal.
    const auto parsed = parse({"--usb", "--udc=dummy_udc.1", "--product", "0xF0", "--vendor", "7", "--rate", "0.5",
                               "--pattern=walk", "--send", "10 20 30 40 50 60 70 80 0F 02", "--seconds", "2.5",
                               "--log", "out.log", "--quit-on-eof"});
    // This must stop the test on failure, because the next line dereferences the optional. The
    // reference taken there points into parsed.
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    const Options& o = *parsed.options;
    EXPECT_TRUE(o.usb);
    EXPECT_TRUE(o.quitOnEof);
    // vcard < /dev/null, or in the background, keeps its card.
    EXPECT_FALSE(parse({}).options->quitOnEof);
    EXPECT_EQ(o.udc, "dummy_udc.1");
    EXPECT_EQ(o.product, 0xF0);
    EXPECT_EQ(o.vendor, 7);
    EXPECT_DOUBLE_EQ(o.rate, 0.5);
    EXPECT_EQ(o.pattern, card::Pattern::Walk);
    ASSERT_EQ(o.sends.size(), 1u);
    EXPECT_EQ(o.sends[0].size(), card::kInputDataBytes);
    // An absent value turns into -1, which no accepted --seconds can give, so a lost option fails
    // the comparison instead of reading an empty optional.
    EXPECT_DOUBLE_EQ(o.seconds.value_or(-1), 2.5);
    EXPECT_EQ(o.logPath, "out.log");

    // Zero is accepted although the range named in the error message starts at 0.1, and 0.05 is
    // refused.
    EXPECT_DOUBLE_EQ(parse({"--rate", "0"}).options->rate, 0.0);
    EXPECT_TRUE(parse({"--help"}).help);
    // Neither option was on the command line above, so these two are the defaults: no recording,
    // and normal speed.
    EXPECT_EQ(o.replayPath, "");
    EXPECT_DOUBLE_EQ(o.speed, 1.0);
}

// A replay sends nothing of a pattern: it stands in for --pattern none.
TEST(VcardOptions, Replay)
{
    const struct {
        std::vector<std::string> args;
        const char* path;
        // As with --rate, 0 is a value of its own below the named range: it is taken, while 0.005
        // is refused.
        double speed;
    } cases[] = {
        {{"--replay", "card3.jsonl"}, "card3.jsonl", 1.0},
        {{"--replay=card3.jsonl", "--speed=2"}, "card3.jsonl", 2.0},
        {{"--speed", "0", "--replay", "/tmp/r"}, "/tmp/r", 0.0},
        {{"--replay", "r", "--speed", "0.01"}, "r", 0.01},
        {{"--replay", "r", "--speed", "1000"}, "r", 1000.0},
        {{"--usb", "--replay", "r", "--send", "10 20 30 40 50 60 70 80 0F 02"}, "r", 1.0},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.args);
        ASSERT_TRUE(parsed.options.has_value()) << c.args[0] << ": " << parsed.error;
        EXPECT_EQ(parsed.options->replayPath, c.path);
        EXPECT_DOUBLE_EQ(parsed.options->speed, c.speed) << c.path;
        // No row gives --pattern or --rate, so both values must come from --replay itself,
        // whichever place it has among the arguments.
        EXPECT_EQ(parsed.options->pattern, card::Pattern::None) << c.path;
        EXPECT_DOUBLE_EQ(parsed.options->rate, 0.0) << c.path;
    }
}

TEST(VcardOptions, StdinLinesAreBounded)
{
    // One splitter serves the whole test. Text without a newline stays in it until a later feed
    // ends the line, so "s 01" comes out only together with " 02".
    LineSplitter lines;
    EXPECT_EQ(lines.feed("q\ns 01"), std::vector<std::string>{"q"});
    EXPECT_EQ(lines.feed(" 02\n"), std::vector<std::string>{"s 01 02"});
    // A line over the limit is dropped whole, even when it comes in pieces.
    EXPECT_TRUE(lines.feed(std::string(kMaxCommandLine, 'x')).empty());
    EXPECT_TRUE(lines.feed("yyyy").empty());
    // "zz" still belongs to the line that began with the x's, so it is dropped up to its newline,
    // and "q" is the first line taken again.
    EXPECT_EQ(lines.feed("zz\nq\n"), std::vector<std::string>{"q"});
    // Three feeds carried pieces of the long line, yet it counts once.
    EXPECT_EQ(lines.tooLong(), 1u);
    // A line of exactly the limit is kept.
    const std::string longest(kMaxCommandLine, 'a');
    // The limit counts the text without its newline.
    EXPECT_EQ(lines.feed(longest + "\n"), std::vector<std::string>{longest});
}

// The gadget's configfs tree as the kernel's gadget documentation lays it
// out, with the card's identity.
TEST(UsbGadgetLayout, CardGadget)
{
    GadgetConfig config;
    config.name = "vcard-42";
    config.vendorId = 0;
    config.productId = 0xF0;
    config.serial = "vcard-42";
    config.manufacturer = "Brevanta (vcard)";
    config.product = "Brevanta virtual card";
    config.reportDescriptor.assign(card::kCardReportDescriptor.begin(), card::kCardReportDescriptor.end());
    config.reportLength = card::kOutputImageBytes;

    using K = GadgetStep::Kind;
    // For a Link step, content is the target of the link; for MakeDir it stays empty.
    struct Expected {
        K kind;
        const char* path;
        std::string content;
    };
    const std::string descriptor(card::kCardReportDescriptor.begin(), card::kCardReportDescriptor.end());
    // The order is part of what is checked. In configfs the attribute files appear when their
    // folder is made, so each MakeDir precedes the writes below it, and the function must exist
    // before the configuration can link to it.
    const Expected expected[] = {
        {K::MakeDir, "", ""},
        {K::Write, "idVendor", "0x0000"},
        {K::Write, "idProduct", "0x00f0"},
        {K::Write, "bcdDevice", "0x0100"},
        {K::Write, "bcdUSB", "0x0200"},
        {K::MakeDir, "strings/0x409", ""},
        {K::Write, "strings/0x409/serialnumber", "vcard-42"},
        {K::Write, "strings/0x409/manufacturer", "Brevanta (vcard)"},
        {K::Write, "strings/0x409/product", "Brevanta virtual card"},
        {K::MakeDir, "functions/hid.usb0", ""},
        {K::Write, "functions/hid.usb0/protocol", "0"},
        {K::Write, "functions/hid.usb0/subclass", "0"},
        {K::Write, "functions/hid.usb0/report_length", "16"},
        {K::Write, "functions/hid.usb0/report_desc", descriptor},
        {K::MakeDir, "configs/c.1", ""},
        {K::Write, "configs/c.1/MaxPower", "100"},
        {K::Link, "configs/c.1/hid.usb0", "functions/hid.usb0"},
    };
    const auto layout = gadgetLayout(config);
    // A wrong count has to end the test here, since the loop and the fixed index further down
    // would read past the end.
    ASSERT_EQ(layout.size(), std::size(expected));
    for (size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(layout[i].kind, expected[i].kind) << i;
        EXPECT_EQ(layout[i].path, expected[i].path) << i;
        EXPECT_EQ(layout[i].content, expected[i].content) << expected[i].path;
    }

    // The descriptor goes in whole, zero bytes included (a text write would
    // cut it at the first 0x00), and describes the card's report lengths; the
    // endpoint size holds the 16-byte output image.
    const auto& desc = layout[13].content;
    // Index 13, counted from 0, is the report_desc step of the table; a step added before it moves
    // the index.
    ASSERT_EQ(desc.size(), card::kCardReportDescriptor.size());
    const std::vector<uint8_t> bytes(desc.begin(), desc.end());
    const auto summary = summarizeReportDescriptor(bytes);
    // Both lengths count a leading report ID byte: 1 + 16 for the output image.
    EXPECT_EQ(summary.outputReportByteLength, 1 + card::kOutputImageBytes);
    EXPECT_EQ(summary.inputReportByteLength, 1 + card::kInputDataBytes);
    EXPECT_GE(config.reportLength, card::kOutputImageBytes);
}

TEST(UsbGadgetLayout, StaleFolderNames)
{
    struct Case {
        const char* name;
        std::optional<long> pid;
    };
    // Only the exact prefix followed by a positive decimal number gives a process ID. 0 and -1 are
    // refused because calls such as kill() read them as groups of processes.
    const Case cases[] = {
        {"vcard-1234", 1234}, {"vcard-", std::nullopt}, {"vcard-12x", std::nullopt}, {"vcard--1", std::nullopt},
        {"g1", std::nullopt}, {"vcard-0", std::nullopt}, {"xvcard-12", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vcardGadgetPid(c.name), c.pid) << c.name;
}

TEST(UsbGadgetLayout, WhyTheHidFunctionCouldNotBeMade)
{
    // A missing module and all four of f_hid's devices in use are told
    // apart: six vcards started at once must not blame the module.
    const struct {
        int error;
        const char* names;     // in the hint
        // Looking for the other cause's phrase as well catches a hint that names both causes at
        // once.
        const char* notNamed;  // not in it
    } cases[] = {
        {ENOENT, "needs the usb_f_hid module", "at most 4"},
        {ENODEV, "at most 4 gadgets at a time", "needs the usb_f_hid module"},
    };
    for (const auto& c : cases) {
        const std::string hint = hidFunctionHint(c.error);
        EXPECT_NE(hint.find(c.names), std::string::npos) << hint;
        EXPECT_EQ(hint.find(c.notNamed), std::string::npos) << hint;
    }
    EXPECT_EQ(hidFunctionHint(EACCES), ""); // the plain cause says it all
}

} // namespace
