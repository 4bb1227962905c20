#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card/output_image.h"
#include "hid/hid_bus.h"
#include "session/card_listing.h"
#include "session/input_report.h"
#include "session/report_ring.h"

// The card session: how quendrixctl, the Python module and the scope open,
// read, write and watch cards. The panel keeps its own card link and never
// comes here.
//
// An open card has a reader thread of its own that takes every input report
// off the node as it comes, decodes it (card/inputs.h), stamps it and keeps
// it in the session's ring, so that a program that is busy elsewhere for a
// while (a sleep, a slow instrument, a garbage collection) still gets every
// report, in order. While a program waits in read() for report after report
// (it keeps up), it reads the node itself, on its own thread, and the reader
// thread stands aside: a report then costs the program what it cost before
// the session, not a wake-up of two threads. The reader thread takes the
// node back once no read has used it for kHandBackMs, which is well inside
// the 63 reports the kernel keeps at 1,000 a second. The kernel keeps only
// 63 reports per open node, and drops what comes while they wait without
// telling anyone; the reads tell when that may have happened (queueFulls(),
// and queueFullBefore on the report after). The ring keeps ten minutes at
// 1,000 reports a second. When even the ring is full, the reports that find
// no room are counted (overruns(), and lostBefore on the next report that
// gets in): loss is never silent.
//
// Each report costs the reader thread one wake-up, its read of the node
// (HidConnection::readWatchingQueue: a poll and a read, and a read that
// finds the queue empty), a reading of each clock and one turn of a lock;
// reports are never gathered by waiting, so each is stamped when it is
// read.
//
// Writes build the output report with the card's format (card/output_image.h),
// so a card gets from here exactly the bytes that the panel's reset and
// quendrixctl send give it.


// Where the cards come from: the system's HID bus, or a simulated one in tests.
// Its bus is used on one thread at a time (listing and opening); the
// connections it opens are then read on the session's reader thread.
class CardSource {
public:
    virtual ~CardSource() = default;

    // The bus that lists and opens cards. Lives as long as the source.
    virtual HidBus& bus() = 0;

    // A new watch of the set of devices. wait(ms) waits at most ms for a
    // notice and returns true when the set may have changed since the last
    // call; listDevices() lists the watch's bus (which may be a bus of its
    // own, so that watches do not share a monitor). Used on one thread.
    class Watch {
    public:
        virtual ~Watch() = default;
        virtual bool wait(int timeoutMs) = 0;
        virtual std::vector<HidDeviceInfo> listDevices() = 0;
    };
    // Called before the watch's first listing, so that a card plugged in
    // between is not missed.
    virtual std::unique_ptr<Watch> watch() = 0;
};

// A source on a bus that the caller owns and keeps alive longer than the
// source. Its watch runs a loop of its own over the bus's one
// watchDeviceChanges (HidBus allows it once): at most one watch per source.
std::shared_ptr<CardSource> CardSourceOn(HidBus& bus);

// The outputs of one send, checked by the caller: Ser 0..1023, motors and
// digital outputs 0..255.
struct CardOutputs {
    std::array<uint16_t, 4> ser{};
    std::array<uint8_t, 4> motor{};
    uint8_t dout = 0;
};

// The output image that carries these outputs (bytes 10 to 15 zero), and the
// outputs that an image carries: OutputsIn(OutputImageFor(o)) is o. Through
// the image a change by channel (profile::setRaw) reaches CardOutputs.
card::OutputImage OutputImageFor(const CardOutputs& outputs);
CardOutputs OutputsIn(const card::OutputImage& image);

// The bytes of the output report that carries these outputs, exactly
// outputLength bytes long (empty for 0); every output not given keeps its
// reset value.
std::vector<uint8_t> OutputReportFor(const CardOutputs& outputs, size_t outputLength);
// The reset report the panel sends to every card it finds.
std::vector<uint8_t> ResetReportFor(size_t outputLength);

// What an open card is used for.
enum class CardUse {
    Read,      // opened for reading only; the reader thread runs; writes are refused
    ReadWrite, // opened for reading and writing; the reader thread runs
    Write,     // opened for reading and writing; no reader thread (one send)
};

enum class OpenResult { Opened, NoSuchCard, NoAccess, Gone };

