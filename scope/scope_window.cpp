/*
 * Puts a card's inputs on screen as a scrolling chart with a legend, measurements, a trigger and
 * recordings, or does the same for a recording read from a file. Reports from the card feed become
 * samples in one ring; the chart, the measurements, the trigger and the save functions read that
 * ring. A frame timer redraws, flushes the recording and lets the trigger's time run on. One view
 * object holds the span and whether it is live or held; code that changes it calls applyView to
 * pass the change to the chart, trigger and controls. Opening a file shuts the feed down and stops
 * time at the file's end.
 */
#include "scope/scope_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpinBox>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "recordings/inputs_csv.h"
#include "scope/measurements.h"
#include "scope/opened_recording.h"
#ifdef QUENDRIX_WITH_SR
#include "recordings/inputs_sr.h"
#endif

// Channels are numbered in one run, the analog inputs first and the digital ones after them, while
// names count from 1 in each group: channel 0 is "An-1" and channel kAnalogChannels is "IN1".
// These names stand until useProfile puts the profile's in their place.
QString ChannelName(int channel)
{
    return channel < kAnalogChannels ? QStringLiteral("An-%1").arg(channel + 1)
                                     : QStringLiteral("IN%1").arg(channel - kAnalogChannels + 1);
}

namespace {

// Microseconds since the Unix epoch by the system clock, which can jump when the computer's time
// is set. It stamps the card marks beside the scope's own clock and does not place anything on the
// chart.
int64_t WallNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Picks the unit by size: 250000 gives "250 ms", 2500000 gives "2.5 s" and 600000000 gives "10
// min". Minutes are used for whole minutes alone, so 90 s stays "90 s".
QString spanText(int64_t us)
{
    if (us < 1000000) return QStringLiteral("%1 ms").arg(static_cast<double>(us) / 1000.0, 0, 'g', 3);
    // From 100 s up a fourth digit is kept, so that 125.5 s is not rounded to a whole second.
    if (us < 60000000 || us % 60000000 != 0)
        return QStringLiteral("%1 s").arg(static_cast<double>(us) / 1e6, 0, 'g', us < 100000000 ? 3 : 4);
    return QStringLiteral("%1 min").arg(us / 60000000);
}

// A line of text that changes with every frame: a read-only line edit
// without a frame, as its text neither widens the window nor calls for a new
// layout (a label's would, at every change).
QLineEdit* makeReadoutLine()
{
    auto* line = new QLineEdit;
    line->setReadOnly(true);
    line->setFrame(false);
    line->setFocusPolicy(Qt::NoFocus);
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // With its base colour transparent the line edit shows the window behind it and looks like a
    // label.
    QPalette palette = line->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    line->setPalette(palette);
    return line;
}

// Rounds to the millisecond: 1234567 becomes "1.235". The unit is left to the caller's text.
QString secondsText(int64_t us)
{
    return QString::number(static_cast<double>(us) / 1e6, 'f', 3);
}

} // namespace

// The order matters. The clock must be callable before buildControls hands it to the chart, the
// widgets must exist before the feed can report into them, and armTrigger writes to the trigger
// row that buildControls made. The feed is created here but reads nothing until start().
ScopeWindow::ScopeWindow(HidBus& bus, MainThread& mainThread, const ScopeOptions& options,
                         std::function<int64_t()> clock)
    : clock_(std::move(clock)), ring_(kRingCapacity), view_(int64_t{options.spanSeconds} * 1000000)
{
    // Without a clock from the caller, time counts from this moment on the steady clock.
    // clockOrigin_ is set in this case alone, and Report takes its presence as the sign that a
    // report's own time can be converted; with a caller's clock, reports are stamped as they
    // arrive.
    if (!clock_) {
        const auto origin = std::chrono::steady_clock::now();
        // Held in seconds, as Report subtracts it from report.t. This needs report.t to count on
        // the same steady clock.
        clockOrigin_ = std::chrono::duration<double>(origin.time_since_epoch()).count();
        clock_ = [origin] {
            return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin)
                .count();
        };
    }
    {
        const auto wallNow = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        // The wall time at which the scope's clock stood at zero: if that clock reads 5 s now, it
        // is five seconds ago. It is taken once, so setting the system's time later does not shift
        // the times chartPicture writes.
        wallAtClockZeroUs_ = wallNow - clock_();
    }
    // May be empty; CardsChanged then takes the first card the feed has.
    shownCard_ = options.card;
    setWindowTitle(QStringLiteral("Quendrix Scope"));
    buildControls(options);
    feed_ = std::make_unique<CardFeed>(bus, mainThread, *this);
    armTrigger(options.trigger);
    updateBanner();
    connect(&frameTimer_, &QTimer::timeout, this, &ScopeWindow::onFrame);
    // The shortest interval used; onFrame lengthens it when drawing is slow.
    frameTimer_.start(1000 / kFramesPerSecond);
}

// A window that was closed has been through shutdown already, so this can be the second call; with
// nothing recording, stopRecording then returns at once.
ScopeWindow::~ScopeWindow()
{
    shutdown();
}

