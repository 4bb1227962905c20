/*
 * Both the lookup and the count go through key(), so spellings that differ only in ASCII case
 * share one count.
 */
#include "hid/windows/interface_identities.h"

std::string InterfaceIdentities::key(std::string_view path)
{
    std::string k(path);
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return k;
}

std::string InterfaceIdentities::nodeIdOf(std::string_view path) const
{
    std::lock_guard lock(mutex_);
    const auto it = removals_.find(key(path));
    if (it == removals_.end()) return std::string(path);
    // Keeps the caller's spelling: a path removed twice gives path|2.
    return std::string(path) + "|" + std::to_string(it->second);
}

void InterfaceIdentities::noticeRemoval(std::string_view path)
{
    if (path.empty()) return;
    std::lock_guard lock(mutex_);
    ++removals_[key(path)];
}
