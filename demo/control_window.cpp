/*
 * Shows the virtual cards of a rack in a table and lets the user plug and unplug them by number.
 * Row i stands for the card at index i of rack_.Cards(), so each plug or unplug made here is
 * followed by RebuildRows, which fills the table and shownOutputs_ anew. In between, a timer runs
 * ShowOutputs, which compares each card's output count with the one kept in shownOutputs_ and
 * rewrites just the rows where it differs. Code that changes the rack without rebuilding the rows
 * breaks the match between row and card.
 */
#include "demo/control_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "card/output_image.h"
#include "demo/virtual_card.h"

namespace {

constexpr int kRefreshMs = 100;
const QString kNothingYet = QStringLiteral("\u2013");

// Bit 0 is O1 and bit 7 is O8, so 0x05 gives "O1 O3" and 0 gives "none".
QString OutputsText(uint8_t outputs)
{
    QStringList on;
    for (int bit = 0; bit < 8; ++bit)
        if (outputs & (1u << bit)) on << QStringLiteral("O%1").arg(bit + 1);
    return on.isEmpty() ? QStringLiteral("none") : on.join(QLatin1Char(' '));
}

// Each byte is padded to two upper-case digits, so the bytes 10 and 255 give "0A FF".
QString HexText(const std::vector<uint8_t>& bytes)
{
    QStringList hex;
    for (uint8_t b : bytes) hex << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return hex.join(QLatin1Char(' '));
}

// With ItemIsEnabled as the sole flag the cell is drawn normally but can be neither edited nor
// selected. The caller must hand the item to the table, which then owns it.
QTableWidgetItem* Cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

} // namespace

ControlWindow::ControlWindow(VirtualCardRack& rack, QWidget* parent)
    : QWidget(parent, Qt::Window), rack_(rack)
{
    setObjectName(QStringLiteral("ControlWindow"));
    setWindowTitle(QStringLiteral("Virtual cards"));
    // Only the panel decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);

    CardNumber = new QSpinBox(this);
    CardNumber->setObjectName(QStringLiteral("CardNumber"));
    CardNumber->setRange(0, 9999);
    CardNumber->setValue(1);
    Product = new QComboBox(this);
    Product->setObjectName(QStringLiteral("Product"));
    // The item data carries the product ID that PlugClicked reads back; the text is just the
    // label.
    Product->addItem(QStringLiteral("18"), QVariant::fromValue<int>(kProductId18));
    Product->addItem(QStringLiteral("240"), QVariant::fromValue<int>(kProductId240));
    PlugButton = new QPushButton(QStringLiteral("Plug"), this);
    PlugButton->setObjectName(QStringLiteral("PlugButton"));

    auto* plugRow = new QHBoxLayout;
    plugRow->addWidget(new QLabel(QStringLiteral("Card number"), this));
    plugRow->addWidget(CardNumber);
    plugRow->addSpacing(12);
    plugRow->addWidget(new QLabel(QStringLiteral("Product ID"), this));
    plugRow->addWidget(Product);
    plugRow->addSpacing(12);
    plugRow->addWidget(PlugButton);
    plugRow->addStretch(1);

    CardTable = new QTableWidget(0, ColumnCount, this);
    CardTable->setObjectName(QStringLiteral("CardTable"));
    CardTable->setHorizontalHeaderLabels({QStringLiteral("Card"), QStringLiteral("Product"), QStringLiteral("Ser-1"),
                                          QStringLiteral("Ser-2"), QStringLiteral("Ser-3"), QStringLiteral("Ser-4"),
                                          QStringLiteral("Motors 1-4"), QStringLiteral("Outputs"), QString()});
    CardTable->verticalHeader()->hide();
    CardTable->setSelectionMode(QAbstractItemView::NoSelection);
    CardTable->setFocusPolicy(Qt::NoFocus);
    CardTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    CardTable->horizontalHeader()->setSectionResizeMode(OutputsColumn, QHeaderView::Stretch);

    Note = new QLabel(QStringLiteral("Each row shows the last output report the card received. The cards' analog "
                                     "inputs ramp, IN9 and IN10 take turns, and IN1 to IN8 follow the outputs "
                                     "O1 to O8 sent with SEND."),
                      this);
    Note->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(plugRow);
    layout->addWidget(CardTable, 1);
    layout->addWidget(Note);
    resize(600, 240);

    connect(PlugButton, &QPushButton::clicked, this, [this] { PlugClicked(); });
    connect(CardNumber, &QSpinBox::valueChanged, this, [this] { UpdatePlugButton(); });

    refresh_ = new QTimer(this);
    refresh_->setInterval(kRefreshMs);
    connect(refresh_, &QTimer::timeout, this, [this] { ShowOutputs(); });
    refresh_->start();

    RebuildRows();
}

// Null when no card in the rack has this number. The pointer is good only until the next
// RebuildRows, which replaces the buttons.
QPushButton* ControlWindow::UnplugButton(int number) const
{
    const int row = RowOf(number);
    return row < 0 ? nullptr : qobject_cast<QPushButton*>(CardTable->cellWidget(row, UnplugColumn));
}

// Empty for an unknown number, and also for UnplugColumn, which holds a button and no item.
QString ControlWindow::CellText(int number, int column) const
{
    const int row = RowOf(number);
    const QTableWidgetItem* item = row < 0 ? nullptr : CardTable->item(row, column);
    return item ? item->text() : QString();
}

