// Runs in the guest on USB gadget cards (under usb-guest-setup), and starts
// the udev daemon itself:
// - the access rule packaging/70-brevanta.rules, installed into udev's rules
//   folder, must tag the hidraw node of a real USB card with uaccess (which
//   systemd-logind turns into an access list for the user at the seat), and
//   leave a USB HID device of another product ID alone;
// - vcard --usb takes its gadget down however it ends.

#include <gtest/gtest.h>
#include <libudev.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "vcard_process.h"

using namespace std::chrono_literals;

namespace {

bool hasTag(const std::string& node, const char* tag)
{
    udev* u = udev_new();
    const std::string name = std::filesystem::path(node).filename();
    udev_device* device = udev_device_new_from_subsystem_sysname(u, "hidraw", name.c_str());
    const bool tagged = device && udev_device_has_tag(device, tag) == 1;
    if (device) udev_device_unref(device);
    udev_unref(u);
    return tagged;
}

} // namespace

TEST(AccessRule, TagsTheNodesOfUsbCardsOnly)
{
    // Writes into /etc: only in the guest, whose root is a throw-away overlay.
    if (!std::getenv("RIG_KVER")) GTEST_SKIP() << "runs only in the qemu guest";
    if (!UsbCards()) GTEST_SKIP() << "needs USB gadget cards (usb-guest-setup)";
    // The rule is in place before the udev daemon starts, so that every rule
    // set it ever works with holds it. Installed into a running daemon, the
    // rule reaches events only after a reload, and under load the gadgets'
    // nodes were seen processed without it (no tag, queue empty, no tag
    // later either): that is the reload path, which the package's postinst
    // takes and tests/kernel/package_test.sh proves. This test is about what
    // the rule matches.
    ASSERT_FALSE(std::filesystem::exists("/run/udev/control")) << "the udev daemon runs already";
    std::filesystem::create_directories("/etc/udev/rules.d");
    std::filesystem::copy_file(BREVANTA_RULES, "/etc/udev/rules.d/70-brevanta.rules",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(std::system("/lib/systemd/systemd-udevd --daemon"), 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists("/run/udev/control") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(std::filesystem::exists("/run/udev/control")) << "the udev daemon did not start";

    struct Case {
        const char* product;
        bool tagged;
    };
    const Case cases[] = {{"0x12", true}, {"0xF0", true}, {"0x34", false}};
    std::vector<std::unique_ptr<VcardProcess>> cards;
    for (const auto& c : cases) {
        const std::vector<std::string> args{"--product", c.product, "--pattern", "none"};
        cards.push_back(std::make_unique<VcardProcess>(args));
    }
    std::vector<std::string> nodes;
    for (auto& card : cards) {
        nodes.push_back(card->waitNode(30s));
        ASSERT_FALSE(nodes.back().empty()) << "no hidraw node for a gadget";
    }
    ASSERT_EQ(std::system("udevadm settle --timeout=30"), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The node must be a USB device's, under dummy_hcd's host side.
        const std::string name = std::filesystem::path(nodes[i]).filename();
        const auto hid = std::filesystem::canonical("/sys/class/hidraw/" + name + "/device");
        EXPECT_NE(hid.string().find("dummy_hcd"), std::string::npos) << hid;
        EXPECT_EQ(hasTag(nodes[i], "uaccess"), cases[i].tagged) << "product " << cases[i].product << ", " << nodes[i];
    }
}

// However vcard --usb ends, it takes its gadget down: the host sees the card
// unplugged, the configfs folder is gone and its UDC is free for the next card.
TEST(VcardUsb, RemovesItsGadgetHoweverItEnds)
{
    if (!UsbCards()) GTEST_SKIP() << "needs USB gadget cards (usb-guest-setup)";
    enum class End { Quit, Term, Interrupt, Seconds };
    struct Case {
        const char* name;
        End end;
    };
    const Case cases[] = {
        {"q on stdin", End::Quit}, {"SIGTERM", End::Term}, {"SIGINT", End::Interrupt}, {"--seconds", End::Seconds}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"--pattern", "none", "--udc", "dummy_udc.0"};
        if (c.end == End::Seconds) args.insert(args.end(), {"--seconds", "4"});
        VcardProcess card(args);
        const std::string node = card.waitNode(30s);
        ASSERT_FALSE(node.empty()) << c.name << ": no node (is dummy_udc.0 free?)";
        const std::string gadget = "/sys/kernel/config/usb_gadget/vcard-" + std::to_string(card.pid());
        EXPECT_TRUE(std::filesystem::exists(gadget)) << c.name;

        int status = -1;
        switch (c.end) {
        case End::Quit: status = card.quit(); break;
        case End::Term: status = card.stop(SIGTERM); break;
        case End::Interrupt: status = card.stop(SIGINT); break;
        case End::Seconds: status = card.waitExit(20s); break;
        }
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_TRUE(card.sawLine("vcard: removed")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(gadget)) << c.name << ": " << gadget << " left behind";
        // The host handles the disconnect on its own time.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::filesystem::exists(node) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(std::filesystem::exists(node)) << c.name << ": the host still has " << node;
        // The next round binds to the same UDC: it must be free again.
    }
}
