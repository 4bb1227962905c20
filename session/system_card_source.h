#pragma once

#include <memory>

#include "session/card_session.h"

// The system's HID bus (hidraw and udev on Linux, the HID class driver on
// Windows) as a card source. Each watch has a bus and a loop of its own, so
// that watches do not share a monitor. Link session_system for it.
std::shared_ptr<CardSource> SystemCardSource();