// One open card. Every member may be called from any thread; read may be
// called by several threads at once (each report goes to one of them, and
// each keeps its own time-out), and close from any thread while others read.
class CardSession {
public:
    // Ten minutes at 1,000 reports a second.
    static constexpr size_t kRingCapacity = 600000;
    // How long the reader thread's reads of the node last before it looks
    // whether the session closes or a read wants the node.
    static constexpr int kReaderSliceMs = 10;
    // How long a read's own read of the node lasts at most before it looks
    // whether the session closes: with kReaderSliceMs, the most that close()
    // waits.
    static constexpr int kDirectSliceMs = 50;
    // The reader thread takes the node back this long after the last read
    // that used it.
    static constexpr int kHandBackMs = 10;

    // Opens the first listed card with this number (two may share one: the
    // first listed is the one, as the panel picks it) and, for Read and
    // ReadWrite, starts its reader thread before it returns. Null when it
    // fails; result tells why, and found is the card that could not be
    // opened (NoAccess, Gone). Uses the source's bus on the calling thread.
    //
    // reportsWaiting, when given, is called on the reader thread each time a
    // report comes into an empty ring: a program with an event loop posts
    // itself a task there that takes what waits (takeAvailable, all of it,
    // or the next call may not come). It must not call into the session.
    static std::unique_ptr<CardSession> open(std::shared_ptr<CardSource> source, uint16_t number, CardUse use,
                                             OpenResult& result, ListedCard& found,
                                             size_t ringCapacity = kRingCapacity,
                                             std::function<void()> reportsWaiting = {});
    // The same for a card the caller has listed already (the scope follows
    // every card): opens exactly that device.
    static std::unique_ptr<CardSession> openListed(std::shared_ptr<CardSource> source, const ListedCard& card,
                                                   CardUse use, OpenResult& result,
                                                   size_t ringCapacity = kRingCapacity,
                                                   std::function<void()> reportsWaiting = {});

    ~CardSession(); // close()

    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;

    enum class ReadResult { Report, TimedOut, Failed, Closed };
    // Waits until deadline for the oldest report not yet taken. Report: in
    // report. Failed: every report read before it was taken, and a read of
    // the node failed since this session last said so: the card went away,
    // or the node failed once; the caller tells the two apart with
    // stillListed() and may read on. Closed: close() was called (also for a
    // read that waited meanwhile, which returns at once), or the session was
    // opened for CardUse::Write. Never waits for another reader: each caller
    // keeps its own deadline.
    ReadResult read(std::chrono::steady_clock::time_point deadline, InputReport& report);
    ReadResult read(int timeoutMs, InputReport& report);
    // Waits as read does, but takes nothing: Report when a report waits (for
    // takeAvailable). A program that takes reports in blocks sleeps a while,
    // then waits here, so that it wakes once per block, not once per report.
    ReadResult waitForReport(std::chrono::steady_clock::time_point deadline);
    // Moves up to max reports that are waiting onto the end of out, without
    // waiting. Returns how many.
    size_t takeAvailable(std::vector<InputReport>& out, size_t max);
    // The same for the reports stamped before tBefore (InputReport::t) only;
    // later tells whether it stopped at one stamped at or after it (a span of
    // time is then complete: stamps never go back).
    size_t takeAvailableBefore(std::vector<InputReport>& out, size_t max, double tBefore, bool& later);
    // Drops the reports waiting, in the ring and in the system's queue of
    // the node, so that the next read gives one that reaches the node after
    // this call began (or one read off it in the same instant). Returns how
    // many were dropped; they do not count as overruns. May wait for the
    // reader thread's current read of the node (at most kReaderSliceMs).
    size_t dropWaiting();
    // Reports dropped because the ring was full, since the card was opened.
    uint64_t overruns() const;
    // Reports read since the card was opened that came just after the
    // system's own queue of the node was full (InputReport::queueFullBefore):
    // before each, the system may have dropped reports, how many it does not
    // tell. 0 while the reader thread (or the program's reads) keep up.
    uint64_t queueFulls() const;
    // Reports waiting in the ring.
    size_t waiting() const;

    enum class WriteResult { Written, NoOutputReport, NotTaken, Failed, Closed, ReadOnly };
    // Writes one report; blocks until the backend has written it or given up
    // (about 1 s, HidConnection::write). NotTaken: the card did not take the
    // report in that time, or an earlier one is still held by the system;
    // nothing is queued. Writes from several threads take turns.
    WriteResult send(const CardOutputs& outputs);
    WriteResult reset();