// Widgets get their first values before their signals are connected further down, so that setting
// up the span box or ticking the channel boxes does not run handlers that reach for widgets not
// yet made.
void ScopeWindow::buildControls(const ScopeOptions& options)
{
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Card")));
    cardBox_ = new QComboBox;
    cardBox_->setMinimumContentsLength(12);
    cardBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    top->addWidget(cardBox_);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Span")));
    spanBox_ = new QComboBox;
    // The item data is the span in whole seconds. The lookup below and the one in applyView both
    // search by it, so the unit must stay the same in all three places.
    for (int seconds : kSpans) spanBox_->addItem(spanText(int64_t{seconds} * 1000000), seconds);
    spanBox_->setCurrentIndex(spanBox_->findData(options.spanSeconds));
    // A zoomed span that is none of the list's shows as the box's text.
    spanBox_->setMinimumContentsLength(7);
    spanBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    top->addWidget(spanBox_);
    top->addSpacing(12);
    pauseButton_ = new QPushButton(QStringLiteral("Pause"));
    recordButton_ = new QPushButton(QStringLiteral("Record…"));
    saveButton_ = new QPushButton(QStringLiteral("Save PNG…"));
    saveDataButton_ = new QPushButton(QStringLiteral("Save data…"));
    {
        // Three kinds of choice go through one function: no value for the span on screen, a length
        // for the latest part, and the largest number for everything.
        auto* menu = new QMenu(saveDataButton_);
        menu->addAction(QStringLiteral("The span shown…"), this, [this] { chooseDataFile(std::nullopt); });
        for (const int seconds : {10, 60, 600})
            menu->addAction(QStringLiteral("The last %1…").arg(spanText(int64_t{seconds} * 1000000)), this,
                            [this, seconds] { chooseDataFile(int64_t{seconds} * 1000000); });
        // Longer than any history the ring can hold, so chooseDataFile falls back to the oldest
        // report.
        menu->addAction(QStringLiteral("Everything kept…"), this,
                        [this] { chooseDataFile(std::numeric_limits<int64_t>::max()); });
        saveDataButton_->setMenu(menu);
    }
    top->addWidget(pauseButton_);
    top->addWidget(recordButton_);
    top->addWidget(saveButton_);
    top->addWidget(saveDataButton_);
    openButton_ = new QPushButton(QStringLiteral("Open…"));
    openButton_->setToolTip(QStringLiteral("Show a recording (CSV or JSON lines) instead of a card"));
    top->addWidget(openButton_);
    top->addSpacing(12);
    // Shown once a profile describes an analog input.
    axisLabel_ = new QLabel(QStringLiteral("Axis"));
    axisBox_ = new QComboBox;
    axisBox_->setToolTip(QStringLiteral("The unit of the value axis"));
    axisBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    axisLabel_->hide();
    axisBox_->hide();
    top->addWidget(axisLabel_);
    top->addWidget(axisBox_);
    top->addStretch(1);

    // The chart draws from the same ring that Report and openRecording fill, and asks the same
    // clock, so clock_ has to be set by now.
    chart_ = new StripChart(ring_, clock_);
    chart_->setSpanUs(view_.spanUs());

    // The legend: per channel its box, its latest value, its values at the
    // cursors and their difference, and its statistics over the span shown.
    // Every column has its width from the start, so that nothing moves when
    // the readouts fill in.
    auto* legend = new QGridLayout;
    legend->setVerticalSpacing(2);
    legend->setHorizontalSpacing(6);
    // The headings must stand in the order of LegendColumn: cells are stored by this loop's column
    // number but looked up by that enum in showMeasurements.
    static const char* const kHeadings[kLegendColumns] = {"now", "A", "B", "B−A", "min", "max", "mean"};
    const QFontMetrics metrics(font());
    // Wide enough for a short raw reading; fitLegendCells sets the width again once a profile
    // brings longer texts.
    const int cellWidth = metrics.horizontalAdvance(QStringLiteral("−0.00")) + 4;
    for (int column = 0; column < kLegendColumns; ++column) {
        auto* heading = new QLabel(QString::fromUtf8(kHeadings[column]));
        heading->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        heading->setFixedWidth(cellWidth);
        legend->addWidget(heading, 0, 1 + column);
        legendHeadings_[static_cast<size_t>(column)] = heading;
    }
    for (int channel = 0; channel < kChannels; ++channel) {
        QPixmap swatch(12, 12);
        swatch.fill(StripChart::channelColor(channel));
        auto* box = new QCheckBox(ChannelName(channel));
        box->setIcon(QIcon(swatch));
        box->setChecked(true);
        const int row = 1 + channel + (channel >= kAnalogChannels ? 1 : 0); // a gap before the lanes
        legend->addWidget(box, row, 0);
        for (int column = 0; column < kLegendColumns; ++column) {
            auto* cell = new QLabel(QStringLiteral("–"));
            cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // A fixed size: its text changing with every frame calls for no new layout.
            cell->setFixedSize(cellWidth, cell->sizeHint().height());
            legend->addWidget(cell, row, 1 + column);
            legendCells_[static_cast<size_t>(column)][static_cast<size_t>(channel)] = cell;
        }
        channelBoxes_[static_cast<size_t>(channel)] = box;
        // The "now" column under a second name: onFrame, useProfile and showCard write the latest
        // values through valueLabels_, while showMeasurements leaves that column alone.
        valueLabels_[static_cast<size_t>(channel)] = legendCells_[LegendNow][static_cast<size_t>(channel)];
        connect(box, &QCheckBox::toggled, this, [this, channel](bool on) {
            chart_->setChannelVisible(channel, on);
            // More than two entries means that the profile describes an analog input, as "auto"
            // and "raw counts" are the first two. Without such an input the axis stays in raw
            // counts whatever is shown.
            if (axisBox_->count() > 2) updateAxis(); // auto follows the channels shown
            dirty_ = true;
        });
    }
    // The gap between the groups: the last analog input is in row kAnalogChannels and the first
    // digital one in row kAnalogChannels + 2, which leaves this row empty.
    legend->setRowMinimumHeight(1 + kAnalogChannels, 8);
    // The last channel sits in row kChannels + 1. The empty row after it takes the spare height,
    // so that the legend stays packed at the top.
    legend->setRowStretch(kChannels + 2, 1);

    auto* middle = new QHBoxLayout;
    middle->addWidget(chart_, 1);
    middle->addLayout(legend);

    readout_ = new QLabel;
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps the line's height while it is empty, so that the chart does not change size as the
    // cursor comes and goes.
    readout_->setMinimumHeight(readout_->fontMetrics().height());
    // Its line is longer than the window is wide: it is cut at the window's
    // edge rather than widening the window when the cursor enters the chart.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    measureLine_ = makeReadoutLine();
    status_ = new QLabel;
    status_->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buildTriggerRow());
    layout->addLayout(middle, 1);
    layout->addWidget(measureLine_);
    layout->addWidget(readout_);
    layout->addWidget(status_);
    resize(1100, 600);

    // The activated signal comes from the user's choice and not from changes made in code, so
    // fillCardBox can rebuild the list without switching cards. The entry made for an opened file
    // carries no number and is ignored here.
    connect(cardBox_, &QComboBox::activated, this, [this](int index) {
        const QVariant number = cardBox_->itemData(index);
        if (number.isValid()) showCard(static_cast<uint16_t>(number.toUInt()));
    });
    // This signal also fires for changes made in code, which is why applyView blocks it while it
    // sets the index. An index of -1 stands for a zoomed span outside the list and must not be
    // read as a span.
    connect(spanBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        viewMovedByHand();
        view_.setSpan(int64_t{spanBox_->itemData(index).toInt()} * 1000000, viewNowUs(), oldestUs());
        applyView();
    });
    connect(pauseButton_, &QPushButton::clicked, this, [this] { setPaused(!paused()); });
    // The handlers that move the view by hand share one pattern: viewMovedByHand, then the change
    // to view_ within the oldest and newest times, then applyView. A change without the last step
    // would not reach the chart.
    connect(chart_, &StripChart::zoomRequested, this, [this](qint64 anchorUs, double factor) {
        viewMovedByHand();
        view_.zoomAbout(anchorUs, factor, viewNowUs(), oldestUs());
        applyView();
    });
    // The factor multiplies the present span: 0.5 asks for 5 s when 10 s are shown.
    connect(chart_, &StripChart::spanZoomRequested, this, [this](double factor) {
        viewMovedByHand();
        view_.setSpan(static_cast<int64_t>(static_cast<double>(view_.spanUs()) * factor), viewNowUs(), oldestUs());
        applyView();
    });
    connect(chart_, &StripChart::scrollRequested, this, [this](qint64 deltaUs) {
        viewMovedByHand();
        view_.scrollBy(deltaUs, viewNowUs(), oldestUs());
        applyView();
    });
    connect(chart_, &StripChart::liveRequested, this, [this] { setPaused(false); });
    connect(chart_, &StripChart::cursorPlaced, this,
            [this](int cursor, qint64 timeUs) { placeCursor(cursor, timeUs); });
    // Without a time, placeCursor takes the cursor away; cursor 0 is A and cursor 1 is B.
    connect(chart_, &StripChart::cursorsCleared, this, [this] {
        placeCursor(0, std::nullopt);
        placeCursor(1, std::nullopt);
    });
    // One button does both jobs, and the recorder's state decides which. The button's text only
    // follows it, so each path that ends a recording has to set the text back.
    connect(recordButton_, &QPushButton::clicked, this, [this] {
        if (recorder_.recording()) stopRecording();
        else chooseRecordFile();
    });
    connect(saveButton_, &QPushButton::clicked, this, &ScopeWindow::choosePngFile);
    connect(openButton_, &QPushButton::clicked, this, &ScopeWindow::chooseOpenFile);
    connect(axisBox_, &QComboBox::activated, this, [this] { updateAxis(); });
    connect(chart_, &StripChart::cursorMoved, this, &ScopeWindow::onCursor);
}

// Apart from the constructor, as the feed calls back into the finished window. With no card
// present there is no change to be told of, so the first note is brought about by hand.
void ScopeWindow::start()
{
    feed_->Start();
    if (feed_->Cards().empty()) CardsChanged(); // says that it waits
}

// Puts the profile's names and units wherever the old ones stand: the channel boxes, the trigger's
// inputs, the lanes, the axis, the legend and the status line. The samples in the ring stay raw,
// so a profile can be applied to data that is already there.
void ScopeWindow::useProfile(profile::Profile profile)
{
    texts_ = ChannelTexts(std::move(profile));
    QStringList lanes;
    for (int channel = 0; channel < kChannels; ++channel) {
        channelBoxes_[static_cast<size_t>(channel)]->setText(QString::fromStdString(texts_.label(channel)));
        const std::string name = texts_.name(channel);
        const std::string id = ChannelTexts::id(channel);
        // Entry 0 is "off", hence channel + 1. Changing an item's text leaves the selection alone,
        // so an armed trigger stays as it is. A name that differs from the channel's id is
        // followed by the id in brackets.
        triggerInputBox_->setItemText(channel + 1, QString::fromStdString(name == id ? id : name + " (" + id + ")"));
        if (channel >= kAnalogChannels) lanes << QString::fromStdString(name);
    }
    chart_->setLaneNames(lanes);
    {
        const QSignalBlocker quiet(axisBox_);
        axisBox_->clear();
        // The item data tells axisChannel what was picked: -1 for auto, -2 for raw counts, and
        // from 0 up the channel whose unit is used.
        axisBox_->addItem(QStringLiteral("auto"), -1);
        axisBox_->addItem(QStringLiteral("raw counts"), -2);
        for (int channel = 0; channel < kAnalogChannels; ++channel)
            if (texts_.described(channel)) axisBox_->addItem(QString::fromStdString(texts_.label(channel)), channel);
    }
    const bool anyAnalog = axisBox_->count() > 2;
    axisLabel_->setVisible(anyAnalog);
    axisBox_->setVisible(anyAnalog);
    fitLegendCells();
    if (anyAnalog) updateAxis();
    else chart_->setValueAxis(RawAxisTicks());
    if (latest_)
        for (int channel = 0; channel < kChannels; ++channel)
            valueLabels_[static_cast<size_t>(channel)]->setText(
                QString::fromStdString(texts_.value(channel, latest_->channel(channel))));
    showMeasurements();
    showStatus();
    dirty_ = true;
}

