#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "scope/card_feed.h"
#include "scope/csv_recorder.h"
#include "scope/sample_ring.h"
#include "scope/scope_options.h"
#include "scope/strip_chart.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The scope's window: the card list, the span, pause, recording and saving
// above the chart; the legend beside it, one line per channel with its
// colour, a box to show or hide it and its latest value; the cursor readout
// and the status line below.
//
// It shows one card, chosen by number: the one given, else the first found.
// When that card is unplugged the chart stops and says so, and goes on when a
// card with the number comes back. It writes nothing to any card.
class ScopeWindow : public QWidget, public CardFeedListener {
    Q_OBJECT
public:
    // Enough for ten minutes at 1,000 reports a second, and some over.
    static constexpr size_t kRingCapacity = 640000;
    // At most this many redraws a second (fewer when a redraw takes long).
    static constexpr int kFramesPerSecond = 30;

    // clock: microseconds, never going back; steady time when empty, and
    // then each report is charted at the moment its card session read it.
    // With a clock given, a report is charted at the clock's time when the
    // window takes it (tests and the benchmark hand reports over themselves).
    ScopeWindow(HidBus& bus, MainThread& mainThread, const ScopeOptions& options,
                std::function<int64_t()> clock = {});
    ~ScopeWindow() override;

    // Starts the card feed: the first scan runs now.
    void start();
    // Stops the read threads without taking another report, ends a recording.
    void shutdown();

    // Records the shown card's reports to path from now on. False, with the
    // reason in the status line, when the file cannot be created.
    bool startRecording(const QString& path);
    void stopRecording();
    bool recording() const { return recorder_.recording(); }
    // The chart as a PNG. False, with the reason in the status line, on failure.
    bool saveChartPng(const QString& path);

    void setPaused(bool paused);
    bool paused() const { return paused_; }
    // The card shown, even while it is unplugged; none before the first card.
    std::optional<uint16_t> shownCard() const { return shownCard_; }
    bool shownCardPresent() const { return present_; }

    // For tests and the benchmark.
    StripChart* chart() const { return chart_; }
    QComboBox* cardBox() const { return cardBox_; }
    QComboBox* spanBox() const { return spanBox_; }
    QPushButton* pauseButton() const { return pauseButton_; }
    QCheckBox* channelBox(int channel) const { return channelBoxes_[static_cast<size_t>(channel)]; }
    QLabel* valueLabel(int channel) const { return valueLabels_[static_cast<size_t>(channel)]; }
    QLabel* readout() const { return readout_; }
    QLabel* status() const { return status_; }
    const SampleRing& samples() const { return ring_; }
    uint64_t framesDrawn() const { return frames_; }

    // What the card feed tells it, on the main thread.
    void CardsChanged() override;
    void Report(uint16_t card, const InputReport& report) override;
    // Reports of the shown card lost since it was shown (its session's ring
    // overflowed): the chart breaks where they went missing.
    uint64_t lostReports() const { return lost_; }
    void CardUnplugged(uint16_t card) override;

signals:
    // A recording stopped because a write failed; why is the status line's
    // text (the file, the cause, the rows kept). The program says it on
    // stderr too.
    void recordingLost(const QString& why);

protected:
    void closeEvent(QCloseEvent* event) override;

private:

    void buildControls(const ScopeOptions& options);
    void fillCardBox();
    void showCard(uint16_t number);
    void onFrame();
    void onCursor(qint64 timeUs);
    void chooseRecordFile();
    void choosePngFile();
    void recordingFailed();
    // The status line: what the shown card does, then what the last action
    // (recording, saving) gave.
    void setCardNote(const QString& text, bool problem = false);
    void setActionNote(const QString& text, bool problem = false);
    void showStatus();
    void updateBanner();

    std::function<int64_t()> clock_;
    std::optional<double> clockOrigin_; // steady seconds at clock 0, for the default clock
    uint64_t lost_ = 0;
    SampleRing ring_;
    CsvRecorder recorder_;
    std::unique_ptr<CardFeed> feed_;

    std::optional<uint16_t> shownCard_;
    bool present_ = false;
    bool nextAfterBreak_ = true;
    bool paused_ = false;
    bool dirty_ = true;
    std::optional<InputSample> latest_;
    std::optional<int64_t> goneAtUs_; // when the shown card was unplugged
    QString cardNote_, actionNote_;
    bool cardNoteProblem_ = false, actionNoteProblem_ = false;
    uint64_t frames_ = 0;

    StripChart* chart_ = nullptr;
    QComboBox* cardBox_ = nullptr;
    QComboBox* spanBox_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* recordButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    std::array<QCheckBox*, kChannels> channelBoxes_{};
    std::array<QLabel*, kChannels> valueLabels_{};
    QLabel* readout_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer frameTimer_;
};

// A channel's name as the legend and the readout show it: An-1..An-8, IN1..IN10.
QString ChannelName(int channel);
