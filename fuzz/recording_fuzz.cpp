// vcard --replay's recording parser on any text (vcard runs as root and reads
// whatever file it is given). Checked for every input:
// - a recording taken holds at least one report, one for each line that is
//   not blank, with t finite, from 0 to the limit and never going back, and
//   no digital bit above IN10;
// - a recording refused says why in one line, starting with the line's
//   number (or saying the recording is empty);
// - the reports taken, written again the way quendrixctl read --json writes
//   them, parse to the same reports.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "recordings/inputs_jsonl.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

size_t reportLines(std::string_view text)
{
    size_t lines = 0;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++lines;
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

std::string quendrixctlLine(const inputs_jsonl::RecordedReport& report)
{
    char t[32];
    const auto end = std::to_chars(t, t + sizeof t, report.t).ptr; // shortest text that reads back the same
    std::string line = "{\"t\":" + std::string(t, end) + ",\"card\":3,\"analog\":[";
    for (size_t i = 0; i < card::kAnalogInputs; ++i) line += (i ? "," : "") + std::to_string(report.inputs.analog[i]);
    line += "],\"digital\":[";
    for (size_t i = 0; i < card::kDigitalInputs; ++i) line += (i ? "," : "") + std::to_string((report.inputs.digital >> i) & 1);
    return line + "]}\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto reports = inputs_jsonl::parseRecording(text, error);
    if (!reports) {
        if (!error.starts_with("line ") && !error.starts_with("the recording ")) fail("unnumbered error", error);
        if (error.find('\n') != std::string::npos) fail("error of more than one line", error);
        return 0;
    }
    if (reports->empty()) fail("no reports taken", "");
    if (reports->size() != reportLines(text)) fail("not one report per line", std::to_string(reports->size()));
    double previous = 0;
    std::string again;
    for (const auto& report : *reports) {
        if (!std::isfinite(report.t) || report.t < previous || report.t > inputs_jsonl::kMaxRecordedSeconds)
            fail("t out of order or range", std::to_string(report.t));
        if (report.inputs.digital > 0x3FF) fail("digital bit above IN10", std::to_string(report.inputs.digital));
        previous = report.t;
        again += quendrixctlLine(report);
    }
    const auto reread = inputs_jsonl::parseRecording(again, error);
    if (!reread || reread->size() != reports->size()) fail("written again, not taken", error);
    for (size_t i = 0; i < reports->size(); ++i) {
        const auto& a = (*reports)[i];
        const auto& b = (*reread)[i];
        if (a.t != b.t || a.inputs.analog != b.inputs.analog || a.inputs.digital != b.inputs.digital)
            fail("written again, read differently", quendrixctlLine(a) + quendrixctlLine(b));
    }
    return 0;
}