    // Lets go of the card: stops the reader thread (within kReaderSliceMs),
    // wakes every read, waits for a write in progress, closes the node.
    // Reports still in the ring are dropped. Idempotent.
    //
    // In a child forked after open() (POSIX), which has no reader thread:
    // read() reads the node itself, from then on; close() closes the node and
    // waits for nothing.
    void close();
    bool closed() const;

    const ListedCard& card() const { return card_; }
    // Whether the source's bus still lists the card (false once it was
    // unplugged). Uses the bus: on the thread that may use it.
    bool stillListed();

private:
    CardSession(std::shared_ptr<CardSource> source, ListedCard card, std::unique_ptr<HidConnection> connection,
                CardUse use, size_t ringCapacity, std::function<void()> reportsWaiting);
    void readNode(); // the reader thread
    // One read of the node into report (stamped, decoded): >0 with a report,
    // 0 when the time ran out, <0 on an error.
    int readOnce(HidConnection& connection, std::vector<uint8_t>& buffer, int timeoutMs, InputReport& report);
    // A read's turn at the node: Report, TimedOut (also when another read
    // holds the node, or reports reached the ring meanwhile: look again),
    // Failed or Closed.
    ReadResult readNodeDirectly(std::chrono::steady_clock::time_point deadline, InputReport& report);
    // readOnce on the calling thread into directBuffer_, for at most
    // kDirectSliceMs and not past deadline. The caller holds the node.
    int readSliceDirectly(std::chrono::steady_clock::time_point deadline, InputReport& report);
    // Whether this caller tells of the failures the ring has counted up to
    // seen: each is told once, to whichever reader meets it first.
    bool claimFailures(uint64_t seen);
    WriteResult write(const std::vector<uint8_t>& report);

    std::shared_ptr<CardSource> source_;
    const ListedCard card_;
    const CardUse use_;
    ReportRing ring_;
    const std::function<void()> reportsWaiting_;
    std::atomic<uint64_t> failuresTold_{0};
    std::atomic<uint64_t> queueFulls_{0};
    mutable std::mutex mutex_; // guards connection_ against close during a write
    std::shared_ptr<HidConnection> connection_;
    std::atomic<bool> stopping_{false};
    // Who reads the node: the reader thread, or one read() that waits.
    std::mutex nodeMutex_;
    std::condition_variable nodeChanged_; // reads wait here for the node
    // The reader thread waits here while it stands aside, woken by close()
    // alone: a read that lets the node go must not wake it per report.
    std::condition_variable readerWake_;
    bool readerOnNode_ = false;
    bool readOnNode_ = false;
    std::chrono::steady_clock::time_point lastDirectRead_{};
    bool directReadLately_ = false; // a read used the node since the reader thread last took it back
    // The stamp of the last report read; used by the holder of the node.
    std::chrono::steady_clock::time_point lastReadAt_{};
    std::vector<uint8_t> directBuffer_; // used by the read that holds the node (or a forked child's)
    std::thread reader_;
    bool forked() const; // this process is a child forked after open()
    long openedBy_ = 0;  // the process that opened the card
    std::mutex closeMutex_;
};

// Plug and unplug events, in the order seen.
struct CardEvent {
    bool added = false;
    ListedCard card;
};

// The one watch of the cards that come and go: a listing compared with the
// one before. A program with its own event loop (the scope) gives it each new
// listing (changes); one without (quendrixctl, Python) waits on a source's
// watch (next). Used on one thread.
class CardWatch {
public:
    // Starts from this listing: only later changes are events.
    explicit CardWatch(std::vector<HidDeviceInfo> listing);
    // Watches the source from now on: the watch begins before the first
    // listing, so that no card plugged in between is missed.
    explicit CardWatch(CardSource& source);

    // The events from the last listing to this one: the cards gone (in the
    // order they were listed), then the cards new (in listing order).
    std::vector<CardEvent> changes(std::vector<HidDeviceInfo> listing);

    // With a source: waits at most timeoutMs for the next event. Nothing when
    // none came.
    std::optional<CardEvent> next(int timeoutMs);

    // The cards as last listed.
    const std::vector<ListedCard>& cards() const { return known_; }

private:
    std::unique_ptr<CardSource::Watch> watch_;
    std::vector<ListedCard> known_;
    std::deque<CardEvent> pending_;
};