// The channel whose unit the value axis takes, or -1 for raw counts. In auto mode every analog
// input shown must be described, with the same unit and the same values at counts 0 and 255. Two
// inputs that run from 0 to 10 V share an axis; if one of them runs from 0 to 5 V, or if no analog
// input is shown, the axis is in raw counts.
int ScopeWindow::axisChannel() const
{
    // Also covers the time before a profile is set: the box is then empty, its data converts to 0,
    // and that would pass for a choice of channel 0.
    if (axisBox_->count() <= 2) return -1;
    const int picked = axisBox_->currentData().toInt();
    if (picked >= 0) return picked;
    if (picked == -2) return -1;
    // Auto: one unit on one scale for every analog input shown.
    int first = -1;
    for (int channel = 0; channel < kAnalogChannels; ++channel) {
        if (!chart_->channelVisible(channel)) continue;
        if (!texts_.described(channel)) return -1;
        if (first < 0) {
            first = channel;
            continue;
        }
        const profile::Channel& a = texts_.channel(first);
        const profile::Channel& b = texts_.channel(channel);
        // An exact comparison at both ends of the count range; the smallest difference sends the
        // axis back to raw counts.
        if (a.unit != b.unit || a.value(0) != b.value(0) || a.value(255) != b.value(255)) return -1;
    }
    return first;
}

// Has to run whenever the profile, the axis choice or the set of shown channels changes, as each
// of them can change axisChannel's answer.
void ScopeWindow::updateAxis()
{
    const int channel = axisChannel();
    if (channel < 0) chart_->setValueAxis(RawAxisTicks(), QStringLiteral("raw counts"));
    else
        chart_->setValueAxis(ValueAxisTicks(texts_, channel), QString::fromStdString(texts_.label(channel)),
                             StripChart::channelColor(channel));
    dirty_ = true;
}

// Gives all legend columns one width, that of the widest text the described channels can show. It
// is never narrower than the raw reading's width and never wider than the limit below. If the
// widest text takes 40 pixels and the limit is 90, the cells get 44; a text of 200 pixels gives
// 94.
void ScopeWindow::fitLegendCells()
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(QStringLiteral("−0.00"));
    for (int channel = 0; channel < kChannels; ++channel)
        if (texts_.described(channel))
            for (const std::string& text : texts_.widestTexts(channel))
                width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(text)));
    // A state text longer than this is cut.
    width = std::min(width, metrics.horizontalAdvance(QStringLiteral("−00000000.000"))) + 4;
    for (QLabel* heading : legendHeadings_) heading->setFixedWidth(width);
    for (auto& column : legendCells_)
        for (QLabel* cell : column) cell->setFixedWidth(width);
}

// The timer stops first so that no frame runs during the rest, and the feed goes before the
// recorder so that the file is closed after the last report. It can be called more than once, by
// closeEvent and then by the destructor.
void ScopeWindow::shutdown()
{
    frameTimer_.stop();
    if (feed_) feed_->Shutdown();
    stopRecording();
}

void ScopeWindow::closeEvent(QCloseEvent* event)
{
    // Done on closing rather than left to the destructor, as the window object can outlive its
    // closing and the recording should end with what the user sees.
    shutdown();
    QWidget::closeEvent(event);
}

// Brings the window in line with the feed's list of cards. It picks the first card if none is
// chosen, notices that the shown card has come (back), and rewrites the card box, the banner and
// the note. The feed's news, start() and showCard all lead here, so it must give the same result
// when nothing has changed.
void ScopeWindow::CardsChanged()
{
    const auto& cards = feed_->Cards();
    if (!shownCard_ && !cards.empty()) shownCard_ = cards.front().number;
    const CardFeed::Card* shown = shownCard_ ? feed_->Find(*shownCard_) : nullptr;
    if (shown && !present_) {
        // goneAtUs_ is set by an unplug of the shown card, so a card that appears for the first
        // time leaves no return mark. The mark itself waits, because the first report may carry an
        // earlier time than this moment; notePendingReturn settles which time counts.
        if (goneAtUs_) {
            returnPendingUs_ = clock_();
            returnPendingWallUs_ = WallNowUs();
        }
        present_ = true;
        goneAtUs_.reset();
        // The first report after the gap must not be joined to the last one before it.
        nextAfterBreak_ = true;
        // Time runs again: viewNowUs goes back to the clock, and a live view goes back to
        // scrolling.
        stoppedAtUs_.reset();
        chart_->setHeldUntil(std::nullopt);
        applyView();
    }
    // After present_ has been updated, as the list gets a "not plugged in" entry that depends on
    // it.
    fillCardBox();
    updateBanner();
    if (!shownCard_) setCardNote(QStringLiteral("Waiting for a card to be plugged in."));
    else if (!shown && goneAtUs_)
        setCardNote(QStringLiteral("Card %1 was unplugged at %2 s: waiting for it to come back.")
                        .arg(*shownCard_)
                        .arg(secondsText(*goneAtUs_)),
                    true);
    else if (!shown) setCardNote(QStringLiteral("Waiting for card %1 to be plugged in.").arg(*shownCard_));
    else if (!shown->readable)
        setCardNote(QStringLiteral("Card %1 cannot be read: no read access (see \"Using cards as a normal user\" in the README).")
                        .arg(*shownCard_),
                    true);
    else setCardNote(QStringLiteral("Showing card %1.").arg(*shownCard_));
}

// Rebuilds the list from the feed. A shown card that is unplugged keeps an entry of its own, as
// the feed's list may no longer name it and the box would otherwise go blank.
void ScopeWindow::fillCardBox()
{
    cardBox_->clear();
    for (const auto& card : feed_->Cards()) cardBox_->addItem(QString::number(card.number), card.number);
    if (shownCard_ && !present_)
        cardBox_->addItem(QStringLiteral("%1 (not plugged in)").arg(*shownCard_), *shownCard_);
    cardBox_->setCurrentIndex(shownCard_ ? cardBox_->findData(*shownCard_) : -1);
}

// Switches to another card and drops everything that belonged to the last one: samples, marks,
// loss counts, a return not yet marked and a capture under way. The ring has no card number per
// sample, so a leftover would pass for the new card's.
void ScopeWindow::showCard(uint16_t number)
{
    if (shownCard_ == number) return;
    // Rows are written under the shown card's number, so the recording ends while shownCard_ still
    // holds the old one.
    if (recorder_.recording()) {
        stopRecording();
    }
    shownCard_ = number;
    // Set here and not left to CardsChanged, so that a card which is already plugged in does not
    // count as one that has just come back.
    present_ = feed_->Find(number) != nullptr;
    goneAtUs_.reset();
    returnPendingUs_.reset();
    marks_.clear();
    ring_.clear();
    latest_.reset();
    lost_ = 0;
    queueFulls_ = 0;
    // Another card's reports: no edge between its first and the last card's.
    heldByTrigger_ = false;
    // Arming again with the same settings makes the trigger start afresh on the new card.
    if (trigger_.state() != Trigger::State::Off) trigger_.arm(trigger_.settings(), view_.spanUs());
    nextAfterBreak_ = true;
    chart_->resetSamples();
    // For a card that is not plugged in, time stands still from now until CardsChanged sees it
    // arrive.
    stoppedAtUs_ = present_ ? std::nullopt : std::optional<int64_t>(clock_());
    chart_->setHeldUntil(stoppedAtUs_);
    applyView();
    for (QLabel* label : valueLabels_) label->setText(QStringLiteral("–"));
    CardsChanged();
    dirty_ = true;
}

// The path of every live report: stamp it, flag a break, mark a return that is still pending,
// store it in the ring, then hand it to the chart, the recording and the trigger. Reports of other
// cards are dropped at the top.
void ScopeWindow::Report(uint16_t card, const InputReport& report)
{
    if (!shownCard_ || card != *shownCard_) return;
    // report.t is in seconds: with an origin of 100.0, a report at 100.25 lands at 250000 µs. Its
    // own time is used where possible, so a delay on the way to this thread does not shift it on
    // the chart.
    const int64_t timeUs =
        clockOrigin_ ? static_cast<int64_t>(std::llround((report.t - *clockOrigin_) * 1e6)) : clock_();
    InputSample sample = SampleOf(report, timeUs);
    // A loss breaks the line, as an unplug does, so that no slope is drawn
    // across reports that never came; so does one that may have happened.
    sample.afterBreak = nextAfterBreak_ || report.lostBefore > 0 || report.queueFullBefore;
    nextAfterBreak_ = false;
    if (report.lostBefore > 0 || report.queueFullBefore) {
        // Two counts, as they say different things: lostBefore is a known number of reports, while
        // queueFullBefore says only that some may be missing.
        lost_ += report.lostBefore;
        queueFulls_ += report.queueFullBefore ? 1 : 0;
        setCardNote(lossNote(card), true);
    }
    // Before the report is written, so that the return's row comes ahead of the first report's row
    // in the file.
    if (returnPendingUs_ && !notePendingReturn(&sample)) recordingFailed();
    ring_.push(sample);
    chart_->addSample(ring_.newest());
    latest_ = ring_.newest();
    dirty_ = true;
    // An untriggered recording takes each report as it comes. A triggered one is written by
    // onCaptureCompleted, because the rows ahead of an event have passed before the event is
    // known.
    if (recorder_.recording() && !recordTriggered_ && !recorder_.write(card, ring_.newest())) recordingFailed();
    // Last, because a capture that completes here is read back from the ring and must find this
    // sample in it.
    if (trigger_.onSample(ring_.newest().timeUs, ring_.newest().channel(trigger_.settings().channel),
                          ring_.newest().afterBreak))
        onCaptureCompleted();
}

