#include "session/card_session.h"

#include <algorithm>
#include <span>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

#include "card/inputs.h"
#include "card/output_image.h"
#include "support/loop_main_thread.h"

namespace {

// The read buffer when the device gives no input report length: a report ID
// and 64 bytes, as the panel's read thread has it.
constexpr size_t kDefaultReadLength = 65;
// After a failed read, the reader waits this long before it reads again, so
// that a node that fails at once does not keep a core busy.
constexpr auto kAfterFailure = std::chrono::milliseconds(20);

class BusSource : public CardSource {
public:
    explicit BusSource(HidBus& bus) : bus_(bus) {}
    HidBus& bus() override { return bus_; }

    class LoopWatch : public Watch {
    public:
        explicit LoopWatch(HidBus& bus) : bus_(bus)
        {
            bus_.watchDeviceChanges(loop_, [this] { changed_ = true; });
        }
        bool wait(int timeoutMs) override
        {
            if (!changed_) loop_.runOnce(timeoutMs);
            return std::exchange(changed_, false);
        }
        std::vector<HidDeviceInfo> listDevices() override { return bus_.listDevices(); }

    private:
        HidBus& bus_;
        LoopMainThread loop_;
        bool changed_ = false;
    };
    std::unique_ptr<Watch> watch() override { return std::make_unique<LoopWatch>(bus_); }

private:
    HidBus& bus_;
};

// Runs fn on a new thread that takes no process-directed signal: Ctrl+C and
// the like go to the program's own threads, whose waits they are meant to cut
// short (a reader thread would only retry its read).
std::thread threadWithoutSignals(std::function<void()> fn)
{
#ifndef _WIN32
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread(std::move(fn));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
#else
    return std::thread(std::move(fn));
#endif
}

double secondsOf(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

double secondsOf(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

long processId()
{
#ifndef _WIN32
    return static_cast<long>(::getpid());
#else
    return 0;
#endif
}

} // namespace

std::shared_ptr<CardSource> CardSourceOn(HidBus& bus)
{
    return std::make_shared<BusSource>(bus);
}

card::OutputImage OutputImageFor(const CardOutputs& outputs)
{
    card::OutputImage image = card::resetImage();
    for (int channel = 1; channel <= card::kSerChannels; ++channel) image.setSer(channel, outputs.ser[channel - 1]);
    for (int motor = 1; motor <= card::kMotors; ++motor) image.setMotor(motor, outputs.motor[motor - 1]);
    image.setDigitalOutputs(outputs.dout);
    return image;
}

CardOutputs OutputsIn(const card::OutputImage& image)
{
    CardOutputs outputs;
    for (int channel = 1; channel <= card::kSerChannels; ++channel) outputs.ser[channel - 1] = image.ser(channel);
    for (int motor = 1; motor <= card::kMotors; ++motor) outputs.motor[motor - 1] = image.motor(motor);
    outputs.dout = image.digitalOutputs();
    return outputs;
}

std::vector<uint8_t> OutputReportFor(const CardOutputs& outputs, size_t outputLength)
{
    return card::outputReport(OutputImageFor(outputs), outputLength);
}

std::vector<uint8_t> ResetReportFor(size_t outputLength)
{
    return card::outputReport(card::resetImage(), outputLength);
}

CardSession::CardSession(std::shared_ptr<CardSource> source, ListedCard card,
                         std::unique_ptr<HidConnection> connection, CardUse use, size_t ringCapacity,
                         std::function<void()> reportsWaiting)
    : source_(std::move(source)), card_(std::move(card)), use_(use), ring_(ringCapacity),
      reportsWaiting_(std::move(reportsWaiting)), connection_(std::move(connection))
{
    openedBy_ = processId();
    directBuffer_.assign(std::max(static_cast<size_t>(card_.info.inputReportByteLength), kDefaultReadLength), 0);
    if (use_ == CardUse::Write) ring_.close();
    else reader_ = threadWithoutSignals([this] { readNode(); });
}

bool CardSession::forked() const
{
    return processId() != openedBy_;
}

CardSession::~CardSession()
{
    close();
}

std::unique_ptr<CardSession> CardSession::openListed(std::shared_ptr<CardSource> source, const ListedCard& card,
                                                     CardUse use, OpenResult& result, size_t ringCapacity,
                                                     std::function<void()> reportsWaiting)
{
    HidBus& bus = source->bus();
    auto connection = use == CardUse::Read ? bus.openForReading(card.info) : bus.open(card.info);
    if (!connection) {
        result = StillListed(bus, card.info.nodeId) ? OpenResult::NoAccess : OpenResult::Gone;
        return nullptr;
    }
    result = OpenResult::Opened;
    return std::unique_ptr<CardSession>(
        new CardSession(std::move(source), card, std::move(connection), use, ringCapacity, std::move(reportsWaiting)));
}

std::unique_ptr<CardSession> CardSession::open(std::shared_ptr<CardSource> source, uint16_t number, CardUse use,
                                               OpenResult& result, ListedCard& found, size_t ringCapacity,
                                               std::function<void()> reportsWaiting)
{
    const auto card = FirstCardNumbered(CardsAmong(source->bus().listDevices()), number);
    if (!card) {
        result = OpenResult::NoSuchCard;
        return nullptr;
    }
    found = *card;
    return openListed(std::move(source), found, use, result, ringCapacity, std::move(reportsWaiting));
}

int CardSession::readOnce(HidConnection& connection, std::vector<uint8_t>& buffer, int timeoutMs, InputReport& report)
{
    const size_t inputLength = card_.info.inputReportByteLength;
    const size_t readLength = inputLength ? inputLength : buffer.size();
    bool queueFull = false;
    const int n = connection.readWatchingQueue(buffer.data(), readLength, timeoutMs, queueFull);
    if (n > 0) {
        const auto now = std::chrono::steady_clock::now();
        lastReadAt_ = now;
        report.t = secondsOf(now);
        report.wall = secondsOf(std::chrono::system_clock::now());
        // Report ID first; the data bytes after it.
        report.inputs = card::decodeInputReport(std::span(buffer.data() + 1, static_cast<size_t>(n) - 1));
        report.queueFullBefore = queueFull;
        report.lostBefore = 0;
        if (queueFull) queueFulls_.fetch_add(1, std::memory_order_relaxed);
    }
    return n;
}

void CardSession::readNode()
{
    // The connection stays until this thread has ended: close joins it first.
    HidConnection& connection = *connection_;
    std::vector<uint8_t> buffer(directBuffer_.size(), 0);
    const auto handBack = std::chrono::milliseconds(kHandBackMs);
    std::unique_lock lock(nodeMutex_);
    for (;;) {
        // Stands aside while a read uses the node, and until none has for
        // kHandBackMs. Without a read since the node was taken back, that
        // needs no look at the clock.
        for (;;) {
            if (stopping_) return;
            if (readOnNode_) {
                readerWake_.wait_for(lock, handBack);
                continue;
            }
            if (!directReadLately_) break;
            const auto idle = std::chrono::steady_clock::now() - lastDirectRead_;
            if (idle >= handBack) {
                directReadLately_ = false;
                break;
            }
            readerWake_.wait_for(lock, handBack - idle);
        }
        readerOnNode_ = true;
        lock.unlock();
        InputReport report;
        const int n = readOnce(connection, buffer, kReaderSliceMs, report);
        // Into the ring before the node is let go: a read that takes the
        // node next looks at the ring first, so the order holds.
        bool first = false;
        if (n > 0) first = ring_.push(report);
        else if (n < 0) ring_.noteFailure();
        // One turn of the lock a report: the node let go of and the next
        // look at who reads it.
        lock.lock();
        readerOnNode_ = false;
        nodeChanged_.notify_all();
        if (first && reportsWaiting_) {
            lock.unlock();
            reportsWaiting_();
            lock.lock();
        }
        if (n < 0) {
            // Not spinning on a node that keeps failing; close() ends the pause.
            readerWake_.wait_for(lock, kAfterFailure, [this] { return stopping_.load(); });
        }
    }
}

CardSession::ReadResult CardSession::readNodeDirectly(std::chrono::steady_clock::time_point deadline,
                                                      InputReport& report)
{
    std::unique_lock lock(nodeMutex_);
    if (stopping_) return ReadResult::Closed;
    if (readOnNode_) {
        // Another read has the node: wait for it, or for this one's time.
        nodeChanged_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                             std::chrono::milliseconds(kReaderSliceMs)));
        return ReadResult::TimedOut;
    }
    readOnNode_ = true;
    nodeChanged_.wait(lock, [this] { return !readerOnNode_ || stopping_; });
    const auto done = [&](ReadResult result) {
        // The stamp of the report just read, or the time now.
        lastDirectRead_ = result == ReadResult::Report ? lastReadAt_ : std::chrono::steady_clock::now();
        directReadLately_ = true;
        readOnNode_ = false;
        lock.unlock();
        nodeChanged_.notify_all();
        return result;
    };
    // The reader thread may have put a report in the ring on its way out.
    if (stopping_ || ring_.size() > 0) return done(ReadResult::TimedOut);
    lock.unlock();
    const int n = readSliceDirectly(deadline, report);
    lock.lock();
    if (n > 0) {
        ring_.takePendingLoss(report);
        return done(ReadResult::Report);
    }
    if (n < 0) {
        ring_.noteFailure();
        return done(ReadResult::Failed);
    }
    return done(ReadResult::TimedOut);
}