// The index comes from the rack, not from the table, so it is a valid row only while the two are
// in step. Gives -1 when no card has the number.
int ControlWindow::RowOf(int number) const
{
    const auto& cards = rack_.Cards();
    for (size_t row = 0; row < cards.size(); ++row)
        if (cards[row]->number() == number) return static_cast<int>(row);
    return -1;
}

void ControlWindow::PlugClicked()
{
    const int number = CardNumber->value();
    if (rack_.Find(number)) return; // one virtual card per number
    rack_.Plug(number, static_cast<uint16_t>(Product->currentData().toInt()));
    RebuildRows();
    // Offer the next free number.
    int next = number;
    while (next < CardNumber->maximum() && rack_.Find(next)) ++next;
    // The search goes upwards only: after plugging 1 while 2 is taken, it offers 3. At the maximum
    // it stops even if that number is taken.
    CardNumber->setValue(next);
    // Needed besides the valueChanged connection: when the search ends on the number just plugged,
    // setValue changes nothing and emits no signal, yet the button must now be disabled.
    UpdatePlugButton();
}

void ControlWindow::UnplugClicked(int number)
{
    VirtualCard* card = rack_.Find(number);
    if (!card) return; // a second click on the way out
    rack_.Unplug(*card);
    RebuildRows();
    UpdatePlugButton();
}

void ControlWindow::UpdatePlugButton()
{
    const bool taken = rack_.Find(CardNumber->value()) != nullptr;
    PlugButton->setEnabled(!taken);
    PlugButton->setToolTip(taken ? QStringLiteral("A virtual card with this number is plugged in") : QString());
}

void ControlWindow::RebuildRows()
{
    const auto& cards = rack_.Cards();
    // Dropping to zero rows first discards the old items and buttons, so no row keeps a button
    // bound to another card's number.
    CardTable->setRowCount(0);
    CardTable->setRowCount(static_cast<int>(cards.size()));
    // Zero means nothing shown yet, so a card that has already received reports differs from it
    // and is filled in by the ShowOutputs call below, while a card with none keeps its dashes.
    shownOutputs_.assign(cards.size(), 0);
    for (size_t i = 0; i < cards.size(); ++i) {
        VirtualCard* card = cards[i].get();
        const int row = static_cast<int>(i);
        CardTable->setItem(row, CardColumn, Cell(QString::number(card->number())));
        CardTable->setItem(row, ProductColumn, Cell(QString::number(card->productId())));
        for (int column = Ser1Column; column <= OutputsColumn; ++column) CardTable->setItem(row, column, Cell(kNothingYet));
        auto* unplug = new QPushButton(QStringLiteral("Unplug"));
        unplug->setObjectName(QStringLiteral("Unplug%1").arg(card->number()));
        // Queued: the button goes with its row, after its click has been handled.
        const int number = card->number();
        // The lambda holds the number, not the card pointer, because the card may be gone by the
        // time the queued click is delivered; UnplugClicked looks it up again.
        connect(unplug, &QPushButton::clicked, this, [this, number] { UnplugClicked(number); }, Qt::QueuedConnection);
        CardTable->setCellWidget(row, UnplugColumn, unplug);
    }
    ShowOutputs();
}

void ControlWindow::ShowOutputs()
{
    const auto& cards = rack_.Cards();
    // The second bound keeps the loop to cards that had a row at the last rebuild.
    for (size_t i = 0; i < cards.size() && i < shownOutputs_.size(); ++i) {
        const VirtualCard& card = *cards[i];
        const uint64_t count = card.outputCount();
        // Comparing counts rather than contents means a repeated identical report still updates
        // the number in the tooltip. If several arrive between two ticks, just the last one is
        // shown.
        if (count == shownOutputs_[i]) continue;
        // Stored before the report is examined, so one that cannot be read is not parsed again on
        // every tick.
        shownOutputs_[i] = count;
        const auto report = card.lastOutput();
        if (!report) continue;
        const int row = static_cast<int>(i);
        const auto received = card::parseOutputReport(*report);
        // A report that does not parse, or that lacks some outputs, turns all value cells to "?"
        // instead of leaving older values that look current.
        if (!received || !received->carriesEveryOutput()) {
            for (int column = Ser1Column; column <= OutputsColumn; ++column) CardTable->item(row, column)->setText(QStringLiteral("?"));
            continue;
        }
        const card::OutputImage& image = received->image;
        // Channels count from 1, hence the - 1: channel 1 lands in Ser1Column itself.
        for (int k = 1; k <= card::kSerChannels; ++k)
            CardTable->item(row, Ser1Column + k - 1)->setText(QString::number(image.ser(k)));
        CardTable->item(row, MotorsColumn)
            ->setText(QStringLiteral("%1 %2 %3 %4")
                          .arg(image.motor(1))
                          .arg(image.motor(2))
                          .arg(image.motor(3))
                          .arg(image.motor(4)));
        CardTable->item(row, OutputsColumn)->setText(OutputsText(image.digitalOutputs()));
        const QString raw = QStringLiteral("Output report %1: %2").arg(count).arg(HexText(*report));
        for (int column = CardColumn; column <= OutputsColumn; ++column) CardTable->item(row, column)->setToolTip(raw);
    }
}
