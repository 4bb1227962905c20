#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "scope/card_feed.h"
#include "scope/channel_texts.h"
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
// With a bench profile (useProfile) the legend, the readouts, the value axis,
// the saved picture and the CSV files speak in the profile's names and
// units; without one, in the channels' own names and raw counts.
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

    // Names, units and states from now on: the legend's labels and values,
    // the trigger's list, the lanes, the value axis (and its choice, the
    // Axis box, shown once the profile describes an analog input), the
    // mouse's readout and the saved picture follow at once; a recording
    // started, and every CSV saved, from now on has the named columns (a
    // recording running keeps the columns it began with). A profile made
    // for another card than the one shown is used all the same, and the
    // status line says so.
    void useProfile(profile::Profile profile);
    const ChannelTexts& texts() const { return texts_; }
    // The Axis box: "auto", "raw counts", then each analog input the
    // profile describes. Auto puts the axis in the unit of the analog
    // inputs shown when they all read on one scale in one unit, else in raw
    // counts.
    QComboBox* axisBox() const { return axisBox_; }
    // The analog input whose values the axis gives; -1 for raw counts.
    int axisChannel() const;
    // Stops the read threads without taking another report, ends a recording.
    void shutdown();

    // Records the shown card's reports to path from now on: every report,
    // or, when a trigger is armed as it starts, each triggered span once it
    // is complete (a single trigger's recording ends with its span). The
    // card's unplugging writes the unplug marker and the recording goes on:
    // its return writes the return marker (at the return, or at its first
    // report if that was stamped earlier), and its reports follow. It ends
    // with stopRecording, another card shown, shutdown, or a failed write.
    // False, with the reason in the status line, when the file cannot be
    // created.
    bool startRecording(const QString& path);
    void stopRecording();
    bool recording() const { return recorder_.recording(); }
    // The chart as a PNG, with a caption (the card, the times of the first
    // and last report shown) and the legend of the shown channels; the same
    // in the PNG's text fields Card, First report, Last report, Channels.
    // False, with the reason in the status line, on failure.
    bool saveChartPng(const QString& path);
    // Saves the reports kept from fromUs to toUs (both included, clock
    // times) after the fact, with the unplug and return markers among them,
    // as a CSV file in the recordings' format, t on the scope's clock (the
    // times the chart shows); a path ending in .sr (where the build has
    // libzip) as a sigrok session file instead (recordings/inputs_sr.h: at
    // 1 kHz, each report held until the next, the markers left out). False, with the reason in the status line,
    // when the file cannot be written (a failed write leaves the whole rows
    // before it); the status line says how many rows went where.
    bool saveReports(const QString& path, int64_t fromUs, int64_t toUs);
    // The span the chart shows now, its first and last clock time.
    std::pair<int64_t, int64_t> shownSpanUs() const;
    QImage chartPicture();

    // Shows a recording instead of a card (ReadOpenedRecording: the CSV of
    // the scope or quendrixctl, or quendrixctl's JSON lines): closes the
    // cards for good (ending a recording), fills the ring with the file's
    // reports (the last kRingCapacity of them) and the marks with its unplug
    // and return markers, its card the first row's. Every tool then works on
    // it as on a card that went: zoom, scroll, cursors, statistics, saving;
    // a trigger armed searches the file (single: the first event, normal and
    // auto: the last). False, with the reason in the status line, when the
    // file cannot be read; what is shown then stays.
    bool openRecording(const QString& path);
    // The file shown; empty while showing cards.
    const QString& openedPath() const { return openedPath_; }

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
    // Save data…: a menu of the span shown, the last 10 s, 1 min, 10 min,
    // and everything kept, each asking for a file.
    QPushButton* saveDataButton() const { return saveDataButton_; }
    QPushButton* openButton() const { return openButton_; }
    QPushButton* recordButton() const { return recordButton_; }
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
    // Reports of the shown card since it was shown (or of the file opened)
    // read just after the system's queue of the node was full
    // (InputReport::queueFullBefore): reports may have been lost before
    // each, so the chart breaks there too.
    uint64_t queueFullReports() const { return queueFulls_; }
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
    // Asks for a file and saves the reports of the span shown (lastUs none)
    // or of the last lastUs (INT64_MAX: everything kept).
    void chooseDataFile(std::optional<int64_t> lastUs);
    void chooseOpenFile();
    // Runs the armed trigger over the file's reports, from the first.
    void searchFile();
    void recordingFailed();
    // The shown card was unplugged or came back: kept for the spans it falls
    // in, and written to a recording of every report at once. False when a
    // write failed.
    bool noteMark(const CardMark& mark);
    // The return's mark, at the return or earlier at the first report after
    // it (stamped by its session before the window heard of the return).
    bool notePendingReturn(const InputSample* firstReport);
    // The status line: what the shown card does, then what the last action
    // (recording, saving) gave.
    void setCardNote(const QString& text, bool problem = false);
    // The note of the shown card's losses (lost_, queueFulls_).
    QString lossNote(uint16_t card) const;
    void setActionNote(const QString& text, bool problem = false);
    void showStatus();
    void updateBanner();
    // The axis as the Axis box and the channels shown call for.
    void updateAxis();
    // Every legend cell as wide as the widest text it may hold.
    void fitLegendCells();

    std::function<int64_t()> clock_;
    std::optional<double> clockOrigin_; // steady seconds at clock 0, for the default clock
    uint64_t lost_ = 0;
    uint64_t queueFulls_ = 0;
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
    std::optional<int64_t> returnPendingUs_; // the card came back; its mark waits for its first report
    int64_t returnPendingWallUs_ = 0;
    std::deque<CardMark> marks_; // the shown card's unplugs and returns since the ring's oldest report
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
    QPushButton* saveDataButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QString openedPath_;
    ChannelTexts texts_;
    QLabel* axisLabel_ = nullptr;
    QComboBox* axisBox_ = nullptr;
    std::array<QLabel*, kLegendColumns> legendHeadings_{};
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
