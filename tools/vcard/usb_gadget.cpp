/*
 * Builds, binds and takes apart a USB HID gadget in configfs. gadgetLayout is the single
 * description of the tree: create walks it forwards, and removeTree walks it backwards for a
 * failed create, the destructor and removeStale. After create the order is bind, then openNode for
 * the character device; unbind closes the node and releases the controller but leaves the tree, so
 * bind can follow again. A non-empty path_ marks ownership of the tree, a non-empty udc_ a bound
 * gadget, and fd_ the open node.
 */
#include "tools/vcard/usb_gadget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace vcard {

namespace fs = std::filesystem;

namespace {

// The mask limits the value to four digits, so the text is six characters and a nul: 0x100 becomes
// "0x0100".
std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
    return text;
}

// Writes the whole content in one write(2): configfs and sysfs attributes take
// their value from a single write.
bool writeFile(const std::string& path, std::string_view content, int& error)
{
    // Without O_CREAT the attribute must already exist, which it does once configfs has made its
    // folder.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const ssize_t n = ::write(fd, content.data(), content.size());
    // A partial write returns false with error 0, since errno is only set when write returns -1.
    error = n < 0 ? errno : 0;
    ::close(fd);
    return n == static_cast<ssize_t>(content.size());
}

// A file that cannot be opened reads as an empty line, the same as an empty attribute. Callers
// take both to mean that there is no value.
std::string readLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::vector<GadgetStep> gadgetLayout(const GadgetConfig& c)
{
    using K = GadgetStep::Kind;
    const std::string function = "functions/hid.usb0";
    // The order matters. The empty path is the gadget's own folder and comes first, a folder
    // precedes the files written in it, and the function is complete before the configuration
    // links to it. The report descriptor is copied by its length, so zero bytes in it survive.
    return {
        {K::MakeDir, "", ""},
        {K::Write, "idVendor", hex4(c.vendorId)},
        {K::Write, "idProduct", hex4(c.productId)},
        {K::Write, "bcdDevice", hex4(c.bcdDevice)},
        {K::Write, "bcdUSB", "0x0200"},
        {K::MakeDir, "strings/0x409", ""},
        {K::Write, "strings/0x409/serialnumber", c.serial},
        {K::Write, "strings/0x409/manufacturer", c.manufacturer},
        {K::Write, "strings/0x409/product", c.product},
        {K::MakeDir, function, ""},
        {K::Write, function + "/protocol", "0"},
        {K::Write, function + "/subclass", "0"},
        {K::Write, function + "/report_length", std::to_string(c.reportLength)},
        {K::Write, function + "/report_desc", std::string(c.reportDescriptor.begin(), c.reportDescriptor.end())},
        {K::MakeDir, "configs/c.1", ""},
        {K::Write, "configs/c.1/MaxPower", "100"},
        {K::Link, "configs/c.1/hid.usb0", function},
    };
}

std::string hidFunctionHint(int error)
{
    // configfs asks for the function's module when the folder is made, and
    // fails with ENOENT when there is none. f_hid numbers its devices
    // /dev/hidg0 to hidg3 and fails a fifth with ENODEV.
    if (error == ENOENT) return " (the HID gadget function needs the usb_f_hid module: modprobe usb_f_hid)";
    if (error == ENODEV)
        return " (the kernel's HID gadget function serves at most 4 gadgets at a time, and other gadgets, "
               "vcards among them, hold all of them)";
    // Any other error adds nothing, so the caller can append the result without a test.
    return {};
}

// The whole rest of the name must be a positive number: "vcard-1234" gives 1234, while "vcard-12x"
// stops before the end, "vcard--5" gives a negative number and a value too large for long sets ec.
// This keeps removeStale away from folders with other kinds of names.
std::optional<long> vcardGadgetPid(std::string_view name)
{
    constexpr std::string_view prefix = "vcard-";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    long pid = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, pid);
    if (ec != std::errc() || end != last || pid <= 0) return std::nullopt;
    return pid;
}

void UsbGadget::removeTree(const std::string& path, const std::vector<GadgetStep>& layout)
{
    int error = 0;
    // Unbinding first: configfs refuses to take apart a bound gadget.
    if (!readLine(path + "/UDC").empty()) writeFile(path + "/UDC", "\n", error);
    // Backwards, the link goes before the function it points to and inner folders before outer
    // ones, as rmdir needs. Results are ignored because after a failed create some steps were
    // never carried out. Write steps need no undoing.
    for (auto step = layout.rbegin(); step != layout.rend(); ++step) {
        const std::string target = step->path.empty() ? path : path + "/" + step->path;
        if (step->kind == GadgetStep::Kind::Link) ::unlink(target.c_str());
        else if (step->kind == GadgetStep::Kind::MakeDir) ::rmdir(target.c_str());
    }
}