CardSession::ReadResult CardSession::read(std::chrono::steady_clock::time_point deadline, InputReport& report)
{
    if (forked()) {
        // Only the reading thread came along with fork(), and the locks may
        // have been copied held: the node alone, one read at a time.
        if (stopping_ || !connection_ || use_ == CardUse::Write) return ReadResult::Closed;
        const int n = readSliceDirectly(deadline, report);
        return n > 0 ? ReadResult::Report : n == 0 ? ReadResult::TimedOut : ReadResult::Failed;
    }
    for (;;) {
        uint64_t seen = failuresTold_.load();
        // What waits in the ring comes first.
        switch (ring_.pop(std::chrono::steady_clock::time_point::min(), report, seen)) {
        case ReportRing::Wait::Report: return ReadResult::Report;
        case ReportRing::Wait::Closed: return ReadResult::Closed;
        case ReportRing::Wait::TimedOut: break;
        case ReportRing::Wait::Failed:
            if (claimFailures(seen)) return ReadResult::Failed;
            continue; // told to another reader: wait on
        }
        if (std::chrono::steady_clock::now() >= deadline) return ReadResult::TimedOut;
        switch (readNodeDirectly(deadline, report)) {
        case ReadResult::Report: return ReadResult::Report;
        case ReadResult::Closed: return ReadResult::Closed;
        case ReadResult::Failed:
        case ReadResult::TimedOut: break; // the ring tells of a failure
        }
    }
}