// Stops the shown time at the moment of the unplug and marks it, but leaves the ring and a running
// recording open: both go on when the card returns. The unplugging of other cards is ignored.
void ScopeWindow::CardUnplugged(uint16_t card)
{
    if (!shownCard_ || card != *shownCard_) return;
    const int64_t now = clock_();
    present_ = false;
    goneAtUs_ = now;
    nextAfterBreak_ = true;
    // From here on viewNowUs returns this time, so a live view stays on the last reports and does
    // not scroll into empty time.
    stoppedAtUs_ = now;
    chart_->setHeldUntil(now);
    applyView();
    // A return with no report after it, then the unplug: both marked.
    const bool written =
        (!returnPendingUs_ || notePendingReturn(nullptr)) && noteMark(CardMark{now, false, WallNowUs()});
    if (!written) {
        recordingFailed();
    } else if (recorder_.recording()) {
        // Flushed now and not at the next frame, so that the note promises a recording that goes
        // on only after the rows so far were written out.
        if (!recorder_.flush()) recordingFailed();
        else
            setActionNote(QStringLiteral("Card %1 unplugged at %2 s: the recording goes on when it comes back (%3 rows in %4).")
                              .arg(card)
                              .arg(secondsText(now))
                              .arg(recorder_.rows())
                              .arg(QString::fromStdString(recorder_.path())));
    }
    updateBanner();
    dirty_ = true;
}

// Pausing holds the view at the present end, which for an unplugged card is the unplug's time. If
// the state is already the one asked for, the view is still applied, since viewMovedByHand has
// run. The parameter hides the method of the same name, hence this->paused().
void ScopeWindow::setPaused(bool paused)
{
    viewMovedByHand();
    if (paused == this->paused()) return applyView();
    if (paused) view_.holdAt(viewNowUs());
    else view_.goLive();
    applyView();
}

// What "now" means for the view: the clock while reports can come, and the stopped time once the
// card is gone or a file is shown. For a card unplugged at 42 s this stays 42 s however late it
// is, so its last 10 s are 32 s to 42 s.
int64_t ScopeWindow::viewNowUs() const
{
    return stoppedAtUs_ ? *stoppedAtUs_ : clock_();
}

// The left limit for zooming, scrolling and saving. With an empty ring it equals now, which leaves
// a history of no length.
int64_t ScopeWindow::oldestUs() const
{
    return ring_.empty() ? viewNowUs() : ring_.at(0).timeUs;
}

