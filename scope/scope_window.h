#pragma once

#include <QImage>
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
#include "scope/time_view.h"
#include "scope/trigger.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The scope's window: the card list, the span, pause, recording and saving
// above the chart; the legend beside it, one line per channel with its
// colour, a box to show or hide it, its latest value, its values at the two
// cursors and their difference, and its minimum, maximum and mean over the
// span shown; the span's and the cursors' times, the mouse's readout and the
// status line below.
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

    // Records the shown card's reports to path from now on: every report,
    // or, when a trigger is armed as it starts, each triggered span once it
    // is complete (a single trigger's recording ends with its span). False,
    // with the reason in the status line, when the file cannot be created.
    bool startRecording(const QString& path);
    void stopRecording();
    bool recording() const { return recorder_.recording(); }
    // The chart as a PNG, with a caption (the card, the times of the first
    // and last report shown) and the legend of the shown channels; the same
    // in the PNG's text fields Card, First report, Last report, Channels.
    // False, with the reason in the status line, on failure.
    bool saveChartPng(const QString& path);
    QImage chartPicture();

    // Paused: the view stands where it is (also after a scroll or a zoom into
    // the past); unpaused, it is live again.
    void setPaused(bool paused);
    bool paused() const { return !view_.live(); }
    const TimeView& view() const { return view_; }
    // The card shown, even while it is unplugged; none before the first card.
    std::optional<uint16_t> shownCard() const { return shownCard_; }
    bool shownCardPresent() const { return present_; }

    // Arms the trigger with settings (and shows them in its controls), or
    // turns it off. A capture that completes holds the view at its span,
    // with the event at its place; Auto lets the view run live again once a
    // span has passed without another.
    void armTrigger(std::optional<TriggerSettings> settings);
    const Trigger& trigger() const { return trigger_; }
    QComboBox* triggerInputBox() const { return triggerInputBox_; }
    QPushButton* armButton() const { return armButton_; }
    QLineEdit* triggerState() const { return triggerState_; }

    // Cursor 0 (A) or 1 (B) at a clock time, or taken away. The legend
    // shows each shown channel's value at each, and B's less A's.
    void placeCursor(int cursor, std::optional<int64_t> timeUs);
    std::optional<int64_t> cursor(int cursor) const { return cursors_[static_cast<size_t>(cursor == 0 ? 0 : 1)]; }

    // For tests and the benchmark.
    StripChart* chart() const { return chart_; }
    QComboBox* cardBox() const { return cardBox_; }
    QComboBox* spanBox() const { return spanBox_; }
    QPushButton* pauseButton() const { return pauseButton_; }
    QCheckBox* channelBox(int channel) const { return channelBoxes_[static_cast<size_t>(channel)]; }
    QLabel* valueLabel(int channel) const { return valueLabels_[static_cast<size_t>(channel)]; }
    // The legend's columns after each channel's box.
    enum LegendColumn { LegendNow, LegendAtA, LegendAtB, LegendDifference, LegendMin, LegendMax, LegendMean };
    static constexpr int kLegendColumns = 7;
    QLabel* legendCell(LegendColumn column, int channel) const
    {
        return legendCells_[static_cast<size_t>(column)][static_cast<size_t>(channel)];
    }
    // The span shown, the cursors' times and the time between them.
    QLineEdit* measureLine() const { return measureLine_; }
    QLabel* readout() const { return readout_; }
    QLabel* status() const { return status_; }
    const SampleRing& samples() const { return ring_; }
    uint64_t framesDrawn() const { return frames_; }
    // Frame ticks, drawn or not: each looks at the clock (a trigger's capture
    // that time completed, Auto's return to live).
    uint64_t frameTicks() const { return ticks_; }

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
    // The view's edges: now for a live view (the time the card went, while
    // it is away), and the oldest report kept.
    int64_t viewNowUs() const;
    int64_t oldestUs() const;
    // Hands the view to the chart, the span box, the pause button and the banner.
    void applyView();
    // The legend's cursor and statistics columns, and the line above the readout.
    void showMeasurements();
    QWidget* buildTriggerRow();
    // The trigger's settings as its controls give them; none when off.
    std::optional<TriggerSettings> triggerControls() const;
    void onCaptureCompleted();
    void showTriggerState();
    // The user moved the view: it no longer stands at a capture.
    void viewMovedByHand() { heldByTrigger_ = false; }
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
    int64_t wallAtClockZeroUs_ = 0; // the wall clock, in microseconds since 1970, when clock_ read 0
    SampleRing ring_;
    CsvRecorder recorder_;
    std::unique_ptr<CardFeed> feed_;

    std::optional<uint16_t> shownCard_;
    bool present_ = false;
    bool nextAfterBreak_ = true;
    TimeView view_{10000000};
    Trigger trigger_;
    bool heldByTrigger_ = false;   // the view stands at the trigger's last capture
    bool recordTriggered_ = false; // the recording takes the triggered spans only
    bool dirty_ = true;
    std::optional<InputSample> latest_;
    std::optional<int64_t> goneAtUs_; // when the shown card was unplugged
    std::optional<int64_t> stoppedAtUs_; // since when the shown card sends nothing (away, or never came)
    QString cardNote_, actionNote_;
    bool cardNoteProblem_ = false, actionNoteProblem_ = false;
    uint64_t frames_ = 0;
    uint64_t ticks_ = 0;

    StripChart* chart_ = nullptr;
    QComboBox* cardBox_ = nullptr;
    QComboBox* spanBox_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* recordButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    std::array<QCheckBox*, kChannels> channelBoxes_{};
    std::array<QLabel*, kChannels> valueLabels_{};
    std::array<std::array<QLabel*, kChannels>, kLegendColumns> legendCells_{};
    std::array<std::optional<int64_t>, 2> cursors_;
    QLineEdit* measureLine_ = nullptr;
    QComboBox* triggerInputBox_ = nullptr;
    QComboBox* triggerEdgeBox_ = nullptr;
    QSpinBox* triggerLevelBox_ = nullptr;
    QSpinBox* preTriggerBox_ = nullptr;
    QComboBox* triggerModeBox_ = nullptr;
    QPushButton* armButton_ = nullptr;
    QLineEdit* triggerState_ = nullptr;
    QLabel* readout_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer frameTimer_;
};

// A channel's name as the legend and the readout show it: An-1..An-8, IN1..IN10.
QString ChannelName(int channel);