std::optional<UsbGadget> UsbGadget::create(const GadgetConfig& config, std::string& error)
{
    std::error_code ec;
    if (!fs::is_directory(kGadgetRoot, ec)) {
        error = std::string("no ") + kGadgetRoot +
                " (load libcomposite and mount configfs: modprobe libcomposite; "
                "mount -t configfs none /sys/kernel/config)";
        return std::nullopt;
    }
    const std::string path = std::string(kGadgetRoot) + "/" + config.name;
    const auto layout = gadgetLayout(config);
    for (const auto& step : layout) {
        const std::string target = step.path.empty() ? path : path + "/" + step.path;
        int err = 0;
        bool ok = true;
        switch (step.kind) {
        case GadgetStep::Kind::MakeDir:
            ok = ::mkdir(target.c_str(), 0755) == 0;
            err = errno;
            break;
        case GadgetStep::Kind::Write: ok = writeFile(target, step.content, err); break;
        case GadgetStep::Kind::Link:
            // The layout gives the target relative to the gadget, so it is joined to path here to
            // make an absolute one.
            ok = ::symlink((path + "/" + step.content).c_str(), target.c_str()) == 0;
            err = errno;
            break;
        }
        if (!ok) {
            error = "cannot set up " + target + ": " + std::strerror(err);
            // Only the function's folder makes the kernel look for the HID function, so ENOENT or
            // ENODEV from another step gets no hint.
            if (step.kind == GadgetStep::Kind::MakeDir && step.path.starts_with("functions/"))
                error += hidFunctionHint(err);
            removeTree(path, layout);
            return std::nullopt;
        }
    }
    // The gadget keeps the config because the destructor builds the layout from it again.
    return UsbGadget(config, path);
}

// Emptying path_ in the source stops its destructor from unbinding and removing the tree that now
// belongs to this object. fd_ and udc_ move along with it, so the descriptor has one owner.
UsbGadget::UsbGadget(UsbGadget&& other) noexcept
    : config_(std::move(other.config_)), path_(std::exchange(other.path_, {})), udc_(std::exchange(other.udc_, {})),
      fd_(std::exchange(other.fd_, -1))
{
}

UsbGadget::~UsbGadget()
{
    if (path_.empty()) return;
    unbind();
    removeTree(path_, gadgetLayout(config_));
}

bool UsbGadget::bind(const std::string& udc, std::string& error)
{
    // A gadget that is already bound stays where it is, even if udc names another controller.
    if (bound()) return true;
    std::vector<std::string> candidates;
    if (!udc.empty()) {
        // A named controller is the only candidate, so a failure is reported and no other one is
        // tried in its place.
        candidates.push_back(udc);
    } else {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(kUdcClass, ec)) candidates.push_back(entry.path().filename());
        // Directory order is unspecified; sorting makes the choice the same from run to run.
        std::sort(candidates.begin(), candidates.end());
        if (candidates.empty()) {
            error = std::string("no USB device controller in ") + kUdcClass +
                    " (on a computer without one, modprobe dummy_hcd makes a software pair)";
            return false;
        }
    }
    int lastError = 0;
    for (const auto& name : candidates) {
        // A UDC held by another gadget refuses the write with EBUSY: try the next.
        int err = 0;
        if (writeFile(path_ + "/UDC", name, err)) {
            udc_ = name;
            return true;
        }
        // Only the last failure is kept, and the message below gives that one as the cause.
        lastError = err;
    }
    error = udc.empty() ? std::string("no free USB device controller (all of ") + std::to_string(candidates.size()) +
                              " in " + kUdcClass + " are in use): " + std::strerror(lastError)
                        : "cannot bind to " + udc + ": " + std::strerror(lastError);
    return false;
}

void UsbGadget::unbind()
{
    // Setting fd_ to -1 makes openNode open the node afresh after the next bind, rather than
    // return a closed descriptor.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!bound()) return;
    int err = 0;
    writeFile(path_ + "/UDC", "\n", err);
    udc_.clear();
}

std::string UsbGadget::udcState() const
{
    if (!bound()) return {};
    return readLine(std::string(kUdcClass) + "/" + udc_ + "/state");
}

int UsbGadget::openNode(std::string& error)
{
    if (fd_ >= 0) return fd_;
    // "MAJOR:MINOR" of the function's character device; devtmpfs names it.
    const std::string dev = readLine(path_ + "/functions/hid.usb0/dev");
    std::string name;
    {
        // The uevent file has a line such as "DEVNAME=hidg0"; dropping its first 8 characters
        // leaves the node's name.
        std::ifstream uevent("/sys/dev/char/" + dev + "/uevent");
        std::string line;
        while (std::getline(uevent, line))
            if (line.starts_with("DEVNAME=")) name = line.substr(8);
    }
    // A name with a slash is refused, so the path opened below is an entry directly in /dev.
    if (dev.empty() || name.empty() || name.find('/') != std::string::npos) {
        error = "the HID function's device " + (dev.empty() ? std::string("(none)") : dev) + " has no node";
        return -1;
    }
    const std::string node = "/dev/" + name;
    // Non-blocking, so that a write to a busy endpoint returns EAGAIN, which UsbTransport::send
    // reports as Later, and does not stall the loop.
    fd_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) error = "cannot open " + node + ": " + std::strerror(errno);
    return fd_;
}

int UsbGadget::removeStale()
{
    int removed = 0;
    std::error_code ec;
    // A default config is enough here: removeTree uses only the kinds and paths of the steps, and
    // those are the same for every config.
    const auto layout = gadgetLayout(GadgetConfig{});
    for (const auto& entry : fs::directory_iterator(kGadgetRoot, ec)) {
        const auto pid = vcardGadgetPid(entry.path().filename().string());
        if (!pid || *pid == ::getpid()) continue;
        // A pid that the system has since given to another process also counts as running, so such
        // a tree is left for a later call.
        if (fs::exists("/proc/" + std::to_string(*pid))) continue;
        removeTree(entry.path(), layout);
        ++removed;
    }
    return removed;
}

} // namespace vcard
