#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "profile/profile.h"
#include "scope/input_sample.h"
#include "scope/sample_ring.h"

// A moment the card was unplugged, or came back (returned): on the scope's
// clock, and in microseconds of Unix time.
struct CardMark {
    int64_t timeUs = 0;
    bool returned = false;
    int64_t wallUs = 0;
};

// Records a card's input reports to a CSV file, one row per report, in the
// format of recordings/inputs_csv.h (which quendrixctl read --csv writes
// too); t is seconds since the recording started. With a bench profile the
// named inputs' columns follow the raw ones.
//
// Rows collect in memory and go to the file at flush() (and by themselves
// every 64 KiB) and at stop(). A write that fails (a full disk, a file that
// went away) ends the recording: the file is cut back to the rows written
// before, so it holds whole rows only, and error() says why. Used on one
// thread.
class CsvRecorder {
public:
    CsvRecorder() = default;
    ~CsvRecorder(); // stops
    CsvRecorder(const CsvRecorder&) = delete;
    CsvRecorder& operator=(const CsvRecorder&) = delete;

    // Creates (or truncates) the file, writes the header and makes startUs
    // the recording's t = 0; the profile's named inputs (none for
    // Profile{}) are the columns after wall, in the header and every row,
    // until the recording stops. False with error() set when the file
    // cannot be written; a recording already running is stopped first.
    bool start(const std::string& path, int64_t startUs, const profile::Profile& profile = {});
    bool recording() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

    // One row for the sample of card `card`. False when not recording or
    // when a write this caused failed (and ended the recording).
    bool write(uint16_t card, const InputSample& sample);
    // The unplug marker row at timeUs, wallUs microseconds of Unix time.
    bool writeUnplugged(uint16_t card, int64_t timeUs, int64_t wallUs);
    // The marker row of a mark, keeping the markers' alternation the
    // format's reader relies on: a return only after an unplug marker with no
    // row of the card since, an unplug not right after another. A mark that
    // would break it is left out (true). The recording goes on after either.
    bool writeMark(uint16_t card, const CardMark& mark);
    // The ring's samples from fromUs to toUs, both included, with the marks
    // among them (marks given in time order), in time order: a return before
    // a sample of the same time, an unplug after it.
    bool writeSpan(uint16_t card, const SampleRing& ring, int64_t fromUs, int64_t toUs,
                   const std::deque<CardMark>& marks);
    // Writes the rows collected so far to the file. False when not recording
    // or when the write failed (and ended the recording).
    bool flush();
    // Flushes and closes the file. False when the last rows could not be
    // written; true when no recording was running.
    bool stop();

    // Rows in the file (the header not counted): after stop(), every row of
    // the recording; after a failure, the rows written before it.
    uint64_t rows() const { return rowsInFile_; }
    // Why the last start, write, flush or stop failed: the file and the
    // system's reason, in one line. Empty after a success.
    const std::string& error() const { return error_; }

    // The header line (inputs_csv::header()).
    static const char* header();

private:
    // Counts the row just appended to pending_ and flushes when enough wait.
    bool queued();
    bool fail(const char* what, int cause);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    std::string pending_;          // rows not written yet
    uint64_t pendingRows_ = 0;
    uint64_t rowsInFile_ = 0;
    uint64_t bytesInFile_ = 0;
    int64_t startUs_ = 0;
    profile::Profile profile_;
    bool away_ = false; // the last row is an unplug marker
};