// Passes the state of view_ on to the chart, the trigger, the span box, the pause button and the
// banner. It must follow any change to view_, stoppedAtUs_ or heldByTrigger_, or these show
// different things. It changes none of the three itself, so an extra call costs little.
void ScopeWindow::applyView()
{
    chart_->setSpanUs(view_.spanUs());
    trigger_.setSpan(view_.spanUs());
    // While a capture holds the view, the chart's time origin is the event.
    chart_->setTimeOrigin(heldByTrigger_ && trigger_.completed() ? std::optional<int64_t>(trigger_.completed()->eventUs)
                                                                 : std::nullopt);
    // Three cases: a live view of running time is not frozen, a live view of stopped time is
    // frozen at the stop, and a held view is frozen at its own end.
    chart_->freezeAt(view_.live() ? stoppedAtUs_ : std::optional<int64_t>(view_.endUs(viewNowUs())));
    {
        // Without the blocker the new index would run the span box's handler, which would treat
        // this as a move by hand and come back here.
        const QSignalBlocker quiet(spanBox_);
        const int64_t span = view_.spanUs();
        // The list holds whole seconds. 30000000 µs finds the entry for 30; 45 s is not in the
        // list, and 2.5 s is not even looked up. Both give -1, and the box then shows the span as
        // its placeholder.
        const int preset = span % 1000000 == 0 ? spanBox_->findData(static_cast<int>(span / 1000000)) : -1;
        spanBox_->setCurrentIndex(preset);
        if (preset < 0) spanBox_->setPlaceholderText(spanText(span));
    }
    pauseButton_->setText(paused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    updateBanner();
    dirty_ = true;
}

// Tests the cases in order of weight. For a file, only an event that holds the view is worth a
// banner. For a card, being unplugged or absent comes before a trigger event, and that before a
// plain pause, since a held capture is paused as well.
void ScopeWindow::updateBanner()
{
    dirty_ = true;
    if (!openedPath_.isEmpty() && !(paused() && heldByTrigger_ && trigger_.completed())) chart_->setBanner(QString());
    else if (!openedPath_.isEmpty()) {
        chart_->setBanner(QStringLiteral("Found: %1 at %2 s")
                              .arg(QString::fromStdString(DescribeTrigger(trigger_.settings())))
                              .arg(secondsText(trigger_.completed()->eventUs)));
    } else if (shownCard_ && !present_) chart_->setBanner(QStringLiteral("Card %1 unplugged: waiting for it").arg(*shownCard_));
    else if (!shownCard_) chart_->setBanner(QStringLiteral("No card"));
    else if (paused() && heldByTrigger_ && trigger_.completed())
        chart_->setBanner(QStringLiteral("Triggered: %1 at %2 s")
                              .arg(QString::fromStdString(DescribeTrigger(trigger_.settings())))
                              .arg(secondsText(trigger_.completed()->eventUs)));
    else if (paused())
        chart_->setBanner(QStringLiteral("Paused at %1 s (End: back to live)").arg(secondsText(view_.endUs(viewNowUs()))));
    else chart_->setBanner(QString());
}

// Runs at every tick of the timer. The recording, the trigger's time and the trigger's state line
// are served each time; the drawing below is skipped when nothing can have changed. ticks_
// therefore counts all ticks, and frames_ those that drew.
void ScopeWindow::onFrame()
{
    ++ticks_;
    // Rows reach the file about once a tick, so a full disk is noticed soon and not first at the
    // end of the recording.
    if (recorder_.recording() && !recorder_.flush()) recordingFailed();
    // The clock, not the view's now: a capture the card's unplugging cut
    // short completes with what came.
    // A file's reports are all there: its search has run to the end.
    if (openedPath_.isEmpty() && trigger_.onTime(clock_())) onCaptureCompleted();
    // Once the trigger runs free again, the view lets go of the last event and follows live time.
    if (openedPath_.isEmpty() && heldByTrigger_ && trigger_.freeRunning(clock_())) {
        heldByTrigger_ = false;
        view_.goLive();
        applyView();
    }
    showTriggerState();
    // A live chart scrolls even without new reports; a frozen one changes
    // only when something happened.
    if (!dirty_ && !(chart_->live() && present_)) return;
    dirty_ = false;
    if (latest_) {
        for (int channel = 0; channel < kChannels; ++channel)
            valueLabels_[static_cast<size_t>(channel)]->setText(
                QString::fromStdString(texts_.value(channel, latest_->channel(channel))));
    }
    showMeasurements();
    chart_->update();
    ++frames_;
    // A chart full of fast-changing inputs over a long span costs more to
    // draw: the frames then come further apart, so that drawing takes at
    // most about a third of the time.
    const int interval = std::clamp(static_cast<int>(3 * chart_->lastPaintMs()), 1000 / kFramesPerSecond, 500);
    // A chart that took 50 ms to draw gets 150 ms between frames; one that took 200 ms is held to
    // the limit of 500 ms. The interval is set only when it differs, as setting it restarts the
    // timer.
    if (interval != frameTimer_.interval()) frameTimer_.setInterval(interval);
}

// Shows the values that held at the mouse: the last report at or before that time. With reports at
// 1.0 s and 1.5 s, 1.2 s shows the one from 1.0 s. A negative time clears the line, and a time
// ahead of the oldest report kept has no values to show.
void ScopeWindow::onCursor(qint64 timeUs)
{
    const InputSample* sample = timeUs >= 0 ? ring_.lastAtOrBefore(timeUs) : nullptr;
    if (timeUs < 0) {
        readout_->clear();
        return;
    }
    QString text = QStringLiteral("t = %1 s").arg(secondsText(timeUs));
    if (!sample) {
        readout_->setText(text + QStringLiteral("   no report yet"));
        return;
    }
    text += QStringLiteral("   (report at %1 s)  ").arg(secondsText(sample->timeUs));
    for (int channel = 0; channel < kChannels; ++channel)
        text += QStringLiteral("  %1 %2")
                    .arg(QString::fromStdString(texts_.name(channel)))
                    .arg(QString::fromStdString(texts_.valueWithUnit(channel, sample->channel(channel))));
    readout_->setText(text);
}

// Cursor 0 is A and any other number is B; an empty time removes the cursor. Times are on the
// scope's clock, so a cursor stays with its event while a live chart scrolls.
void ScopeWindow::placeCursor(int cursor, std::optional<int64_t> timeUs)
{
    cursors_[static_cast<size_t>(cursor == 0 ? 0 : 1)] = timeUs;
    chart_->setCursors(cursors_[0], cursors_[1]);
    showMeasurements();
    dirty_ = true;
}

// Fills the cursor and statistics columns and the line below the chart. It runs for each drawn
// frame and at once when a cursor moves. Channels that are switched off show a dash in these
// columns.
void ScopeWindow::showMeasurements()
{
    const auto cell = [this](LegendColumn column, int channel) {
        return legendCells_[static_cast<size_t>(column)][static_cast<size_t>(channel)];
    };
    const QString none = QStringLiteral("–");
    // The chart's own columns, so that the statistics cover the same span as the picture drawn
    // after them.
    const ColumnWindow& window = chart_->prepare();
    const SpanStatistics statistics = StatisticsOf(window);
    std::optional<CursorReading> readings[2];
    for (size_t i = 0; i < 2; ++i)
        if (cursors_[i]) readings[i] = ReadCursor(ring_, *cursors_[i]);
    const auto text = [](const std::string& t) { return QString::fromStdString(t); };
    for (int channel = 0; channel < kChannels; ++channel) {
        const bool shown = chart_->channelVisible(channel);
        for (size_t i = 0; i < 2; ++i) {
            // A cursor can stand where there is no report to read. The reading then exists, for
            // its time, but holds no values.
            const bool value = shown && readings[i] && readings[i]->report;
            cell(i == 0 ? LegendAtA : LegendAtB, channel)
                ->setText(value ? text(texts_.value(channel, readings[i]->value(channel))) : none);
        }
        const bool both = shown && readings[0] && readings[1] && readings[0]->report && readings[1]->report;
        cell(LegendDifference, channel)
            ->setText(both ? text(texts_.difference(channel, readings[0]->value(channel), readings[1]->value(channel)))
                           : none);
        const bool stats = shown && statistics.reports > 0;
        const ChannelStatistics& s = statistics.channels[static_cast<size_t>(channel)];
        cell(LegendMin, channel)->setText(stats ? text(texts_.minimum(channel, s.min, s.max)) : none);
        cell(LegendMax, channel)->setText(stats ? text(texts_.maximum(channel, s.min, s.max)) : none);
        cell(LegendMean, channel)->setText(stats ? text(texts_.mean(channel, s.mean)) : none);
    }

    QString line = QStringLiteral("Shown: %1 to %2 s, %3 reports")
                       .arg(secondsText(window.startUs()))
                       .arg(secondsText(window.endUs()))
                       .arg(statistics.reports);
    if (readings[0] || readings[1]) {
        for (size_t i = 0; i < 2; ++i)
            if (readings[i])
                line += QStringLiteral("   %1 %2 s").arg(i == 0 ? 'A' : 'B').arg(secondsText(readings[i]->timeUs));
        if (readings[0] && readings[1]) {
            // Signed, so that B ahead of A shows as a negative time, while the frequency uses the
            // absolute value. A at 1.000 s and B at 1.250 s give 0.250 s and 4 Hz. Two cursors at
            // the same time get no frequency, as that would divide by zero.
            const int64_t delta = readings[1]->timeUs - readings[0]->timeUs;
            line += QStringLiteral("   B−A %1 s").arg(secondsText(delta));
            if (delta != 0) line += QStringLiteral(" (%1 Hz)").arg(1e6 / static_cast<double>(std::llabs(delta)), 0, 'g', 4);
        }
    } else {
        line += QStringLiteral("   (click: cursor A, right-click: cursor B)");
    }
    measureLine_->setText(line);
}

// Builds the trigger's controls. Their order is relied on elsewhere: input entry 0 is "off" and
// channel n is entry n + 1, for armTrigger and useProfile; edge entry 1 is falling.
QWidget* ScopeWindow::buildTriggerRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Trigger")));
    triggerInputBox_ = new QComboBox;
    triggerInputBox_->addItem(QStringLiteral("off"), -1);
    for (int channel = 0; channel < kChannels; ++channel) triggerInputBox_->addItem(ChannelName(channel), channel);
    layout->addWidget(triggerInputBox_);
    triggerEdgeBox_ = new QComboBox;
    triggerEdgeBox_->addItem(QStringLiteral("rising"));
    triggerEdgeBox_->addItem(QStringLiteral("falling"));
    layout->addWidget(triggerEdgeBox_);
    triggerLevelBox_ = new QSpinBox;
    // Starts at 1: an analog input is high from the level up, so with level 0 it would be high at
    // every value and have no edge.
    triggerLevelBox_->setRange(1, 255);
    triggerLevelBox_->setValue(128);
    triggerLevelBox_->setPrefix(QStringLiteral("level "));
    triggerLevelBox_->setToolTip(QStringLiteral("An analog input is high from this value up"));
    layout->addWidget(triggerLevelBox_);
    preTriggerBox_ = new QSpinBox;
    preTriggerBox_->setRange(0, 100);
    preTriggerBox_->setValue(50);
    preTriggerBox_->setSuffix(QStringLiteral(" % before"));
    preTriggerBox_->setToolTip(QStringLiteral("The share of the span before the event"));
    layout->addWidget(preTriggerBox_);
    triggerModeBox_ = new QComboBox;
    // The entries must stand in the order of TriggerMode's values, as triggerControls and
    // armTrigger cast between the index and the enum.
    triggerModeBox_->addItem(QStringLiteral("auto"));
    triggerModeBox_->addItem(QStringLiteral("normal"));
    triggerModeBox_->addItem(QStringLiteral("single"));
    triggerModeBox_->setCurrentIndex(1);
    layout->addWidget(triggerModeBox_);
    armButton_ = new QPushButton(QStringLiteral("Arm"));
    layout->addWidget(armButton_);
    triggerState_ = makeReadoutLine();
    layout->addWidget(triggerState_, 1);

    // Any change of a control arms the trigger afresh with what all of them now say; the Arm
    // button does the same with unchanged settings, which is how a stopped single trigger starts
    // again. The function takes no argument, so it fits signals that pass an index, a value or a
    // flag.
    const auto rearm = [this] { armTrigger(triggerControls()); };
    connect(triggerInputBox_, &QComboBox::activated, this, rearm);
    connect(triggerEdgeBox_, &QComboBox::activated, this, rearm);
    connect(triggerModeBox_, &QComboBox::activated, this, rearm);
    connect(triggerLevelBox_, &QSpinBox::valueChanged, this, rearm);
    connect(preTriggerBox_, &QSpinBox::valueChanged, this, rearm);
    connect(armButton_, &QPushButton::clicked, this, rearm);
    return row;
}

// Nothing when the input is "off". The level is read for digital inputs too, although its box is
// disabled for them.
std::optional<TriggerSettings> ScopeWindow::triggerControls() const
{
    const int channel = triggerInputBox_->currentData().toInt();
    if (channel < 0) return std::nullopt;
    TriggerSettings settings;
    settings.channel = channel;
    settings.edge = triggerEdgeBox_->currentIndex() == 1 ? TriggerEdge::Falling : TriggerEdge::Rising;
    settings.level = triggerLevelBox_->value();
    settings.preTriggerPercent = preTriggerBox_->value();
    settings.mode = static_cast<TriggerMode>(triggerModeBox_->currentIndex());
    return settings;
}

// The one way to set the trigger, from the command line or from the controls. It writes the
// settings back into the controls, so both sources end in the same state, then arms or disarms.
// With an opened file the search runs at once, as no report will come to set it off.
void ScopeWindow::armTrigger(std::optional<TriggerSettings> settings)
{
    {
        // The controls' signals lead back to this function. Unblocked, the first box to change
        // would arm the trigger with a mix of new and old settings. With no settings the other
        // boxes keep their values, ready for when an input is chosen again.
        const QSignalBlocker a(triggerInputBox_), b(triggerEdgeBox_), c(triggerLevelBox_), d(preTriggerBox_),
            e(triggerModeBox_);
        triggerInputBox_->setCurrentIndex(settings ? settings->channel + 1 : 0);
        if (settings) {
            triggerEdgeBox_->setCurrentIndex(settings->edge == TriggerEdge::Falling ? 1 : 0);
            triggerLevelBox_->setValue(settings->level);
            preTriggerBox_->setValue(settings->preTriggerPercent);
            triggerModeBox_->setCurrentIndex(static_cast<int>(settings->mode));
        }
    }
    // Only analog inputs have a level to cross.
    const bool analog = settings && settings->channel < kAnalogChannels;
    triggerLevelBox_->setEnabled(analog);
    triggerEdgeBox_->setEnabled(settings.has_value());
    preTriggerBox_->setEnabled(settings.has_value());
    triggerModeBox_->setEnabled(settings.has_value());
    armButton_->setEnabled(settings.has_value());
    if (settings) trigger_.arm(*settings, view_.spanUs());
    else trigger_.disarm();
    if (!openedPath_.isEmpty()) searchFile();
    showTriggerState();
    updateBanner();
    dirty_ = true;
}

