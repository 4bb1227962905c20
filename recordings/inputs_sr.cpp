/*
 * Turns timed input reports into a sigrok session archive in two stages: the reports are resampled
 * onto a fixed-rate grid, then the samples are serialised into byte buffers and handed to libzip.
 * writeFile drives both and opens the archive only after the resampling has succeeded, so a span
 * that is too long leaves an existing file at the path as it was. The channel numbers in the
 * metadata text and in the analog entry names come from the same two constants and must stay in
 * step.
 */
#include "recordings/inputs_sr.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace inputs_sr {

namespace {

constexpr unsigned kLogicChannels = card::kDigitalInputs;
constexpr unsigned kAnalogChannels = card::kAnalogInputs;

// A sample's offset on the rate's grid from the first report: to the
// nearest sample.
int64_t sampleOf(int64_t fromFirstUs, uint32_t rateHz)
{
    // Adding half the divisor makes the truncating division round to nearest for offsets from zero
    // up: at 1000 Hz, 1499 us gives 1,999,000 / 1,000,000 = 1, and 1500 us gives 2.
    return (fromFirstUs * static_cast<int64_t>(rateHz) + 500'000) / 1'000'000;
}

void appendLittleEndian(std::string& out, uint32_t value, int bytes)
{
    // Shifting the value puts the low byte first whatever the host's byte order: 0x0201 in 2 bytes
    // becomes 01, 02.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

std::string metadata(uint32_t rateHz)
{
    std::string text = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n";
    text += "total probes=" + std::to_string(kLogicChannels) + "\n";
    text += "samplerate=" + std::to_string(rateHz) + " Hz\n";
    text += "total analog=" + std::to_string(kAnalogChannels) + "\n";
    for (unsigned n = 1; n <= kLogicChannels; ++n) text += "probe" + std::to_string(n) + "=IN" + std::to_string(n) + "\n";
    // The analog numbers carry on after the digital ones: with 10 logic channels AN1 is analog11,
    // which writeFile repeats in the entry name analog-1-11-1.
    for (unsigned n = 1; n <= kAnalogChannels; ++n)
        text += "analog" + std::to_string(kLogicChannels + n) + "=AN" + std::to_string(n) + "\n";
    // Must equal the byte count writeFile passes for each logic sample.
    text += "unitsize=2\n";
    return text;
}

bool sampleReports(const std::vector<TimedInputs>& reports, uint32_t rateHz, std::vector<card::Inputs>& samples,
                   Written& written, std::string& error)
{
    samples.clear();
    written = {};
    if (reports.empty()) return true;
    const int64_t first = reports.front().tUs;
    const int64_t last = sampleOf(reports.back().tUs - first, rateHz);
    // Indexes start at 0, so the greatest one accepted is kMaxSamples - 1. The test comes before
    // the resize, so an overlong span allocates nothing.
    if (last < 0 || static_cast<uint64_t>(last) >= kMaxSamples) {
        error = "the reports span more than " + std::to_string(kMaxSamples) + " samples at " + std::to_string(rateHz) + " Hz";
        return false;
    }
    samples.resize(static_cast<size_t>(last) + 1);
    int64_t filled = -1; // the last sample given a report's inputs
    for (const TimedInputs& report : reports) {
        // The index never steps back behind the last filled sample. For the first report filled is
        // -1, so the floor is 0 and the hold loop below has nothing to copy.
        const int64_t at = std::max<int64_t>(sampleOf(report.tUs - first, rateHz), filled < 0 ? 0 : filled);
        // At 1000 Hz, reports at 0, 400 and 3000 us land on samples 0, 0 and 3: the second
        // replaces the first, merged becomes 1, and samples 1 and 2 repeat the second.
        if (at == filled) ++written.merged;
        // The one before holds until this one.
        for (int64_t i = filled + 1; i < at; ++i) samples[static_cast<size_t>(i)] = samples[static_cast<size_t>(filled)];
        samples[static_cast<size_t>(at)] = report.inputs;
        filled = at;
    }
    written.samples = samples.size();
    return true;
}

bool writeFile(const std::string& path, const std::vector<TimedInputs>& reports, std::string& error, Written* written,
               uint32_t rateHz)
{
    Written counts;
    std::vector<card::Inputs> samples;
    if (!sampleReports(reports, rateHz, samples, counts, error)) {
        error = path + ": " + error;
        return false;
    }
    const std::string version = "2";
    const std::string meta = metadata(rateHz);
    std::string logic;
    logic.reserve(samples.size() * 2);
    for (const card::Inputs& sample : samples) appendLittleEndian(logic, sample.digital, 2);
    std::vector<std::string> analog(kAnalogChannels);
    for (unsigned k = 0; k < kAnalogChannels; ++k) {
        analog[k].reserve(samples.size() * 4);
        for (const card::Inputs& sample : samples) {
            const float value = sample.analog[k];
            uint32_t bits = 0;
            // Copies the float's bit pattern; a cast would convert the number instead.
            std::memcpy(&bits, &value, sizeof bits);
            appendLittleEndian(analog[k], bits, 4);
        }
    }

    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip) {
        // There is no archive to ask for a message yet, so the text is made from the code that
        // zip_open stored.
        zip_error_t why;
        zip_error_init_with_code(&why, code);
        error = "cannot write " + path + ": " + zip_error_strerror(&why);
        zip_error_fini(&why);
        return false;
    }
    // The buffers outlive the archive: libzip reads them at zip_close.
    const auto add = [&](const char* name, const std::string& data) {
        // The final 0 tells libzip not to free the bytes, which belong to the caller's strings.
        zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
        if (!source) return false;
        if (zip_file_add(zip, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            // zip_file_add takes over the source only when it succeeds; after a failure it still
            // has to be freed here.
            zip_source_free(source);
            return false;
        }
        return true;
    };
    bool added = add("version", version) && add("metadata", meta) && (samples.empty() || add("logic-1-1", logic));
    std::vector<std::string> names;
    for (unsigned k = 0; added && !samples.empty() && k < kAnalogChannels; ++k) {
        names.push_back("analog-1-" + std::to_string(kLogicChannels + k + 1) + "-1");
        added = add(names.back().c_str(), analog[k]);
    }
    if (!added) {
        // The message is copied before zip_discard frees the archive it is read from.
        error = "cannot write " + path + ": " + zip_strerror(zip);
        zip_discard(zip);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    if (zip_close(zip) != 0) {
        // A failed zip_close leaves the archive open, so it must still be discarded.
        error = "cannot write " + path + ": " + zip_strerror(zip);
        zip_discard(zip);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    // Set only after a successful close, so a failed call leaves the caller's counts untouched.
    if (written) *written = counts;
    return true;
}

} // namespace inputs_sr
