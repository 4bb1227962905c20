#pragma once

struct c_ser;

// What the card link needs of the main window: the first-activation flag and
// the two notices of records that come and go.
class CardPanel {
public:
    virtual ~CardPanel() = default;

    // True until the main window has been active for the first time; scans
    // do nothing until then.
    virtual bool FirstActivationPending() const = 0;

    // A new record, already in the card list. Must run ResetOutputsAndSend on
    // it. Does not free it.
    virtual void AddCard(c_ser* card) = 0;

    // A record taken out of the card list. Drops every reference to records
    // with its card number and frees it.
    virtual void RemoveCard(c_ser* card) = 0;
};