// Call it right after the trigger has reported a completed capture, as completed() must hold one.
// It turns the view to the capture and, in a triggered recording, writes its rows. Live reports,
// the frame timer and the search through a file all end here.
void ScopeWindow::onCaptureCompleted()
{
    // A copy, since applyView goes on to pass a span to the trigger while the capture's times are
    // still needed below.
    const TriggerCapture capture = *trigger_.completed();
    // The view stands at the capture, its span the capture's, whatever the
    // user had it at: that is what was waited for.
    view_ = TimeView(capture.endUs - capture.startUs);
    view_.holdAt(capture.endUs);
    heldByTrigger_ = true;
    applyView();
    if (!recorder_.recording() || !recordTriggered_ || !shownCard_) return;
    // The rows come from the ring, which holds those ahead of the event as well. If the ring has
    // already dropped the first of them, the file gets the rest and the note says where the rows
    // start.
    const CaptureRows rows = RowsOf(ring_, capture);
    if (!recorder_.writeSpan(*shownCard_, ring_, capture.startUs, capture.endUs, marks_)) return recordingFailed();
    const QString path = QString::fromStdString(recorder_.path());
    const QString lost = rows.cutShort ? QStringLiteral(" Its first part had left the ring before: the rows start at "
                                                        "%1 s, not %2 s.")
                                             .arg(secondsText(ring_.at(rows.first).timeUs))
                                             .arg(secondsText(capture.startUs))
                                       : QString();
    // A single trigger brings no further span, so its recording ends here; in the other modes the
    // file stays open for the next event.
    if (trigger_.settings().mode == TriggerMode::Single) {
        if (!recorder_.stop()) return recordingFailed();
        recordButton_->setText(QStringLiteral("Record…"));
        setActionNote(QStringLiteral("Recording ended with the triggered span: %1 rows in %2.").arg(recorder_.rows()).arg(path) +
                          lost,
                      rows.cutShort);
    } else {
        setActionNote(QStringLiteral("Recorded the span of the event at %1 s to %2.").arg(secondsText(capture.eventUs)).arg(path) +
                          lost,
                      rows.cutShort);
    }
}

// Each state reads the capture that belongs to it: pending() while capturing and completed() once
// stopped. An armed trigger may or may not have an earlier event, so that one is tested first.
void ScopeWindow::showTriggerState()
{
    const QString what = QString::fromStdString(DescribeTrigger(trigger_.settings()));
    QString text;
    switch (trigger_.state()) {
    case Trigger::State::Off: text = QStringLiteral("Trigger off"); break;
    case Trigger::State::Armed:
        text = QStringLiteral("Armed: waiting for %1").arg(what);
        if (trigger_.completed()) text += QStringLiteral(" (the last at %1 s)").arg(secondsText(trigger_.completed()->eventUs));
        break;
    case Trigger::State::Capturing:
        text = QStringLiteral("%1 at %2 s: capturing until %3 s")
                   .arg(what)
                   .arg(secondsText(trigger_.pending()->eventUs))
                   .arg(secondsText(trigger_.pending()->endUs));
        break;
    case Trigger::State::Stopped:
        text = QStringLiteral("Stopped: %1 at %2 s (Arm for the next)")
                   .arg(what)
                   .arg(secondsText(trigger_.completed()->eventUs));
        break;
    }
    triggerState_->setText(text);
}

// Returns false with the recorder's reason in the status line if the file cannot be started. No
// card has to be there yet: the rows then begin with the first one found.
bool ScopeWindow::startRecording(const QString& path)
{
    if (!recorder_.start(path.toStdString(), clock_(), texts_.profile())) {
        setActionNote(QStringLiteral("Recording not started: %1.").arg(QString::fromStdString(recorder_.error())),
                      true);
        return false;
    }
    // Decided once for the whole recording. Arming or disarming later does not switch between
    // single reports and whole spans.
    recordTriggered_ = trigger_.state() != Trigger::State::Off;
    recordButton_->setText(QStringLiteral("Stop recording"));
    setActionNote(QStringLiteral("Recording %1card %2 to %3.")
                  .arg(recordTriggered_ ? QStringLiteral("the triggered spans of ") : QString())
                  .arg(shownCard_ ? QString::number(*shownCard_) : QStringLiteral("(the first found)"))
                  .arg(path));
    return true;
}

// Does nothing when nothing is recording, so callers need not ask first. A card that came back
// without sending a report since still gets its return written before the file is closed.
void ScopeWindow::stopRecording()
{
    if (!recorder_.recording()) return;
    const QString path = QString::fromStdString(recorder_.path());
    if ((returnPendingUs_ && !notePendingReturn(nullptr)) || !recorder_.stop()) {
        recordingFailed();
        return;
    }
    recordButton_->setText(QStringLiteral("Record…"));
    setActionNote(QStringLiteral("Recording ended: %1 rows in %2.").arg(recorder_.rows()).arg(path));
}

// Keeps the mark for later saves and writes it to a running recording. False means that this write
// failed; with no recording, or no card, there is nothing to fail. A triggered recording gets its
// marks along with each span from writeSpan.
bool ScopeWindow::noteMark(const CardMark& mark)
{
    // Marks older than the oldest report kept are of no use to a save, and dropping them keeps the
    // list from growing. With the oldest report at 100 s, a mark at 95 s goes.
    const int64_t oldest = oldestUs();
    while (!marks_.empty() && marks_.front().timeUs < oldest) marks_.pop_front();
    marks_.push_back(mark);
    return !recorder_.recording() || recordTriggered_ || !shownCard_ || recorder_.writeMark(*shownCard_, mark);
}

// Needs returnPendingUs_ to be set; callers test it first. firstReport is null when the card left
// again, or the recording ended, before any report came.
bool ScopeWindow::notePendingReturn(const InputSample* firstReport)
{
    // The first report's stamps when it was read before the return was seen.
    const bool atReport = firstReport && firstReport->timeUs < *returnPendingUs_;
    // The mark must not lie after the report that follows it. With the return seen at 20.000 s, a
    // first report stamped 19.990 s puts the mark at 19.990 s, and one stamped 20.010 s leaves it
    // at 20.000 s.
    const CardMark mark{atReport ? firstReport->timeUs : *returnPendingUs_, true,
                        atReport ? firstReport->wallUs : returnPendingWallUs_};
    // Cleared before the write, so the return is marked once even if that write fails.
    returnPendingUs_.reset();
    return noteMark(mark);
}

// The common end of each failed write or flush. The cause and the row count are read from the
// recorder, so call it before anything else is done with it. The signal carries the same text to
// whoever listens outside the window.
void ScopeWindow::recordingFailed()
{
    recordButton_->setText(QStringLiteral("Record…"));
    const QString why = QStringLiteral("Recording stopped: %1. The %2 rows before it are in the file.")
                            .arg(QString::fromStdString(recorder_.error()))
                            .arg(recorder_.rows());
    setActionNote(why, true);
    emit recordingLost(why);
}

void ScopeWindow::chooseRecordFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Record to CSV"), QString(),
                                                      QStringLiteral("CSV files (*.csv)"));
    // An empty path means the dialog was cancelled. Reports and frames go on while it is open, so
    // the recording starts when it closes.
    if (!path.isEmpty()) startRecording(path);
}

