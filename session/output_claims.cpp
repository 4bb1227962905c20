/*
 * Merges a partial change into a full set of outputs, and words a lease holder for messages; both
 * functions work on their arguments alone and keep no state.
 */
#include "session/output_claims.h"

#include <ctime>

CardOutputs Changed(const CardOutputs& from, const OutputChanges& changes)
{
    CardOutputs to = from;
    // A named value of 0 is still a change: only an absent optional keeps the old value.
    for (size_t i = 0; i < to.ser.size(); ++i)
        if (changes.ser[i]) to.ser[i] = *changes.ser[i];
    for (size_t i = 0; i < to.motor.size(); ++i)
        if (changes.motor[i]) to.motor[i] = *changes.motor[i];
    if (changes.dout) to.dout = *changes.dout;
    return to;
}

std::string DescribeHolder(const LeaseHolder& holder)
{
    std::string text = holder.program.empty() ? "a program" : holder.program;
    text += " (pid " + std::to_string(holder.pid) + ")";
    if (holder.sinceUnixMs > 0) {
        // Cuts to whole seconds, so 1999 ms becomes 1.
        const std::time_t seconds = static_cast<std::time_t>(holder.sinceUnixMs / 1000);
        std::tm local{};
#ifdef _WIN32
        const bool converted = localtime_s(&local, &seconds) == 0;
#else
        const bool converted = localtime_r(&seconds, &local) != nullptr;
#endif
        char when[32] = {};
        // A time that cannot be converted is left out.
        if (converted && std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local))
            text += std::string(" since ") + when;
    }
    if (holder.ended) text += ", ended: its safe state is being sent";
    return text;
}
