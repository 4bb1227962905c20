#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class VirtualCardRack;

// The window beside the panel that plugs and unplugs virtual cards: a card
// number and a product ID with "Plug", and a row for every virtual card with
// the last output report it received, decoded, and an "Unplug" button.
// Closing it leaves the panel and the cards running; it never ends the
// program by itself.
class ControlWindow : public QWidget {
    Q_OBJECT

public:
    explicit ControlWindow(VirtualCardRack& rack, QWidget* parent = nullptr);

    // The row's Unplug button of the card with that number, or null.
    QPushButton* UnplugButton(int number) const;
    // The text shown for a card in a column, empty when it has no row.
    QString CellText(int number, int column) const;

    // Columns of the card table.
    enum Column { CardColumn, ProductColumn, Ser1Column, Ser2Column, Ser3Column, Ser4Column,
                  MotorsColumn, OutputsColumn, UnplugColumn, ColumnCount };

    QSpinBox* CardNumber;
    QComboBox* Product;
    QPushButton* PlugButton;
    QTableWidget* CardTable;
    QLabel* Note;

private:
    void PlugClicked();
    void UnplugClicked(int number);
    void UpdatePlugButton();
    void RebuildRows();
    void ShowOutputs(); // the decoded last output report of each row, where it changed
    int RowOf(int number) const;

    VirtualCardRack& rack_;
    QTimer* refresh_;
    std::vector<uint64_t> shownOutputs_; // per row: output reports counted when last shown
};