QImage ScopeWindow::chartPicture()
{
    // The chart as it stands, a caption above it (the card, and the times of
    // the first and last report shown, on the scope's clock and the wall
    // clock) and the legend of the shown channels to its right. The caption
    // and the legend also go into the file's text fields.
    const ColumnWindow& window = chart_->prepare();
    // The window's end is exclusive, hence the -1 for the last report.
    const size_t first = ring_.firstAtOrAfter(window.startUs());
    const InputSample* last = ring_.lastAtOrBefore(window.endUs() - 1);
    // Both searches can land outside the window. With 10 s to 20 s shown and reports at 5 s and 25
    // s, the first is found at 25 s and the last at 5 s; that order tells that no report is shown.
    const bool any = first < ring_.size() && last && ring_.at(first).timeUs <= last->timeUs;
    const auto when = [this](int64_t us) {
        const QDateTime wall = QDateTime::fromMSecsSinceEpoch((wallAtClockZeroUs_ + us) / 1000);
        return QStringLiteral("%1 s (%2)").arg(secondsText(us)).arg(wall.toString(Qt::ISODateWithMs));
    };
    const QString card = shownCard_ ? QString::number(*shownCard_) : QStringLiteral("none");
    const QString firstText = any ? when(ring_.at(first).timeUs) : QStringLiteral("none");
    const QString lastText = any ? when(last->timeUs) : QStringLiteral("none");
    const QString caption = any ? QStringLiteral("Card %1   first report shown %2   last %3").arg(card, firstText, lastText)
                                : QStringLiteral("Card %1   no report shown").arg(card);

    const QPixmap chart = chart_->grab();
    const qreal ratio = chart.devicePixelRatio();
    // The layout below is in device-independent pixels, while the grabbed picture may have more
    // pixels than that.
    const QSize chartSize = chart.deviceIndependentSize().toSize();
    const QFontMetrics metrics(font());
    const int line = metrics.height() + 2;
    QStringList legend;   // the names, for the text field
    QStringList labels;   // with the units, for the picture
    int legendWidth = 0;
    for (int channel = 0; channel < kChannels; ++channel) {
        if (!chart_->channelVisible(channel)) continue;
        legend << QString::fromStdString(texts_.name(channel));
        labels << QString::fromStdString(texts_.label(channel));
        // A swatch of 12 pixels, a gap of 6, then the text.
        legendWidth = std::max(legendWidth, 12 + 6 + metrics.horizontalAdvance(labels.back()));
    }
    legendWidth += 16;
    const int captionHeight = line + 6;
    // The caption may be wider than the chart and its legend, and the legend taller than the
    // chart, so each direction takes the larger.
    const QSize size(std::max(chartSize.width() + legendWidth, metrics.horizontalAdvance(caption) + 16),
                     captionHeight + std::max(chartSize.height(), static_cast<int>(legend.size()) * line + 8));
    // At a ratio of 2, a layout of 1000 by 500 becomes 2000 by 1000 pixels. Setting the ratio on
    // the image lets the painter go on with layout coordinates.
    QImage picture((QSizeF(size) * ratio).toSize(), QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(palette().color(QPalette::Window));
    QPainter painter(&picture);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(8, 3, size.width() - 16, line), Qt::AlignLeft | Qt::AlignVCenter, caption);
    painter.drawPixmap(0, captionHeight, chart);
    int y = captionHeight + 8;
    // labels holds the shown channels alone, so it is indexed by a counter of its own. Both loops
    // must skip the same channels.
    for (int channel = 0, shown = 0; channel < kChannels; ++channel) {
        if (!chart_->channelVisible(channel)) continue;
        const int x = chartSize.width() + 8;
        painter.fillRect(QRect(x, y + (line - 12) / 2, 12, 12), StripChart::channelColor(channel));
        painter.drawText(QRect(x + 18, y, legendWidth, line), Qt::AlignLeft | Qt::AlignVCenter, labels[shown++]);
        y += line;
    }
    // The painter has to let go of the image before its text fields are set and it is returned.
    painter.end();
    picture.setText(QStringLiteral("Card"), card);
    picture.setText(QStringLiteral("First report"), firstText);
    picture.setText(QStringLiteral("Last report"), lastText);
    picture.setText(QStringLiteral("Channels"), legend.join(QStringLiteral(" ")));
    if (!texts_.profile().file().empty())
        picture.setText(QStringLiteral("Profile"), QString::fromStdString(texts_.profile().file()));
    picture.setText(QStringLiteral("Software"), QStringLiteral("quendrix_scope"));
    return picture;
}

// Writes PNG whatever the path's suffix is, and tells the outcome in the status line.
bool ScopeWindow::saveChartPng(const QString& path)
{
    if (chartPicture().save(path, "PNG")) {
        setActionNote(QStringLiteral("Chart saved to %1.").arg(path));
        return true;
    }
    setActionNote(QStringLiteral("Chart not saved: %1 cannot be written.").arg(path), true);
    return false;
}

void ScopeWindow::choosePngFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save chart as PNG"), QString(),
                                                      QStringLiteral("PNG images (*.png)"));
    // The picture is taken after the dialog has closed, so a live chart has moved on by then; a
    // paused one has not.
    if (!path.isEmpty()) saveChartPng(path);
}

// Start and end of the span on screen, held or live, as saveReports takes them.
std::pair<int64_t, int64_t> ScopeWindow::shownSpanUs() const
{
    const int64_t end = view_.endUs(viewNowUs());
    return {end - view_.spanUs(), end};
}

// Saves the kept reports from fromUs to toUs, both included. The suffix decides the format: ".sr"
// in any case of letters where that support is built in, and CSV for everything else.
bool ScopeWindow::saveReports(const QString& path, int64_t fromUs, int64_t toUs)
{
#ifdef QUENDRIX_WITH_SR
    if (path.endsWith(QStringLiteral(".sr"), Qt::CaseInsensitive)) {
        std::vector<inputs_sr::TimedInputs> reports;
        // One past the end, so that a report at exactly toUs is still taken.
        const size_t end = ring_.firstAtOrAfter(toUs + 1);
        for (size_t i = ring_.firstAtOrAfter(fromUs); i < end; ++i) {
            card::Inputs inputs;
            inputs.analog = ring_.at(i).analog;
            inputs.digital = ring_.at(i).digital;
            reports.push_back(inputs_sr::TimedInputs{ring_.at(i).timeUs, inputs});
        }
        std::string error;
        inputs_sr::Written written;
        if (!inputs_sr::writeFile(path.toStdString(), reports, error, &written)) {
            setActionNote(QStringLiteral("Not saved: %1.").arg(QString::fromStdString(error)), true);
            return false;
        }
        // Of 100 reports with 3 merged it says 97 saved. Leaving some out also marks the note as a
        // problem, though the file was written.
        setActionNote(QStringLiteral("Saved %1 reports, %2 s to %3 s, to %4 as %5 samples at 1 kHz%6.")
                          .arg(reports.size() - written.merged)
                          .arg(secondsText(fromUs))
                          .arg(secondsText(toUs))
                          .arg(path)
                          .arg(written.samples)
                          .arg(written.merged ? QStringLiteral(" (%1 reports within the millisecond of the next left out)")
                                                    .arg(written.merged)
                                              : QString()),
                      written.merged > 0);
        return true;
    }
#endif
    // A recorder of its own, so that a recording under way is not touched.
    CsvRecorder file;
    // The steps run in order and stop at the first failure. Closing the file counts as a step, as
    // it can fail too. Without a card there are no rows to write.
    const bool saved = file.start(path.toStdString(), 0, texts_.profile()) &&
                       (!shownCard_ || file.writeSpan(*shownCard_, ring_, fromUs, toUs, marks_)) && file.stop();
    if (!saved) {
        setActionNote(QStringLiteral("Not saved: %1. %2 rows are in the file.")
                          .arg(QString::fromStdString(file.error()))
                          .arg(file.rows()),
                      true);
        return false;
    }
    setActionNote(QStringLiteral("Saved %1 rows, %2 s to %3 s, to %4.")
                      .arg(file.rows())
                      .arg(secondsText(fromUs))
                      .arg(secondsText(toUs))
                      .arg(path));
    return true;
}

// Without lastUs the span on screen is saved, otherwise that much up to now.
void ScopeWindow::chooseDataFile(std::optional<int64_t> lastUs)
{
    // The span is taken as the menu is picked, not once the dialog closes.
    std::pair<int64_t, int64_t> span = shownSpanUs();
    if (lastUs) {
        const int64_t now = viewNowUs();
        // Goes back no further than the oldest report. With now at 42 s and the oldest at 5 s, the
        // last 10 s are 32 s to 42 s, while the last 60 s become 5 s to 42 s.
        span = {*lastUs > now - oldestUs() ? oldestUs() : now - *lastUs, now};
    }
#ifdef QUENDRIX_WITH_SR
    const QString filter = QStringLiteral("CSV files (*.csv);;sigrok session files (*.sr)");
#else
    const QString filter = QStringLiteral("CSV files (*.csv)");
#endif
    QString chosen;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the reports"), QString(), filter, &chosen);
    // saveReports goes by the suffix, so choosing the session filter without typing one must add
    // it, or the file would be written as CSV.
    if (!path.isEmpty() && chosen.contains(QStringLiteral("*.sr")) && !path.endsWith(QStringLiteral(".sr"), Qt::CaseInsensitive))
        path += QStringLiteral(".sr");
    if (!path.isEmpty()) saveReports(path, span.first, span.second);
}

