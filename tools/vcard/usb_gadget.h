#pragma once

#include <cstdint>

#include "card/ids.h"
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A USB HID device made through the kernel's configfs gadget interface
// (libcomposite and usb_f_hid) on a USB device controller (UDC): the virtual
// card's USB mode. The host side (this computer through dummy_hcd, or another
// computer cabled to a board with a real device controller) enumerates it
// like any USB device, and usbhid serves it.
//
// The gadget side talks to the host through one character device,
// /dev/hidgN: a write queues one input report on the interrupt IN endpoint
// (one at a time: a second write waits, or fails with EAGAIN when the file is
// non-blocking, until the host has taken the first), and a read returns one
// output report as the interrupt OUT endpoint carried it, without a report-ID
// byte. poll gives POLLIN for an output report and POLLOUT when a write may go.
//
// Everything here runs on one thread; nothing is thread-safe.

namespace vcard {

struct GadgetConfig {
    std::string name;   // the configfs folder's name, unique on this computer
    uint16_t vendorId = 0;
    uint16_t productId = card::kProductIds[0];
    uint16_t bcdDevice = 0x0100;
    std::string serial; // the USB serial number; usbhid makes it the HID uniq
    std::string manufacturer;
    std::string product;
    std::vector<uint8_t> reportDescriptor;
    // The interrupt endpoints' packet size: the longest report either way.
    unsigned reportLength = 16;
};

// One step of building a gadget's configfs tree, relative to its folder
// (/sys/kernel/config/usb_gadget/NAME): make a folder, write a file, or link
// target into the folder path.
struct GadgetStep {
    enum class Kind { MakeDir, Write, Link };
    Kind kind;
    std::string path;
    std::string content; // Write: the bytes; Link: the target, relative to the gadget
};

// The steps that build the gadget, in order, up to but not including the
// binding to a UDC. Removing the tree undoes the MakeDir and Link steps in
// reverse order (configfs removes the files with their folders).
std::vector<GadgetStep> gadgetLayout(const GadgetConfig& config);

// The pid in a folder name that vcard made ("vcard-1234"), if it is one.
std::optional<long> vcardGadgetPid(std::string_view folderName);

class UsbGadget {
public:
    static constexpr const char* kGadgetRoot = "/sys/kernel/config/usb_gadget";
    static constexpr const char* kUdcClass = "/sys/class/udc";

    // Builds the gadget's configfs tree. On failure removes what it made,
    // fills error with one line naming the cause and returns nothing.
    static std::optional<UsbGadget> create(const GadgetConfig& config, std::string& error);

    UsbGadget(UsbGadget&& other) noexcept;
    UsbGadget& operator=(UsbGadget&&) = delete;
    UsbGadget(const UsbGadget&) = delete;
    ~UsbGadget(); // closes the node, unbinds and removes the tree

    // Binds the gadget to a UDC: the one named, or else the first listed in
    // /sys/class/udc that no other gadget holds. The host sees the device
    // plugged in. Returns false with error filled when none could be had.
    bool bind(const std::string& udc, std::string& error);
    // The host sees the device unplugged. Closes the node first. Idempotent.
    void unbind();
    bool bound() const { return !udc_.empty(); }
    const std::string& udc() const { return udc_; }
    // The UDC's state as sysfs gives it ("configured" once the host has set
    // the device up), or empty when unbound.
    std::string udcState() const;

    // Opens /dev/hidgN (read and write, non-blocking) once bound; returns the
    // file descriptor, or -1 with error filled. The descriptor stays the
    // gadget's; unbind closes it.
    int openNode(std::string& error);
    int fd() const { return fd_; }

    // Removes trees that earlier vcard processes left behind when they were
    // killed (their pid no longer runs). Returns how many were removed.
    static int removeStale();

private:
    UsbGadget(GadgetConfig config, std::string path) : config_(std::move(config)), path_(std::move(path)) {}
    static void removeTree(const std::string& path, const std::vector<GadgetStep>& layout);

    GadgetConfig config_;
    std::string path_; // empty once moved from
    std::string udc_;
    int fd_ = -1;
};

} // namespace vcard
