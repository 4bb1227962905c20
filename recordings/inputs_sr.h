#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card/inputs.h"

// sigrok's session file (.sr, version 2), which PulseView and sigrok-cli
// open: a zip (written with libzip) holding
//   version            "2"
//   metadata           INI-style: [global] sigrok version, [device 1] with
//                      the capture file, unit size, the channels, the rate
//   logic-1-1          the logic samples: 2 bytes a sample, little endian,
//                      bit n-1 is INn (channels 1 to 10, IN1..IN10)
//   analog-1-K-1       per analog input (K 11 to 18: An-1..An-8, named AN1
//                      to AN8, since sigrok-cli's -C takes no '-' in a
//                      name) its samples as 32-bit little-endian floats,
//                      0 to 255
//
// sigrok's samples come at a fixed rate; the card's reports do not. Each
// report is placed at the sample nearest its time (counted from the first
// report's) and held until the next report's sample, as a logic analyser
// would have sampled the inputs; so the times in the file are the reports'
// to within half a sample. Two reports nearer than a sample share one: the
// later stays, and the earlier is counted in merged (never silently lost).
// Pure but for writing one file; any thread.
namespace inputs_sr {

// One report at tUs microseconds, reports in time order.
struct TimedInputs {
    int64_t tUs = 0;
    card::Inputs inputs;
};

inline constexpr uint32_t kDefaultRateHz = 1000;
// The most samples a file holds (about 2 h 45 min at 1 kHz).
inline constexpr uint64_t kMaxSamples = 10'000'000;

struct Written {
    uint64_t samples = 0; // in the file
    uint64_t merged = 0;  // reports that shared a sample with a later one, and are not in the file
};

// The samples of the reports at rateHz (1 to 1,000,000): sample i holds the
// last report whose time, rounded to the rate's grid from the first report,
// is at most i. Empty for no reports; false, with error set, when more than
// kMaxSamples would be needed.
bool sampleReports(const std::vector<TimedInputs>& reports, uint32_t rateHz, std::vector<card::Inputs>& samples,
                   Written& written, std::string& error);

// Writes the reports as a session file at path (created or replaced). False,
// with error naming the file and the cause, when it cannot be written; a file
// half written is removed.
bool writeFile(const std::string& path, const std::vector<TimedInputs>& reports, std::string& error,
               Written* written = nullptr, uint32_t rateHz = kDefaultRateHz);

// The metadata file's text for samples at rateHz.
std::string metadata(uint32_t rateHz);

} // namespace inputs_sr