// Replaces the card by a recording. The file is read in full first, so one that cannot be read
// leaves the window and its card as they were. After that the feed is shut down, and the rows go
// into the ring the way Report puts live ones there, so the rest of the window works on them
// unchanged.
bool ScopeWindow::openRecording(const QString& path)
{
    std::string error;
    const auto recording = ReadOpenedRecording(path.toStdString(), error);
    if (!recording) {
        setActionNote(QStringLiteral("Not opened: %1.").arg(QString::fromStdString(error)), true);
        return false;
    }
    // A recording ends with the cards; its last note stays in the status line.
    const bool wasRecording = recorder_.recording();
    stopRecording();
    // Before the ring is cleared, so that no live report ends up among the file's.
    feed_->Shutdown();
    // A path that is not empty is how the other methods know that a file is shown.
    openedPath_ = path;
    present_ = false;
    goneAtUs_.reset();
    returnPendingUs_.reset();
    lost_ = 0;
    queueFulls_ = 0;
    ring_.clear();
    chart_->resetSamples();
    marks_.clear();
    latest_.reset();
    heldByTrigger_ = false;
    shownCard_.reset();
    bool afterBreak = true;
    int64_t endUs = 0;
    for (const OpenedRow& row : recording->rows) {
        if (!shownCard_) shownCard_ = row.card;
        // Marks count as well, so an unplug after the last report still belongs to the time shown.
        endUs = std::max(endUs, row.timeUs);
        // A row that is no report is a mark, of a return or of an unplug. The next report then
        // starts a new line on the chart.
        if (row.kind != OpenedRow::Kind::Report) {
            marks_.push_back(CardMark{row.timeUs, row.kind == OpenedRow::Kind::Returned, row.wallUs});
            afterBreak = true;
            continue;
        }
        InputSample sample;
        sample.timeUs = row.timeUs;
        sample.wallUs = row.wallUs;
        sample.analog = row.inputs.analog;
        sample.digital = row.inputs.digital;
        sample.afterBreak = afterBreak || row.lostBefore > 0 || row.mayHaveLostBefore;
        lost_ += row.lostBefore;
        queueFulls_ += row.mayHaveLostBefore ? 1 : 0;
        afterBreak = false;
        ring_.push(sample);
        chart_->addSample(ring_.newest());
    }
    while (!marks_.empty() && marks_.front().timeUs < oldestUs()) marks_.pop_front();
    if (!ring_.empty()) latest_ = ring_.newest();
    // Time stands still at the file's end, so a live view of a file shows its last span.
    stoppedAtUs_ = endUs;
    chart_->setHeldUntil(stoppedAtUs_);
    view_.goLive();
    cardBox_->clear();
    // No item data, unlike a card's entry; the box only names what is shown.
    cardBox_->addItem(shownCard_ ? QStringLiteral("%1 (file)").arg(*shownCard_) : QStringLiteral("(file)"));
    cardBox_->setEnabled(false);
    recordButton_->setEnabled(false);
    const QString name = QFileInfo(path).fileName();
    setWindowTitle(QStringLiteral("Quendrix Scope: %1").arg(name));
    // More reports may have gone through the ring than it can hold. The note then says how many of
    // the last ones were kept.
    const uint64_t reports = ring_.pushed();
    setCardNote(QStringLiteral("Showing %1 (%2): %3 reports, %4 s to %5 s%6.")
                    .arg(path)
                    .arg(recording->csv ? QStringLiteral("CSV") : QStringLiteral("JSON lines"))
                    .arg(reports)
                    .arg(secondsText(ring_.empty() ? 0 : ring_.at(0).timeUs))
                    .arg(secondsText(endUs))
                    .arg((reports > ring_.size() ? QStringLiteral(" (the last %1 of them kept)").arg(ring_.size())
                                                 : QString()) +
                         (lost_ ? QStringLiteral("; %1 reports lost in the recording").arg(lost_) : QString()) +
                         (queueFulls_ ? QStringLiteral("; reports may have been lost before %1 of its reports")
                                            .arg(queueFulls_)
                                      : QString())));
    // If opening the file ended a recording, the note on its rows stays; otherwise an old note
    // about something else is cleared.
    if (!wasRecording) setActionNote(QString());
    // The named columns are the profile's, when it was written with one:
    // names that differ point to another profile than the one shown.
    if (!recording->namedColumns.empty() && recording->namedColumns != inputs_csv::namedColumns(texts_.profile())) {
        QStringList names;
        for (const std::string& name : recording->namedColumns) names << QString::fromStdString(name);
        // Without a profile this is a hint. With one whose names differ it counts as a problem,
        // since the units shown may not be those of the recording.
        setActionNote(texts_.profile().file().empty()
                          ? QStringLiteral("Its named columns (%1) are shown by their raw columns: --profile gives "
                                           "the names and units.")
                                .arg(names.join(QStringLiteral(", ")))
                          : QStringLiteral("Its named columns (%1) are not those of the profile %2.")
                                .arg(names.join(QStringLiteral(", ")))
                                .arg(QString::fromStdString(texts_.profile().file())),
                      !texts_.profile().file().empty());
    }
    // Before applyView, as an event found here moves the view. With the trigger off the view stays
    // at the file's end.
    if (trigger_.state() != Trigger::State::Off) searchFile();
    applyView();
    showTriggerState();
    dirty_ = true;
    return true;
}

// Runs the trigger over the kept reports as if they were coming in now, always from the first. A
// single trigger stops at its first event; in the other modes each completed capture moves the
// view, which ends at the last one.
void ScopeWindow::searchFile()
{
    if (trigger_.state() == Trigger::State::Off) return;
    trigger_.arm(trigger_.settings(), view_.spanUs());
    heldByTrigger_ = false;
    const int channel = trigger_.settings().channel;
    for (size_t i = 0; i < ring_.size() && trigger_.state() != Trigger::State::Stopped; ++i) {
        const InputSample& sample = ring_.at(i);
        if (trigger_.onSample(sample.timeUs, sample.channel(channel), sample.afterBreak)) onCaptureCompleted();
    }
    // No report is still to come: a capture the file's end cut short is complete.
    if (trigger_.onTime(std::numeric_limits<int64_t>::max())) onCaptureCompleted();
    // Nothing found: the view goes back to the end of the file and does not stay at an event of an
    // earlier search.
    if (!heldByTrigger_) {
        view_.goLive();
        applyView();
    }
}

void ScopeWindow::chooseOpenFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open a recording"), QString(),
                                                      QStringLiteral("Recordings (*.csv *.jsonl *.json);;All files (*)"));
    if (!path.isEmpty()) openRecording(path);
}

// Puts both loss counts since the card was chosen into one note. Report calls it after a loss, so
// at least one part is there.
QString ScopeWindow::lossNote(uint16_t card) const
{
    QStringList losses;
    if (lost_) losses << QStringLiteral("%1 reports lost (the scope fell more than ten minutes behind)").arg(lost_);
    if (queueFulls_)
        losses << QStringLiteral("reports may have been lost in the system's queue before %1 report%2 (the scope's "
                                 "reader fell behind)")
                      .arg(queueFulls_)
                      .arg(queueFulls_ == 1 ? QString() : QStringLiteral("s"));
    return QStringLiteral("Card %1: %2.").arg(card).arg(losses.join(QStringLiteral("; ")));
}

// The card's note and the note on the user's last action are kept apart, so that a card coming or
// going does not wipe out where a file was saved.
void ScopeWindow::setCardNote(const QString& text, bool problem)
{
    cardNote_ = text;
    cardNoteProblem_ = problem;
    showStatus();
}

void ScopeWindow::setActionNote(const QString& text, bool problem)
{
    actionNote_ = text;
    actionNoteProblem_ = problem;
    showStatus();
}

void ScopeWindow::showStatus()
{
    // A profile made for another card names that card's wiring, not this
    // one's: said beside what the shown card does, for as long as it is shown.
    const std::optional<uint16_t> profileCard = texts_.profile().card();
    const QString profileNote =
        profileCard && shownCard_ && *profileCard != *shownCard_
            ? QStringLiteral("The profile %1 is for card %2, not card %3.")
                  .arg(QString::fromStdString(texts_.profile().file()))
                  .arg(*profileCard)
                  .arg(*shownCard_)
            : QString();
    // The card comes first, then the profile's mismatch, then the last action; empty ones leave no
    // gap.
    QStringList notes;
    for (const QString& note : {cardNote_, profileNote, actionNote_})
        if (!note.isEmpty()) notes << note;
    status_->setText(notes.join(QStringLiteral("  ")));
    // One colour for the whole line: a single problem among the notes turns all of it red.
    status_->setStyleSheet(cardNoteProblem_ || actionNoteProblem_ || !profileNote.isEmpty()
                               ? QStringLiteral("color: #a00000;")
                               : QString());
}
