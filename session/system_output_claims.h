#pragma once

#include <memory>
#include <string>

#include "session/output_claims.h"
#include "session/state_files.h"

// The output claims on Linux (session/output_claims.h): the lease is a flock
// on the card's hidraw node (session/output_lease.h), the guard is
// quendrix_guard (session/safe_state_guard.h), the outputs last sent are kept
// in the user's state folder (session/sent_outputs.h).
struct OutputsPlace {
    std::string stateBase = kStateBase;
    // Empty: leases are taken on the cards' nodes. A folder: on a file in it
    // per card, for cards of a simulated bus, which have no node.
    std::string lockFolder;
    // The guard program; empty: FindGuardProgram().
    std::string guardProgram;
};

std::unique_ptr<OutputClaims> SystemOutputClaims(OutputsPlace place = {});

// quendrix_guard: $QUENDRIX_GUARD when set, else the one in folder (where the
// build puts it beside the Python module; may be empty), else the one
// installed beside a module installed in folder, else the one installed
// with this build.
std::string FindGuardProgram(const std::string& folder = {});
