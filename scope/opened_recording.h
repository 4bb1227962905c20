#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/inputs.h"

// A recording opened in the scope instead of a card: a CSV file of the scope
// or of quendrixctl read --csv, or the JSON lines of quendrixctl read
// --json. Read by the recordings' own readers (recordings/inputs_csv,
// recordings/inputs_jsonl); this only tells which one a file is for and
// turns their rows into one list. Pure but for reading the file; any thread.
struct OpenedRow {
    enum class Kind { Report, Unplugged, Returned };
    Kind kind = Kind::Report;
    int64_t timeUs = 0;          // t of the file, in microseconds
    int64_t wallUs = 0;          // wall of the file, microseconds of Unix time; 0 without it
    std::optional<uint16_t> card; // as the file gives it (a JSON line may have none)
    card::Inputs inputs;          // a report's
    uint64_t lostBefore = 0;      // reports lost just before it (the JSON lines' loss lines)
    bool mayHaveLostBefore = false; // reports may have been lost just before it ("lost":null)
};

struct OpenedRecording {
    bool csv = false; // else JSON lines
    std::vector<OpenedRow> rows; // in the file's order
    // A CSV file's named columns after the raw ones (a bench profile's
    // names), in the file's order; their values are not read (the raw
    // columns give them).
    std::vector<std::string> namedColumns;
};

// The text of a recording: CSV when its first line is the CSV's header, with
// wall or without, or with named columns after wall (or csv is true), else
// JSON lines (or csv is false). Nothing, with error
// set to the reader's "line N: ..." message, when it is not that.
std::optional<OpenedRecording> ParseOpenedRecording(std::string_view text, std::string& error,
                                                    std::optional<bool> csv = std::nullopt);

// Reads the file (a regular file of at most 1 GiB) and parses it: a name
// ending in .csv as CSV, in .jsonl or .json as JSON lines, any other as its
// first line says. Nothing,
// with error naming the file and the cause ("cannot read PATH: ...",
// "PATH: line N: ..."), on failure.
std::optional<OpenedRecording> ReadOpenedRecording(const std::string& path, std::string& error);
