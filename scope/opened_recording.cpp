/*
 * Loads a saved recording into one list of rows, whichever of two text formats it is in. The
 * file's kind and size are checked before its whole text is read into memory; its extension then
 * fixes the format, or leaves the first line to decide. The matching reader parses the text, and
 * its rows are converted to microseconds in the file's order. Failures come back as an empty
 * result with the error text filled in.
 */
#include "scope/opened_recording.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "recordings/inputs_csv.h"
#include "recordings/inputs_jsonl.h"

std::optional<OpenedRecording> ParseOpenedRecording(std::string_view text, std::string& error, std::optional<bool> csv)
{
    OpenedRecording recording;
    std::string_view first = text.substr(0, text.find('\n'));
    // A file with CRLF line ends leaves a '\r' here, and the header comparison below would fail on
    // it.
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    const std::string_view header = inputs_csv::header();
    // Named columns must follow a comma: the header plus ",supply" is CSV, while the header plus
    // "x" is taken for JSON lines.
    recording.csv = csv ? *csv
                        : first == header || first == inputs_csv::headerWithoutWall() ||
                              (first.starts_with(header) && first.substr(header.size()).starts_with(','));
    if (recording.csv) {
        const auto rows = inputs_csv::parseRows(text, error, inputs_csv::kMaxRows, &recording.namedColumns);
        if (!rows) return std::nullopt;
        recording.rows.reserve(rows->size());
        for (const inputs_csv::Row& row : *rows) {
            OpenedRow opened;
            opened.kind = row.unplugged  ? OpenedRow::Kind::Unplugged
                          : row.returned ? OpenedRow::Kind::Returned
                                         : OpenedRow::Kind::Report;
            opened.timeUs = row.tMs * 1000;
            // A file without wall times gives 0, the value that stands for none in OpenedRow.
            opened.wallUs = row.wallMs.value_or(0) * 1000;
            opened.card = row.card;
            opened.inputs = row.inputs;
            recording.rows.push_back(opened);
        }
        return recording;
    }
    const auto reports = inputs_jsonl::parseRecording(text, error);
    if (!reports) return std::nullopt;
    recording.rows.reserve(reports->size());
    for (const inputs_jsonl::RecordedReport& report : *reports) {
        OpenedRow opened;
        opened.timeUs = std::llround(report.t * 1e6);
        // A missing wall time arrives as NaN, which has no integer value to round to, so it is
        // caught before llround.
        opened.wallUs = std::isnan(report.wall) ? 0 : std::llround(report.wall * 1e6);
        opened.lostBefore = report.lostBefore;
        opened.mayHaveLostBefore = report.mayHaveLostBefore;
        opened.card = report.card;
        opened.inputs = report.inputs;
        recording.rows.push_back(opened);
    }
    return recording;
}

std::optional<OpenedRecording> ReadOpenedRecording(const std::string& path, std::string& error)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        error = "cannot read " + path + ": " + ec.message();
        return std::nullopt;
    }
    // Refused before the open below, since opening a FIFO with no writer would block.
    if (!std::filesystem::is_regular_file(status)) {
        error = "cannot read " + path + ": not a regular file";
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > inputs_jsonl::kMaxRecordingBytes) {
        error = "cannot read " + path + ": larger than 1 GiB";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string extension = std::filesystem::path(path).extension().string();
    // Only A to Z are folded, whatever the locale, so "RUN.CSV" is read as CSV.
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::optional<bool> csv = extension == ".csv"                         ? std::optional<bool>(true)
                                    : extension == ".jsonl" || extension == ".json" ? std::optional<bool>(false)
                                                                                    : std::nullopt;
    auto recording = ParseOpenedRecording(text, error, csv);
    // The parser knows only the text, so the path is put in front of its message here.
    if (!recording) error = path + ": " + error;
    return recording;
}
