// Runs in the guest: the kernel's HID stack as the other scenarios rely on
// it. A uhid device with the card's descriptor gets a hidraw node that
// carries the descriptor, passes reports both ways byte for byte, and goes
// away when the device is destroyed.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "uhid_device.h"

using namespace std::chrono_literals;

namespace {

// Reads up to end of file. A file that cannot be opened gives an empty vector, so the caller's
// comparison fails instead of an exception being thrown.
std::vector<uint8_t> readBinary(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(RigSmoke, CardGetsHidrawNodeWithItsDescriptor)
{
    UhidDevice card(CardConfig(0xF0));
    ASSERT_TRUE(card.waitStarted(5s)) << "no driver bound the device (is hid-generic loaded?)";
    const std::string node = card.waitHidrawNode(5s);
    ASSERT_FALSE(node.empty());

    // The class entry has the node's own name: /dev/hidraw3 leads to
    // /sys/class/hidraw/hidraw3/device/, the HID device behind it.
    const std::string sys = "/sys/class/hidraw/" + std::filesystem::path(node).filename().string() + "/device/";
    EXPECT_EQ(readBinary(sys + "report_descriptor"), CardReportDescriptor());
    // HID_ID is bus:vendor:product in hex. Bus 0003 is USB, and the 0xF0 given to CardConfig comes
    // back as the product, padded to eight digits.
    EXPECT_NE(readText(sys + "uevent").find("HID_ID=0003:00000000:000000F0\n"), std::string::npos)
        << readText(sys + "uevent");
}

TEST(RigSmoke, ReportsPassBothWaysAndNodeGoesAtDestroy)
{
    UhidDevice card(CardConfig());
    const std::string node = card.waitHidrawNode(5s);
    ASSERT_FALSE(node.empty());

    // Opened before any input is sent, as hidraw queues reports only for files already open.
    const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << node;
    ASSERT_TRUE(card.waitOpened(2s));

    std::vector<uint8_t> out(17);
    // Values run 0, 13, 26 up to 208, all different, so a shifted or swapped byte shows. Byte 0
    // must stay 0 here: hidraw takes it as the report number.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    ASSERT_TRUE(card.waitOutputs(1, 2s));
    EXPECT_EQ(card.outputs().front(), out);

    const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7, 8, 0xA5, 0x06};
    ASSERT_TRUE(card.sendInput(in));
    pollfd p{fd, POLLIN, 0};
    // The descriptor is blocking, so without this bounded wait a lost report would hang the read.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    uint8_t buf[64] = {};
    const ssize_t n = read(fd, buf, sizeof(buf));
    // A failed read returns -1; clamped to 0 it compares as an empty report.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + std::max<ssize_t>(n, 0)), in);
    close(fd);

    card.destroy();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The node may outlast destroy() briefly, so its absence is polled for.
    while (access(node.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_NE(access(node.c_str(), F_OK), 0) << node << " is still there";
}
