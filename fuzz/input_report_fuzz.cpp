// Input reports of any size and content into the card link: every record of
// the card's number gets exactly the report's first ten data bytes (0 for the
// ones it lacks), other records nothing, and nothing is ever sent.

#include <cstdlib>
#include <memory>
#include <vector>

#include "cardlink/uusbquendrix.h"
#include "hid/simulated/simulated_bus.h"
#include "tests/support/queued_main_thread.h"

namespace {

class FuzzPanel : public CardPanel {
public:
    bool FirstActivationPending() const override { return false; }
    void AddCard(c_ser* card) override { ResetOutputsAndSend(*card); }
    void RemoveCard(c_ser* card) override { delete card; }
};

struct CardLinkOnce {
    QueuedMainThread mainThread;
    SimulatedBus bus;
    FuzzPanel panel;
    std::shared_ptr<SimulatedDevice> a, b;
    std::unique_ptr<TForm2> form2;

    CardLinkOnce()
    {
        SimulatedDeviceConfig config;
        config.driverKey = "fuzz\\0001";
        a = bus.plugQuietly(config);
        config.driverKey = "fuzz\\0002";
        b = bus.plugQuietly(config);
        form2 = std::make_unique<TForm2>(bus, mainThread, panel);
        HidCtl->HidCtlDeviceChange(nullptr);
        // Reports go in by direct calls; the read threads stay out of it.
        for (auto* device : HidCtl->Devices()) device->SetOnData({});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CardLinkOnce link;
    if (size == 0 || size > 0x10000) return 0;
    HidDevice* first = HidCtl->Devices()[0];
    // An exact-size copy, so a read past the report is caught.
    std::vector<uint8_t> report(data, data + size);
    const auto count = static_cast<uint16_t>(size - 1);
    const auto otherBefore = CardList[1]->Inputs;
    HidCtl->HidCtlDeviceData(first, report[0], report.data() + 1, count);
    for (size_t i = 0; i < 10; ++i) {
        const int32_t want = i < count ? report[1 + i] : 0;
        if (CardList[0]->Inputs[i] != want) std::abort();
    }
    if (CardList[1]->Inputs != otherBefore) std::abort();
    if (link.a->outputReportCount() != 1 || link.b->outputReportCount() != 1) std::abort();
    return 0;
}
