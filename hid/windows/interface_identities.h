#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

// Node identities for HID device interfaces.
//
// Windows names a device interface by its path, and a device plugged in again
// at the same port gets the same path. If the unplug and the new plug both
// happen before the controller lists the devices again, the path alone would
// make the new device look like the old one, whose handle is dead. So each
// removal notice for a path starts a new identity for it: the identity is the
// path itself until a removal of it has been noticed, then the path with the
// number of removals noticed.
//
// Paths are compared without regard to case: the notices and SetupAPI do not
// always spell them alike. Safe to use from any thread.
class InterfaceIdentities {
public:
    std::string nodeIdOf(std::string_view path) const;
    void noticeRemoval(std::string_view path);

private:
    static std::string key(std::string_view path);

    mutable std::mutex mutex_;
    std::map<std::string, unsigned> removals_; // by path in lower case
};
