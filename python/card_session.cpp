/*
 * Turns a HID bus into cards that can be opened, read, written and watched. CardSession::open
 * picks a card from the source's listing and keeps source and connection together; CardWatch
 * compares successive listings to make its events. On an open card readMutex_ is held for a whole
 * read, mutex_ for a whole write but just for a moment within a read, so a write need not wait for
 * a read to time out. Where both are needed, readMutex_ is taken first.
 */
#include "python/card_session.h"

#include <algorithm>
#include <chrono>

#include "card/inputs.h"
#include "card/output_image.h"
#include "cardlink/c_ser.h"
#include "hid/system_hid_bus.h"
#include "support/loop_main_thread.h"

namespace {

class SystemWatch : public CardSource::Watch {
public:
    SystemWatch()
    {
        bus_.watchDeviceChanges(loop_, [this] { changed_ = true; });
    }
    bool wait(int timeoutMs) override
    {
        loop_.runOnce(timeoutMs);
        // Reads and clears the flag: several notices since the last call count as one true.
        return std::exchange(changed_, false);
    }
    std::vector<HidDeviceInfo> listDevices() override { return bus_.listDevices(); }

private:
    SystemHidBus bus_;
    LoopMainThread loop_;
    bool changed_ = false;
};

class SystemSource : public CardSource {
public:
    HidBus& bus() override { return bus_; }
    std::unique_ptr<Watch> watch() override { return std::make_unique<SystemWatch>(); }

private:
    SystemHidBus bus_;
};

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::shared_ptr<CardSource> SystemCardSource()
{
    return std::make_shared<SystemSource>();
}

std::vector<uint8_t> OutputReportFor(const CardOutputs& outputs, size_t outputLength)
{
    // As quendrixctl send: every output not given keeps its reset value.
    card::OutputImage image = card::resetImage();
    // Channels count from 1, the array from 0: channel 1 takes ser[0], channel 4 takes ser[3].
    for (int channel = 1; channel <= card::kSerChannels; ++channel) image.setSer(channel, outputs.ser[channel - 1]);
    for (int motor = 1; motor <= card::kMotors; ++motor) image.setMotor(motor, outputs.motor[motor - 1]);
    image.setDigitalOutputs(outputs.dout);
    return card::outputReport(image, outputLength);
}

std::vector<uint8_t> ResetReportFor(size_t outputLength)
{
    return card::outputReport(card::resetImage(), outputLength);
}

CardInputs DecodeInputReport(const uint8_t* report, size_t size, double t)
{
    // Byte 0 is the report ID, so 65 bytes leave 64 to decode. With a size of 0 the unsigned size
    // - 1 would wrap; read calls this only with n > 0.
    const auto decoded = card::decodeInputReport(std::span(report + 1, size - 1));
    CardInputs inputs;
    for (size_t i = 0; i < inputs.analog.size(); ++i) inputs.analog[i] = decoded.analog[i];
    inputs.word = decoded.digital;
    inputs.t = t;
    return inputs;
}

CardSession::CardSession(std::shared_ptr<CardSource> source, ListedCard card, std::unique_ptr<HidConnection> connection)
    : source_(std::move(source)), card_(std::move(card)), connection_(std::move(connection))
{
}

std::unique_ptr<CardSession> CardSession::open(std::shared_ptr<CardSource> source, uint16_t number,
                                               OpenResult& result, ListedCard& found)
{
    HidBus& bus = source->bus();
    const auto card = FirstCardNumbered(CardsAmong(bus.listDevices()), number);
    if (!card) {
        result = OpenResult::NoSuchCard;
        return nullptr;
    }
    // Set before the attempt to open, so that the caller can name the path when access is refused.
    found = *card;
    auto connection = bus.open(found.info);
    if (!connection) {
        // A null connection does not say why, so a fresh listing decides: a card still there
        // refused access, a missing one was unplugged.
        result = StillListed(bus, found.info.nodeId) ? OpenResult::NoAccess : OpenResult::Gone;
        return nullptr;
    }
    result = OpenResult::Opened;
    return std::unique_ptr<CardSession>(new CardSession(std::move(source), found, std::move(connection)));
}

CardSession::ReadResult CardSession::read(int timeoutMs, CardInputs& inputs)
{
    // Checked before queueing for readMutex_, so that a caller reading in a loop cannot keep close
    // waiting turn after turn.
    if (closing_) return ReadResult::Closed;
    std::lock_guard turn(readMutex_);
    // The connection is not taken away while this read runs: close waits for
    // readMutex_.
    HidConnection* connection = nullptr;
    {
        std::lock_guard lock(mutex_);
        connection = connection_.get();
    }
    if (!connection) return ReadResult::Closed;

    // As quendrixctl read: the device's input report length, report ID
    // first; the 65-byte buffer when the length is unknown.
    const size_t inputLength = card_.info.inputReportByteLength;
    // A length of 33 reads 33 bytes into a 65-byte buffer, a length of 100 gets a buffer of 100,
    // and 0 reads up to kReportBufferSize.
    std::vector<uint8_t> buffer(std::max<size_t>(inputLength, kReportBufferSize), 0);
    const size_t readLength = inputLength ? inputLength : buffer.size();
    const int n = connection->read(buffer.data(), readLength, timeoutMs);
    if (n > 0) {
        inputs = DecodeInputReport(buffer.data(), static_cast<size_t>(n), steadySeconds());
        return ReadResult::Report;
    }
    return n == 0 ? ReadResult::TimedOut : ReadResult::Failed;
}

bool CardSession::stillListed()
{
    return StillListed(source_->bus(), card_.info.nodeId);
}

CardSession::WriteResult CardSession::write(const std::vector<uint8_t>& report)
{
    std::lock_guard lock(mutex_);
    // Tested before the empty report, so a closed card gives Closed even when it has no output
    // report.
    if (!connection_) return WriteResult::Closed;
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
    closing_ = true;
    // The flag is already set, so new reads turn back while this waits for the running one; the
    // next lock then waits for a write in progress.
    std::lock_guard turn(readMutex_);
    std::lock_guard lock(mutex_);
    connection_.reset();
}

bool CardSession::closed() const
{
    std::lock_guard lock(mutex_);
    return !connection_;
}

CardWatch::CardWatch(CardSource& source) : watch_(source.watch()), known_(CardsAmong(watch_->listDevices()))
{
}

std::optional<CardEvent> CardWatch::next(int timeoutMs)
{
    // Events left from an earlier comparison go out first, without a wait.
    if (pending_.empty() && watch_->wait(timeoutMs)) {
        auto now = CardsAmong(watch_->listDevices());
        const auto has = [](const std::vector<ListedCard>& list, const std::string& nodeId) {
            return std::any_of(list.begin(), list.end(), [&](const ListedCard& c) { return c.info.nodeId == nodeId; });
        };
        // Removals are queued before additions: from {a, b} to {b, c} gives a removed, then c
        // added on the next call. A card that left and came back under the same nodeId between two
        // listings gives no event.
        for (const auto& card : known_)
            if (!has(now, card.info.nodeId)) pending_.push_back(CardEvent{false, card});
        for (const auto& card : now)
            if (!has(known_, card.info.nodeId)) pending_.push_back(CardEvent{true, card});
        known_ = std::move(now);
    }
    if (pending_.empty()) return std::nullopt;
    auto event = std::move(pending_.front());
    pending_.pop_front();
    return event;
}
