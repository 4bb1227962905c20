// Runs in the guest with the udev daemon, on USB gadget cards (under
// usb-guest-setup): the access rule packaging/70-brevanta.rules installed
// into udev's rules folder must tag the hidraw node of a real USB card with
// uaccess (which systemd-logind turns into an access list for the user at
// the seat), and leave a USB HID device of another product ID alone.

#include <gtest/gtest.h>
#include <libudev.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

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
    ASSERT_TRUE(std::filesystem::exists("/run/udev/control")) << "the udev daemon does not run";
    std::filesystem::create_directories("/etc/udev/rules.d");
    std::filesystem::copy_file(BREVANTA_RULES, "/etc/udev/rules.d/70-brevanta.rules",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(std::system("udevadm control --reload"), 0);

    struct Case {
        const char* product;
        bool tagged;
    };
    const Case cases[] = {{"0x12", true}, {"0xF0", true}, {"0x34", false}};
    std::vector<std::unique_ptr<VcardProcess>> cards;
    for (const auto& c : cases) cards.push_back(std::make_unique<VcardProcess>(std::vector<std::string>{"--product", c.product, "--pattern", "none"}));
    std::vector<std::string> nodes;
    for (auto& card : cards) {
        nodes.push_back(card->waitNode(30s));
        ASSERT_FALSE(nodes.back().empty()) << "no hidraw node for a gadget";
    }
    ASSERT_EQ(std::system("udevadm settle --timeout=30"), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The node must be on USB, served by usbhid: its HID device is bus 0003 under a UDC's host.
        const auto hid = std::filesystem::canonical("/sys/class/hidraw/" + std::filesystem::path(nodes[i]).filename().string() + "/device");
        EXPECT_NE(hid.string().find("dummy_hcd"), std::string::npos) << hid;
        EXPECT_EQ(hasTag(nodes[i], "uaccess"), cases[i].tagged) << "product " << cases[i].product << ", " << nodes[i];
    }
}
