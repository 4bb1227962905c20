#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/inputs.h"
#include "profile/profile.h"

// The JSON lines form of a card's input reports: what `quendrixctl read
// --json` writes (the writer below) and what vcard --replay reads back (the
// reader). The whole recording is read and checked before a card is made, so
// a bad line stops vcard before anything is played. The reader parses each
// line with the JSON library (nlohmann-json) and checks what a report line
// must hold. No threads: every function here is pure or reads one file, and
// may be called from any thread.

namespace inputs_jsonl {

// Appends the line of one report of card `card` at t seconds and wall Unix
// seconds (the same instant), line end included, as quendrixctl read --json
// prints it:
// {"t":0.049,"card":3,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1],"wall":1767350000.049}
// t and wall with three decimals (the nearest millisecond), IN1 first.
void appendReportLine(std::string& out, double t, uint16_t card, const card::Inputs& inputs, double wall);
// The same line with the named inputs of a bench profile after wall, as
// quendrixctl --profile FILE read --json prints it:
// {"t":0.049,"card":3,"analog":[128,...],"digital":[1,...],"wall":1767350000.049,"values":{"supply":2.51,"door":"closed"}}
// an analog input a number with its channel's decimals (its unit is the
// profile's), a digital input its state's text. Without a named input, the
// line above.
void appendReportLine(std::string& out, double t, uint16_t card, const card::Inputs& inputs, double wall,
                      const profile::Profile& profile);
// Appends the line that tells of `lost` reports lost just before t (the
// card session's ring overflowed): {"t":2.345,"card":3,"lost":150,"wall":1767350002.345}
void appendLostLine(std::string& out, double t, uint16_t card, uint32_t lost, double wall);
// Appends the line that tells that reports may have been lost just before t,
// how many nobody can tell (the system's own queue of the node was full,
// InputReport::queueFullBefore): {"t":2.345,"card":3,"lost":null,"wall":1767350002.345}
void appendMayHaveLostLine(std::string& out, double t, uint16_t card, double wall);

inline constexpr size_t kMaxRecordingLine = 4096;            // characters, newline (and CR) excluded
inline constexpr size_t kMaxRecordedReports = 10'000'000;    // about 2 h 45 min at 1000 reports/s
inline constexpr size_t kMaxRecordingBytes = size_t{1} << 30; // 1 GiB: 10 million lines of about 100 characters
inline constexpr double kMaxRecordedSeconds = 1e7;           // t, as vcard's --seconds: about 115 days

struct RecordedReport {
    double t;            // seconds, as in the recording
    card::Inputs inputs; // card/inputs.h
    uint16_t card = 0;   // "card" when it is a card number (0 to 65535), else 0
    double wall = std::numeric_limits<double>::quiet_NaN(); // "wall", Unix seconds; NaN without it
    // Reports lost just before this one, as the lines of reports lost say;
    // those after the last report are added to the last.
    uint64_t lostBefore = 0;
    // A line of reports that may have been lost ("lost":null) came just
    // before this one (or, after the last report, after the last).
    bool mayHaveLostBefore = false;
};

// Parses a `quendrixctl read --json` recording, one JSON object a line, e.g.
// {"t":0.049,"card":3,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1]}
// Each object needs "t" (seconds, 0 to kMaxRecordedSeconds, never less than
// the line before), "analog" (exactly 8 whole numbers, 0 to 255: An-1 to
// An-8) and "digital" (exactly 10 values, 0 or 1: IN1 to IN10). Other keys
// ("card", "wall", "values") may hold any JSON value: a card number (0 to 65535) in
// "card" and a finite number in "wall" are kept, anything else in them and
// every other key is ignored; keys come in any order,
// t, analog and digital each at most once; whitespace between tokens is free.
// A line with t and "lost" (a count, 1 or more) and neither analog nor
// digital tells of reports lost there: it holds no report, and its t keeps
// its place in the order. "lost":null on such a line tells of reports that
// may have been lost there, how many unknown. Blank lines, CRLF
// line ends and a last line without a newline are taken; a line is at most
// kMaxRecordingLine characters, a recording at most kMaxRecordedReports
// reports.
// Returns the reports in order, or nothing with error set to "line N: what is
// wrong" (N counts from 1, blank lines included) at the first malformed line
// (for JSON that does not parse: "line N: not JSON at character C: " and the
// library's cause), or to a line without a number when the recording holds
// no report.
std::optional<std::vector<RecordedReport>> parseRecording(std::string_view text, std::string& error);
// The same with another cap on the number of reports: the line of report
// maxReports + 1 is refused with "line N: more than MAX reports".
std::optional<std::vector<RecordedReport>> parseRecording(std::string_view text, std::string& error, size_t maxReports);

#ifndef _WIN32
// POSIX systems (vcard). Reads and parses the file. Only a regular file of at most
// kMaxRecordingBytes is read: vcard runs as root, and a FIFO, a device
// (/dev/zero) or a folder is refused without being read, so nothing blocks.
// On a read failure error is "cannot read PATH: CAUSE"; on a malformed
// recording, parseRecording's message after "PATH: ". Either way it names
// the file. The file is read in pieces, so memory holds the reports, not
// the text.
std::optional<std::vector<RecordedReport>> readRecording(const std::string& path, std::string& error);
#endif

// When report i (i < reports.size()) is due, as an offset from the start of
// the replay: (t_i - t_0) / speed; zero for every report at speed 0 (or
// below). Rounded to the nearest nanosecond; never decreases with i for a
// recording parseRecording returned, and saturates rather than overflows.
std::chrono::nanoseconds replayOffset(const std::vector<RecordedReport>& reports, size_t i, double speed);

} // namespace inputs_jsonl
