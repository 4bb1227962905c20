#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/inputs.h"
#include "profile/profile.h"

// The CSV form of a card's input reports, written by the scope's recorder and
// by quendrixctl read --csv (one format, so a file from either reads the
// same):
//
//   t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10,wall
//   0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350000.051
//   2.345,3,,,,,,,,,,,,,,,,,,,1767350002.345
//
// One row per input report. t is seconds, with three decimals, rounded to
// the nearest millisecond; where it counts from is the writer's (the start of
// the recording, the start of the command). an1 to an8 are the analog inputs
// An-1 to An-8 (0 to 255), in1 to in10 the digital inputs IN1 to IN10 (0 or
// 1). wall is the same instant as t in Unix seconds (the time of day, UTC),
// with three decimals too; it is the last column, so that a reader that
// takes the columns by their place reads the others where they always were.
// A row with t, card and wall and every input empty is a marker: the moment
// the card was unplugged, or, when the card is away (an unplug marker of the
// card came before it, and no report since), the moment it came back. So the
// markers of a card alternate, unplug and return, and readers that read a
// marker as a row of missing values read a recording that went on through a
// replug as they read one that ended with the unplugging. Rows end with '\n' alone, on every system (the scope's
// file has exactly that; quendrixctl's stdout on Windows, in text mode as
// for all it prints, turns it into CR LF).
//
// With a bench profile (profile/profile.h) the named inputs follow wall as
// columns of their own, headed by their names, an1..an8 first, then
// in1..in10, those the profile names:
//
//   t,card,an1,...,in10,wall,supply,oil_temp,door,e_stop
//   0.051,3,128,...,1,1767350000.051,2.51,41.2,closed,released
//
// an analog input's value with its channel's decimals (no unit: the unit is
// the profile's), a digital input's state text (in double quotes, any quote
// in it doubled, when it holds a ',' or a '"'). A marker row leaves them
// empty. The raw columns stay where they are, so a reader of the raw columns
// reads such a file as any other.
//
// The writer's functions are pure: no I/O, no allocation beyond the string
// appended to. The reader takes a whole recording back.
namespace inputs_csv {

inline constexpr size_t kMaxLine = 4096;           // characters, line end excluded
inline constexpr size_t kMaxRows = 10'000'000;     // about 2 h 45 min at 1000 reports/s

// The header line, without its line end.
const char* header();
// The header of the files written before wall was added (read, never
// written).
const char* headerWithoutWall();

// What to give the row functions for a time in seconds (a clock's double):
// its nearest millisecond, in microseconds. Taken to the nearest
// microsecond first, a time a little below a half millisecond would be
// rounded up twice and land more than half a millisecond away.
int64_t rowMicroseconds(double seconds);

// Appends the row of one report of card `card` at tUs microseconds and
// wallUs microseconds of Unix time, its line end included.
void appendRow(std::string& out, int64_t tUs, uint16_t card, const card::Inputs& inputs, int64_t wallUs);

// Appends the unplug marker row of card `card` at tUs and wallUs.
void appendUnpluggedRow(std::string& out, int64_t tUs, uint16_t card, int64_t wallUs);
// Appends the return marker row of card `card` at tUs and wallUs: the same
// row as the unplug marker, which it must follow (with no report of the card
// between them) to be read as the return.
void appendReturnedRow(std::string& out, int64_t tUs, uint16_t card, int64_t wallUs);

// The named columns of a profile: its named inputs' names, an1..an8 first,
// then in1..in10. Empty when it names no input.
std::vector<std::string> namedColumns(const profile::Profile& profile);
// The same with the profile's named inputs: header() when it names none.
std::string header(const profile::Profile& profile);
void appendRow(std::string& out, int64_t tUs, uint16_t card, const card::Inputs& inputs, int64_t wallUs,
               const profile::Profile& profile);
void appendUnpluggedRow(std::string& out, int64_t tUs, uint16_t card, int64_t wallUs, const profile::Profile& profile);
void appendReturnedRow(std::string& out, int64_t tUs, uint16_t card, int64_t wallUs, const profile::Profile& profile);

// One row read back.
struct Row {
    int64_t tMs = 0;        // t in milliseconds, as written
    uint16_t card = 0;
    bool unplugged = false; // the unplug marker: no inputs
    bool returned = false;  // the return marker (the card back after its unplug marker): no inputs
    card::Inputs inputs;
    std::optional<int64_t> wallMs; // wall in milliseconds; none in a file without the column
};

// Reads a recording in this format: the header line, then rows as the
// writer makes them (t and wall with exactly three decimals, an optional
// '-' before them; card 0 to 65535; an1 to an8 0 to 255 and in1 to in10 0
// or 1, without leading zeros; or the marker row, unplug or return as it
// alternates per card, a report of the card between an unplug marker and
// the next marker counting as its return). A file with the header of
// before wall has rows without it. A header of header() followed by named
// columns (names as a profile allows them: no space, '=', ',' or '"', each
// once, none a raw column's) gives rows with as many more fields, each
// plain or in double quotes; their names are given back in *namedColumns
// (when not null) and their values, which the raw columns decide, are not
// read. Line ends '\n' or CR LF; the last line
// may lack its line end. Returns the rows in order, or nothing with error
// set to "line N: what is wrong" (N from 1, the header's line included) at
// the first line that is not so, or when there are more than maxRows rows
// or a line is longer than kMaxLine characters.
std::optional<std::vector<Row>> parseRows(std::string_view text, std::string& error, size_t maxRows = kMaxRows,
                                          std::vector<std::string>* namedColumns = nullptr);

} // namespace inputs_csv
