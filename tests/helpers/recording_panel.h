#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cardlink/c_ser.h"
#include "cardlink/card_panel.h"

// Stands in for the main window below it, for tests, benchmarks and fuzz
// targets: keeps the first-activation flag, reduces AddCard and RemoveCard to
// their effect on the current card, the card's outputs and the record (each
// new card gets its reset report, as the window sends it; removed records are
// freed), and notes what it was told.
class RecordingPanel : public CardPanel {
public:
    bool firstActivation = true;
    c_ser* current = nullptr;
    std::vector<std::string> log; // "add N", "remove N", in order
    std::vector<int> added;       // card numbers, in order of AddCard
    std::vector<int> removed;     // card numbers, in order of RemoveCard
    // For each AddCard: whether the card's inputs were still untouched.
    std::vector<bool> inputsWereZeroAtAdd;
    // The input slots of each record as it was handed over for removal.
    std::vector<std::array<int32_t, 10>> removedInputs;

    // Called at the start of every scan (the card link asks for the flag
    // first thing), after the device change has dropped the devices gone.
    std::function<void()> onScan;

    explicit RecordingPanel(bool firstActivationPending = true) : firstActivation(firstActivationPending) {}

    bool FirstActivationPending() const override
    {
        if (onScan) onScan();
        return firstActivation;
    }

    void AddCard(c_ser* card) override
    {
        log.push_back("add " + std::to_string(card->CardNumber));
        added.push_back(card->CardNumber);
        if (!current) current = card;
        inputsWereZeroAtAdd.push_back(card->Inputs == std::array<int32_t, 10>{});
        ResetOutputsAndSend(*card);
    }

    void RemoveCard(c_ser* card) override
    {
        log.push_back("remove " + std::to_string(card->CardNumber));
        removed.push_back(card->CardNumber);
        if (current && current->CardNumber == card->CardNumber) current = nullptr;
        removedInputs.push_back(card->Inputs);
        delete card;
    }
};
