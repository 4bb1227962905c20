#pragma once

#include <QObject>
#include <memory>

#include "demo/control_window.h"
#include "demo/virtual_card.h"
#include "hid/simulated/simulated_bus.h"

class MainThread;
class TForm1;
class TForm2;

// The panel on a simulated bus with virtual cards, and the window that plugs
// and unplugs them: everything the demo program runs.
//
// Set up in the panel program's order: the virtual cards 3 (product 18) and 7
// (product 240) go on the bus, then Form1 is created, then Form2 with the
// device controller, then the control window. Show() shows the panel, whose
// first activation takes up the cards, and the control window beside it.
// Closing the panel closes the control window with it; the panel alone
// decides when the event loop ends.
//
// Taken down like the panel program: the control window closes and the
// virtual cards stop sending, then Form2 goes, then Form1 (its timer first),
// then the card link shuts down. Only one may exist at a time.
class Demo : public QObject {
public:
    explicit Demo(MainThread& mainThread);
    ~Demo() override;

    void Show();

    TForm1& Panel() { return *form1_; }
    ControlWindow& Control() { return *control_; }
    VirtualCardRack& Cards() { return rack_; }
    SimulatedBus& Bus() { return bus_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SimulatedBus bus_;
    VirtualCardRack rack_{bus_};
    std::unique_ptr<TForm1> form1_;
    std::unique_ptr<TForm2> form2_;
    std::unique_ptr<ControlWindow> control_;
};
