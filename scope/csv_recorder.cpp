#include "scope/csv_recorder.h"

#include "recordings/inputs_csv.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Rows wait in memory up to this size between two flushes.
constexpr size_t kMaxPending = 64 * 1024;

} // namespace

const char* CsvRecorder::header()
{
    return inputs_csv::header();
}

CsvRecorder::~CsvRecorder()
{
    stop();
}

bool CsvRecorder::start(const std::string& path, int64_t startUs, const profile::Profile& profile)
{
    stop();
    profile_ = profile;
    error_.clear();
    path_ = path;
    startUs_ = startUs;
    pending_.clear();
    pendingRows_ = rowsInFile_ = bytesInFile_ = 0;
    away_ = false;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return fail("cannot create", errno);
    // Unbuffered: flush() hands the collected rows to the system in one
    // write, and knows afterwards how much of the file is whole.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    pending_ = inputs_csv::header(profile_);
    pending_ += '\n';
    if (!flush()) return false;
    rowsInFile_ = 0; // the header is no row
    return true;
}

bool CsvRecorder::queued()
{
    ++pendingRows_;
    return pending_.size() < kMaxPending || flush();
}

bool CsvRecorder::write(uint16_t card, const InputSample& sample)
{
    if (!file_) return false;
    card::Inputs inputs;
    inputs.analog = sample.analog;
    inputs.digital = sample.digital;
    inputs_csv::appendRow(pending_, sample.timeUs - startUs_, card, inputs, sample.wallUs, profile_);
    away_ = false;
    return queued();
}

bool CsvRecorder::writeUnplugged(uint16_t card, int64_t timeUs, int64_t wallUs)
{
    if (!file_) return false;
    inputs_csv::appendUnpluggedRow(pending_, timeUs - startUs_, card, wallUs, profile_);
    away_ = true;
    return queued();
}

bool CsvRecorder::writeMark(uint16_t card, const CardMark& mark)
{
    if (!file_) return false;
    if (mark.returned != away_) return true;
    if (!mark.returned) return writeUnplugged(card, mark.timeUs, mark.wallUs);
    inputs_csv::appendReturnedRow(pending_, mark.timeUs - startUs_, card, mark.wallUs, profile_);
    away_ = false;
    return queued();
}

bool CsvRecorder::writeSpan(uint16_t card, const SampleRing& ring, int64_t fromUs, int64_t toUs,
                            const std::deque<CardMark>& marks)
{
    if (!file_) return false;
    auto mark = marks.begin();
    // Marks before a sample at timeUs: those before it, and a return at the
    // same time (an unplug at the same time came after it).
    const auto marksBefore = [&](int64_t timeUs) {
        for (; mark != marks.end() && (mark->timeUs < timeUs || (mark->timeUs == timeUs && mark->returned)); ++mark)
            if (mark->timeUs >= fromUs && !writeMark(card, *mark)) return false;
        return true;
    };
    const size_t end = ring.firstAtOrAfter(toUs + 1);
    for (size_t i = ring.firstAtOrAfter(fromUs); i < end; ++i) {
        if (!marksBefore(ring.at(i).timeUs) || !write(card, ring.at(i))) return false;
    }
    return marksBefore(toUs + 1);
}

bool CsvRecorder::flush()
{
    if (!file_) return false;
    if (pending_.empty()) return true;
    errno = 0;
    if (std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size() || std::fflush(file_) != 0)
        return fail("cannot write", errno ? errno : EIO);
    bytesInFile_ += pending_.size();
    rowsInFile_ += pendingRows_;
    pending_.clear();
    pendingRows_ = 0;
    return true;
}

bool CsvRecorder::stop()
{
    if (!file_) return true;
    if (!flush()) return false;
    const bool closed = std::fclose(file_) == 0;
    const int cause = errno;
    file_ = nullptr;
    if (!closed) return fail("cannot close", cause);
    return true;
}

bool CsvRecorder::fail(const char* what, int cause)
{
    error_ = std::string(what) + " " + path_ + ": " + std::strerror(cause);
    pending_.clear();
    pendingRows_ = 0;
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
        // A write that failed half way leaves part of a row: cut the file
        // back to the rows written whole. (A file that cannot be resized,
        // such as a device, stays as it is.)
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path_, ignored)) std::filesystem::resize_file(path_, bytesInFile_, ignored);
    }
    return false;
}
