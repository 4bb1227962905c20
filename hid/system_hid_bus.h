#pragma once

// The HID bus of the system the program runs on: Windows' HID class driver
// on Windows, hidraw and udev elsewhere (Linux). Link hid_system for it.
#ifdef _WIN32
#include "hid/windows/windows_hid_bus.h"
using SystemHidBus = WindowsHidBus;
#else
#include "hid/linux/linux_hid_bus.h"
using SystemHidBus = LinuxHidBus;
#endif
