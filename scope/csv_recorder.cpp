#include "scope/csv_recorder.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace {

// Formats t in seconds with three decimals from microseconds, rounded to the
// nearest millisecond, without going through floating point.
int formatSeconds(char* out, size_t size, int64_t us)
{
    const bool negative = us < 0;
    int64_t ms = ((negative ? -us : us) + 500) / 1000;
    return std::snprintf(out, size, "%s%" PRId64 ".%03" PRId64, negative && ms ? "-" : "", ms / 1000, ms % 1000);
}

} // namespace

const char* CsvRecorder::header()
{
    return "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10";
}

CsvRecorder::~CsvRecorder()
{
    stop();
}

bool CsvRecorder::start(const std::string& path, int64_t startUs)
{
    stop();
    error_.clear();
    path_ = path;
    startUs_ = startUs;
    rows_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return fail("cannot create");
    std::string line = header();
    line += '\n';
    if (!put(line.data(), line.size())) return false;
    return flush();
}

bool CsvRecorder::put(const char* text, size_t length)
{
    if (!file_) return false;
    if (std::fwrite(text, 1, length, file_) != length) return fail("cannot write");
    return true;
}

bool CsvRecorder::write(uint16_t card, const InputSample& sample)
{
    if (!file_) return false;
    char line[160];
    int n = formatSeconds(line, sizeof line, sample.timeUs - startUs_);
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ",%u", static_cast<unsigned>(card));
    for (int c = 0; c < kChannels; ++c)
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ",%d", sample.channel(c));
    line[n++] = '\n';
    if (!put(line, static_cast<size_t>(n))) return false;
    ++rows_;
    return true;
}

bool CsvRecorder::writeUnplugged(uint16_t card, int64_t timeUs)
{
    if (!file_) return false;
    char line[96];
    int n = formatSeconds(line, sizeof line, timeUs - startUs_);
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ",%u", static_cast<unsigned>(card));
    for (int c = 0; c < kChannels; ++c) line[n++] = ',';
    line[n++] = '\n';
    if (!put(line, static_cast<size_t>(n))) return false;
    ++rows_;
    return true;
}

bool CsvRecorder::flush()
{
    if (!file_) return false;
    if (std::fflush(file_) != 0) return fail("cannot write");
    error_.clear();
    return true;
}

bool CsvRecorder::stop()
{
    if (!file_) return true;
    const bool flushed = std::fflush(file_) == 0;
    const int flushErrno = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed) {
        errno = flushErrno;
        return fail("cannot write");
    }
    if (!closed) return fail("cannot close");
    return true;
}

bool CsvRecorder::fail(const char* what)
{
    const int cause = errno;
    error_ = std::string(what) + " " + path_ + ": " + std::strerror(cause);
    if (file_) {
        // What is already on disk stays; what is still buffered cannot go.
        std::fclose(file_);
        file_ = nullptr;
    }
    return false;
}