CardSession::ReadResult CardSession::waitForReport(std::chrono::steady_clock::time_point deadline)
{
    // Only the ring: the reader thread keeps the node while nobody reads it
    // directly, so what comes reaches the ring.
    for (;;) {
        uint64_t seen = failuresTold_.load();
        switch (ring_.wait(deadline, seen)) {
        case ReportRing::Wait::Report: return ReadResult::Report;
        case ReportRing::Wait::TimedOut: return ReadResult::TimedOut;
        case ReportRing::Wait::Closed: return ReadResult::Closed;
        case ReportRing::Wait::Failed: break;
        }
        if (claimFailures(seen)) return ReadResult::Failed;
    }
}

int CardSession::readSliceDirectly(std::chrono::steady_clock::time_point deadline, InputReport& report)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return readOnce(*connection_, directBuffer_, static_cast<int>(std::clamp<int64_t>(left, 0, kDirectSliceMs)), report);
}

bool CardSession::claimFailures(uint64_t seen)
{
    uint64_t told = failuresTold_.load();
    while (told < seen && !failuresTold_.compare_exchange_weak(told, seen)) {
    }
    return told < seen;
}

CardSession::ReadResult CardSession::read(int timeoutMs, InputReport& report)
{
    return read(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0)), report);
}

size_t CardSession::takeAvailable(std::vector<InputReport>& out, size_t max)
{
    return ring_.popAvailable(out, max);
}

size_t CardSession::takeAvailableBefore(std::vector<InputReport>& out, size_t max, double tBefore, bool& later)
{
    return ring_.popAvailableBefore(out, max, tBefore, later);
}

