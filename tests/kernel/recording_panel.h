#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cardlink/card_panel.h"
#include "cardlink/c_ser.h"

// Stands in for the main window in the guest tests below the window: keeps
// the first-activation flag, sends each new card its reset report as the
// window does, frees removed records, and notes the card numbers that came
// and went.
class RecordingPanel : public CardPanel {
public:
    bool firstActivation = true;
    std::vector<int> added;   // card numbers, in order of AddCard
    std::vector<int> removed; // card numbers, in order of RemoveCard

    // Called at the start of every scan (the card link asks for the flag
    // first thing), after the device change has dropped the devices gone.
    std::function<void()> onScan;

    bool FirstActivationPending() const override
    {
        if (onScan) onScan();
        return firstActivation;
    }

    void AddCard(c_ser* card) override
    {
        added.push_back(card->CardNumber);
        ResetOutputsAndSend(*card);
    }

    void RemoveCard(c_ser* card) override
    {
        removed.push_back(card->CardNumber);
        delete card;
    }
};
