/*
 * Support for GUI tests that drive the real windows over a simulated USB bus. Rig owns the bus and
 * both windows, and its plug, unplug and input helpers act on the bus and then run the event loop
 * until the panel or the card records show the effect. The free functions play the operator with
 * key and mouse events, and Decode turns a report written to a card into plain numbers for
 * comparison. Start has to run before the helpers that look at the panel, since it creates the
 * main window.
 */
#include "tests/gui/gui_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "card/output_image.h"

bool WaitFor(const std::function<bool()>& cond, int timeoutMs)
{
    return QTest::qWaitFor(cond, timeoutMs);
}

DecodedReport Decode(const std::vector<uint8_t>& report)
{
    DecodedReport d;
    // A short report fails the test here and returns the defaults, with reportId -1, so the
    // unchecked dereference below is reached only with a full-length report.
    if (report.size() < card::kOutputReportLength) {
        ADD_FAILURE() << "output report of " << report.size() << " bytes";
        return d;
    }
    const auto received = card::parseOutputReport(report);
    const card::OutputImage& image = received->image;
    d.reportId = received->reportId;
    // Channels count from 1 in the image but from 0 in the arrays, so channel 4 lands in ser[3]
    // and motor[3].
    for (int k = 1; k <= card::kSerChannels; ++k) {
        d.ser[k - 1] = image.ser(k);
        d.motor[k - 1] = image.motor(k);
    }
    d.digital = image.digitalOutputs();
    // The image holds its fields and nothing else (its last bytes are 0),
    // and nothing follows it but zeros.
    card::OutputImage fieldsOnly{};
    // Rebuilding an image from the decoded fields alone makes any stray bit outside them show up
    // as a difference in the comparison.
    for (int k = 1; k <= card::kSerChannels; ++k) {
        fieldsOnly.setSer(k, image.ser(k));
        fieldsOnly.setMotor(k, image.motor(k));
    }
    fieldsOnly.setDigitalOutputs(image.digitalOutputs());
    d.trailingZero = fieldsOnly == image &&
                     std::all_of(report.begin() + static_cast<std::ptrdiff_t>(card::kOutputReportLength), report.end(),
                                 [](uint8_t b) { return b == 0; });
    return d;
}

void PrintTo(const DecodedReport& r, std::ostream* os)
{
    *os << "{id " << r.reportId << ", ser " << r.ser[0] << " " << r.ser[1] << " " << r.ser[2] << " " << r.ser[3]
        << ", motor " << r.motor[0] << " " << r.motor[1] << " " << r.motor[2] << " " << r.motor[3] << ", digital "
        << r.digital << (r.trailingZero ? "" : ", non-zero bytes after the image") << "}";
}

std::vector<DecodedReport> DecodeAll(const std::vector<std::vector<uint8_t>>& reports)
{
    std::vector<DecodedReport> decoded;
    for (const auto& r : reports) decoded.push_back(Decode(r));
    return decoded;
}

SimulatedDeviceConfig CardConfig(int number)
{
    SimulatedDeviceConfig config;
    // Pads to four digits: 3 gives a key ending in 0003 and 12 one ending in 0012. SendInputs
    // reads the number back from these four characters.
    config.driverKey = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\" + QString::number(number).rightJustified(4, '0').toStdString();
    return config;
}

Rig::Rig() = default;

Rig::~Rig()
{
    // The hidden window first, then the card link, then the main window.
    form2_.reset();
    ShutdownCardLink();
    form_.reset();
}

void Rig::Start()
{
    form_ = std::make_unique<TForm1>(mainThread);
    // The second window takes a reference to the first, so the main window must exist before it
    // and outlive it.
    form2_ = std::make_unique<TForm2>(bus, mainThread, *form_);
    form_->show();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    ASSERT_FALSE(FirstActivation);
}

std::shared_ptr<SimulatedDevice> Rig::Plug(int number)
{
    return bus.plug(CardConfig(number));
}

QStringList Rig::Entries() const
{
    QStringList entries;
    for (int i = 0; i < form_->ComboBox2->count(); ++i) entries << form_->ComboBox2->itemText(i);
    return entries;
}

std::shared_ptr<SimulatedDevice> Rig::PlugAndWait(int number)
{
    // Counted before plugging, so the wait measures the change this card makes.
    const int before = form_->ComboBox2->count();
    auto device = Plug(number);
    EXPECT_TRUE(WaitFor([&] { return form_->ComboBox2->count() == before + 1; })) << "card " << number << " not listed";
    return device;
}

void Rig::UnplugAndWait(const std::shared_ptr<SimulatedDevice>& device)
{
    const int before = form_->ComboBox2->count();
    bus.unplug(device);
    EXPECT_TRUE(WaitFor([&] { return form_->ComboBox2->count() < before; })) << "card not dropped";
}

void Rig::SendInputs(const std::shared_ptr<SimulatedDevice>& device, const std::array<uint8_t, 10>& inputs)
{
    // The leading 0 is the report ID, so data byte i travels at index i + 1 and the report is 11
    // bytes long.
    std::vector<uint8_t> report{0};
    report.insert(report.end(), inputs.begin(), inputs.end());
    device->sendInput(report);
    const auto number = static_cast<uint16_t>(QString::fromStdString(device->config().driverKey).right(4).toInt());
    // Looks the card up afresh on each poll, as the list may change while events run. Inputs equal
    // to those already stored end the wait at once.
    EXPECT_TRUE(WaitFor([&] {
        for (const c_ser* card : CardList) {
            if (card->CardNumber != number) continue;
            bool same = true;
            for (int i = 0; i < 10; ++i) same = same && card->Inputs[i] == inputs[i];
            if (same) return true;
        }
        return false;
    })) << "input report not stored";
}

void TypeInto(QWidget* box, const QString& text)
{
    box->setFocus();
    // Select all and delete, so the typed text replaces the old content instead of being added to
    // it.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

void Click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void PickEntry(TForm1& form, int index)
{
    TComboBox* combo = form.ComboBox2;
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_F4); // drops the list down
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(WaitFor([&] { return view->isVisible(); })) << "list did not drop down";
    // The entry's position is taken only once the list is visible, and it is in viewport
    // coordinates, so the mouse events go to the viewport.
    const QPoint at = view->visualRect(view->model()->index(index, 0)).center();
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); })) << "list did not close";
}
