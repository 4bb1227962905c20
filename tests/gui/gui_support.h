#pragma once

#include <QPoint>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "app/qt_main_thread.h"
#include "cardlink/uusbquendrix.h"
#include "hid/simulated/simulated_bus.h"
#include "panel/uquendrix_test.h"

class QWidget;

// Processes events until cond holds or the deadline passes; true if it held.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 5000);

// An output report taken apart: the four Ser values (decoded from 1023 - v),
// the four motor bytes and the digital-output byte.
struct DecodedReport {
    int reportId = -1;
    std::array<int, 4> ser{};
    std::array<int, 4> motor{};
    int digital = 0;
    bool trailingZero = true; // image bytes 10..15 and anything after them are 0
};
DecodedReport Decode(const std::vector<uint8_t>& report);
void PrintTo(const DecodedReport& report, std::ostream* os); // for test messages
std::vector<DecodedReport> DecodeAll(const std::vector<std::vector<uint8_t>>& reports);

// A card on the simulated bus whose driver key ends in the given number.
SimulatedDeviceConfig CardConfig(int number);

// The whole program on a simulated bus: the main window, the hidden window
// that creates the device controller, and at the end the card link shut down
// before the main window goes.
class Rig {
public:
    Rig();
    ~Rig();

    // Builds both windows (cards plugged before are then attached at start),
    // shows the main window and waits for its first activation.
    void Start();
    // Only builds both windows: the main window is not shown.
    void Build();

    std::shared_ptr<SimulatedDevice> Plug(int number);
    // Plugs and waits until the panel has listed the card.
    std::shared_ptr<SimulatedDevice> PlugAndWait(int number);
    // Unplugs and waits until the panel has dropped its entry.
    void UnplugAndWait(const std::shared_ptr<SimulatedDevice>& device);
    // Sends an input report with data bytes 0..9 and waits until the card
    // record holds it.
    void SendInputs(const std::shared_ptr<SimulatedDevice>& device, const std::array<uint8_t, 10>& inputs);

    TForm1& form() { return *form_; }
    QStringList Entries() const;

    QtMainThread mainThread;
    SimulatedBus bus;

private:
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TForm2> form2_;
};

// Operator input.
void TypeInto(QWidget* box, const QString& text); // clears, then types
void Click(QWidget* widget);                        // left click in the middle
void PickEntry(TForm1& form, int index);           // drops the list down and clicks the entry