size_t CardSession::dropWaiting()
{
    size_t dropped = ring_.clear();
    if (use_ == CardUse::Write) return dropped;
    // And what waits in the system's queue of the node, taken at once: the
    // reader thread may lag behind the card when the machine is busy. Bounded,
    // for a card that sends faster than it can be taken.
    for (int taken = 0; taken < 1000; ++taken) {
        InputReport report;
        const ReadResult result = readNodeDirectly(std::chrono::steady_clock::now(), report);
        if (result == ReadResult::Report) {
            ++dropped;
            continue;
        }
        // The reader thread's last report, put in the ring on its way out.
        const size_t more = ring_.clear();
        dropped += more;
        if (result != ReadResult::TimedOut || more == 0) break;
    }
    return dropped;
}

uint64_t CardSession::overruns() const
{
    return ring_.dropped();
}

uint64_t CardSession::queueFulls() const
{
    return queueFulls_.load(std::memory_order_relaxed);
}

size_t CardSession::waiting() const
{
    return ring_.size();
}

bool CardSession::stillListed()
{
    return StillListed(source_->bus(), card_.info.nodeId);
}

CardSession::WriteResult CardSession::write(const std::vector<uint8_t>& report)
{
    std::lock_guard lock(mutex_);
    if (!connection_) return WriteResult::Closed;
    if (use_ == CardUse::Read) return WriteResult::ReadOnly;
    if (report.empty()) return WriteResult::NoOutputReport;
    switch (connection_->write(report.data(), report.size())) {
    case ::WriteResult::Written: return WriteResult::Written;
    case ::WriteResult::NotTaken: return WriteResult::NotTaken;
    case ::WriteResult::Failed: break;
    }
    return WriteResult::Failed;
}

CardSession::WriteResult CardSession::send(const CardOutputs& outputs)
{
    return write(OutputReportFor(outputs, card_.info.outputReportByteLength));
}

CardSession::WriteResult CardSession::reset()
{
    return write(ResetReportFor(card_.info.outputReportByteLength));
}

void CardSession::close()
{
    if (forked()) {
        // The reader thread is the parent's: its handle is let go of without
        // a join, which would wait for a thread this process does not have.
        if (reader_.joinable()) new std::thread(std::move(reader_));
        stopping_ = true;
        connection_.reset();
        return;
    }
    std::lock_guard closing(closeMutex_);
    {
        std::lock_guard node(nodeMutex_);
        stopping_ = true;
    }
    ring_.close();
    nodeChanged_.notify_all();
    readerWake_.notify_all();
    if (reader_.joinable()) reader_.join();
    {
        // A read that reads the node itself ends within kDirectSliceMs.
        std::unique_lock node(nodeMutex_);
        nodeChanged_.wait(node, [this] { return !readOnNode_; });
    }
    std::lock_guard lock(mutex_);
    connection_.reset();
}

bool CardSession::closed() const
{
    std::lock_guard lock(mutex_);
    return !connection_;
}

CardWatch::CardWatch(std::vector<HidDeviceInfo> listing) : known_(CardsAmong(std::move(listing)))
{
}

CardWatch::CardWatch(CardSource& source) : watch_(source.watch()), known_(CardsAmong(watch_->listDevices()))
{
}

std::vector<CardEvent> CardWatch::changes(std::vector<HidDeviceInfo> listing)
{
    auto now = CardsAmong(std::move(listing));
    const auto has = [](const std::vector<ListedCard>& list, const std::string& nodeId) {
        return std::any_of(list.begin(), list.end(), [&](const ListedCard& c) { return c.info.nodeId == nodeId; });
    };
    std::vector<CardEvent> events;
    for (const auto& card : known_)
        if (!has(now, card.info.nodeId)) events.push_back(CardEvent{false, card});
    for (const auto& card : now)
        if (!has(known_, card.info.nodeId)) events.push_back(CardEvent{true, card});
    known_ = std::move(now);
    return events;
}

std::optional<CardEvent> CardWatch::next(int timeoutMs)
{
    if (pending_.empty() && watch_ && watch_->wait(timeoutMs))
        for (auto& event : changes(watch_->listDevices())) pending_.push_back(std::move(event));
    if (pending_.empty()) return std::nullopt;
    auto event = std::move(pending_.front());
    pending_.pop_front();
    return event;
}
