#include "scope/scope_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

QString ChannelName(int channel)
{
    return channel < kAnalogChannels ? QStringLiteral("An-%1").arg(channel + 1)
                                     : QStringLiteral("IN%1").arg(channel - kAnalogChannels + 1);
}

namespace {

QString spanText(int seconds)
{
    return seconds < 60 ? QStringLiteral("%1 s").arg(seconds) : QStringLiteral("%1 min").arg(seconds / 60);
}

QString secondsText(int64_t us)
{
    return QString::number(static_cast<double>(us) / 1e6, 'f', 3);
}

} // namespace

ScopeWindow::ScopeWindow(HidBus& bus, MainThread& mainThread, const ScopeOptions& options,
                         std::function<int64_t()> clock)
    : clock_(std::move(clock)), ring_(kRingCapacity)
{
    if (!clock_) {
        const auto origin = std::chrono::steady_clock::now();
        clockOrigin_ = std::chrono::duration<double>(origin.time_since_epoch()).count();
        clock_ = [origin] {
            return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin)
                .count();
        };
    }
    shownCard_ = options.card;
    setWindowTitle(QStringLiteral("Quendrix Scope"));
    buildControls(options);
    feed_ = std::make_unique<CardFeed>(bus, mainThread, *this);
    updateBanner();
    connect(&frameTimer_, &QTimer::timeout, this, &ScopeWindow::onFrame);
    frameTimer_.start(1000 / kFramesPerSecond);
}

ScopeWindow::~ScopeWindow()
{
    shutdown();
}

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
    for (int seconds : kSpans) spanBox_->addItem(spanText(seconds), seconds);
    spanBox_->setCurrentIndex(spanBox_->findData(options.spanSeconds));
    top->addWidget(spanBox_);
    top->addSpacing(12);
    pauseButton_ = new QPushButton(QStringLiteral("Pause"));
    recordButton_ = new QPushButton(QStringLiteral("Record…"));
    saveButton_ = new QPushButton(QStringLiteral("Save PNG…"));
    top->addWidget(pauseButton_);
    top->addWidget(recordButton_);
    top->addWidget(saveButton_);
    top->addStretch(1);

    chart_ = new StripChart(ring_, clock_);
    chart_->setSpanSeconds(options.spanSeconds);

    auto* legend = new QGridLayout;
    legend->setVerticalSpacing(2);
    for (int channel = 0; channel < kChannels; ++channel) {
        QPixmap swatch(12, 12);
        swatch.fill(StripChart::channelColor(channel));
        auto* box = new QCheckBox(ChannelName(channel));
        box->setIcon(QIcon(swatch));
        box->setChecked(true);
        auto* value = new QLabel(QStringLiteral("–"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        const int row = channel + (channel >= kAnalogChannels ? 1 : 0); // a gap before the lanes
        legend->addWidget(box, row, 0);
        legend->addWidget(value, row, 1);
        channelBoxes_[static_cast<size_t>(channel)] = box;
        valueLabels_[static_cast<size_t>(channel)] = value;
        connect(box, &QCheckBox::toggled, this, [this, channel](bool on) { chart_->setChannelVisible(channel, on); });
    }
    legend->setRowMinimumHeight(kAnalogChannels, 8);
    legend->setRowStretch(kChannels + 1, 1);

    auto* middle = new QHBoxLayout;
    middle->addWidget(chart_, 1);
    middle->addLayout(legend);

    readout_ = new QLabel;
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readout_->setMinimumHeight(readout_->fontMetrics().height());
    // Its line is longer than the window is wide: it is cut at the window's
    // edge rather than widening the window when the cursor enters the chart.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_ = new QLabel;
    status_->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addWidget(readout_);
    layout->addWidget(status_);
    resize(1000, 560);

    connect(cardBox_, &QComboBox::activated, this, [this](int index) {
        const QVariant number = cardBox_->itemData(index);
        if (number.isValid()) showCard(static_cast<uint16_t>(number.toUInt()));
    });
    connect(spanBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { chart_->setSpanSeconds(spanBox_->itemData(index).toInt()); });
    connect(pauseButton_, &QPushButton::clicked, this, [this] { setPaused(!paused_); });
    connect(recordButton_, &QPushButton::clicked, this, [this] {
        if (recorder_.recording()) stopRecording();
        else chooseRecordFile();
    });
    connect(saveButton_, &QPushButton::clicked, this, &ScopeWindow::choosePngFile);
    connect(chart_, &StripChart::cursorMoved, this, &ScopeWindow::onCursor);
}

void ScopeWindow::start()
{
    feed_->Start();
    if (feed_->Cards().empty()) CardsChanged(); // says that it waits
}

void ScopeWindow::shutdown()
{
    frameTimer_.stop();
    if (feed_) feed_->Shutdown();
    stopRecording();
}

void ScopeWindow::closeEvent(QCloseEvent* event)
{
    shutdown();
    QWidget::closeEvent(event);
}

void ScopeWindow::CardsChanged()
{
    const auto& cards = feed_->Cards();
    if (!shownCard_ && !cards.empty()) shownCard_ = cards.front().number;
    const CardFeed::Card* shown = shownCard_ ? feed_->Find(*shownCard_) : nullptr;
    if (shown && !present_) {
        present_ = true;
        goneAtUs_.reset();
        nextAfterBreak_ = true;
        chart_->setHeldUntil(std::nullopt);
        if (!paused_) chart_->freezeAt(std::nullopt);
    }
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

void ScopeWindow::fillCardBox()
{
    cardBox_->clear();
    for (const auto& card : feed_->Cards()) cardBox_->addItem(QString::number(card.number), card.number);
    if (shownCard_ && !present_)
        cardBox_->addItem(QStringLiteral("%1 (not plugged in)").arg(*shownCard_), *shownCard_);
    cardBox_->setCurrentIndex(shownCard_ ? cardBox_->findData(*shownCard_) : -1);
}

void ScopeWindow::showCard(uint16_t number)
{
    if (shownCard_ == number) return;
    if (recorder_.recording()) {
        stopRecording();
    }
    shownCard_ = number;
    present_ = feed_->Find(number) != nullptr;
    goneAtUs_.reset();
    ring_.clear();
    latest_.reset();
    lost_ = 0;
    nextAfterBreak_ = true;
    chart_->resetSamples();
    chart_->setHeldUntil(present_ ? std::nullopt : std::optional<int64_t>(clock_()));
    if (!paused_) chart_->freezeAt(present_ ? std::nullopt : std::optional<int64_t>(clock_()));
    for (QLabel* label : valueLabels_) label->setText(QStringLiteral("–"));
    CardsChanged();
    dirty_ = true;
}

void ScopeWindow::Report(uint16_t card, const InputReport& report)
{
    if (!shownCard_ || card != *shownCard_) return;
    const int64_t timeUs =
        clockOrigin_ ? static_cast<int64_t>(std::llround((report.t - *clockOrigin_) * 1e6)) : clock_();
    InputSample sample = SampleOf(report, timeUs);
    // A loss breaks the line, as an unplug does, so that no slope is drawn
    // across reports that never came.
    sample.afterBreak = nextAfterBreak_ || report.lostBefore > 0;
    nextAfterBreak_ = false;
    if (report.lostBefore > 0) {
        lost_ += report.lostBefore;
        setCardNote(QStringLiteral("Card %1: %2 reports lost (the scope fell more than ten minutes behind).")
                        .arg(card)
                        .arg(lost_),
                    true);
    }
    ring_.push(sample);
    chart_->addSample(ring_.newest());
    latest_ = ring_.newest();
    dirty_ = true;
    if (recorder_.recording() && !recorder_.write(card, ring_.newest())) recordingFailed();
}

void ScopeWindow::CardUnplugged(uint16_t card)
{
    if (!shownCard_ || card != *shownCard_) return;
    const int64_t now = clock_();
    present_ = false;
    goneAtUs_ = now;
    nextAfterBreak_ = true;
    chart_->setHeldUntil(now);
    if (!paused_) chart_->freezeAt(now);
    if (recorder_.recording()) {
        const QString path = QString::fromStdString(recorder_.path());
        const int64_t wallUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        const bool written = recorder_.writeUnplugged(card, now, wallUs) && recorder_.stop();
        if (!written) {
            recordingFailed();
        } else {
            recordButton_->setText(QStringLiteral("Record…"));
            setActionNote(QStringLiteral("Recording ended with the card's unplugging: %1 rows in %2.")
                              .arg(recorder_.rows())
                              .arg(path));
        }
    }
    updateBanner();
    dirty_ = true;
}

void ScopeWindow::setPaused(bool paused)
{
    paused_ = paused;
    pauseButton_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (paused) chart_->freezeAt(clock_());
    else chart_->freezeAt(present_ ? std::nullopt : std::optional<int64_t>(clock_()));
    updateBanner();
    dirty_ = true;
}

void ScopeWindow::updateBanner()
{
    if (shownCard_ && !present_) chart_->setBanner(QStringLiteral("Card %1 unplugged: waiting for it").arg(*shownCard_));
    else if (!shownCard_) chart_->setBanner(QStringLiteral("No card"));
    else if (paused_) chart_->setBanner(QStringLiteral("Paused"));
    else chart_->setBanner(QString());
}

void ScopeWindow::onFrame()
{
    if (recorder_.recording() && !recorder_.flush()) recordingFailed();
    // A live chart scrolls even without new reports; a frozen one changes
    // only when something happened.
    if (!dirty_ && !(chart_->live() && present_)) return;
    dirty_ = false;
    if (latest_) {
        for (int channel = 0; channel < kChannels; ++channel)
            valueLabels_[static_cast<size_t>(channel)]->setText(QString::number(latest_->channel(channel)));
    }
    chart_->update();
    ++frames_;
    // A chart full of fast-changing inputs over a long span costs more to
    // draw: the frames then come further apart, so that drawing takes at
    // most about a third of the time.
    const int interval = std::clamp(static_cast<int>(3 * chart_->lastPaintMs()), 1000 / kFramesPerSecond, 500);
    if (interval != frameTimer_.interval()) frameTimer_.setInterval(interval);
}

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
        text += QStringLiteral("  %1 %2").arg(ChannelName(channel)).arg(sample->channel(channel));
    readout_->setText(text);
}

bool ScopeWindow::startRecording(const QString& path)
{
    if (!recorder_.start(path.toStdString(), clock_())) {
        setActionNote(QStringLiteral("Recording not started: %1.").arg(QString::fromStdString(recorder_.error())),
                      true);
        return false;
    }
    recordButton_->setText(QStringLiteral("Stop recording"));
    setActionNote(QStringLiteral("Recording card %1 to %2.")
                  .arg(shownCard_ ? QString::number(*shownCard_) : QStringLiteral("(the first found)"))
                  .arg(path));
    return true;
}

void ScopeWindow::stopRecording()
{
    if (!recorder_.recording()) return;
    const QString path = QString::fromStdString(recorder_.path());
    if (!recorder_.stop()) {
        recordingFailed();
        return;
    }
    recordButton_->setText(QStringLiteral("Record…"));
    setActionNote(QStringLiteral("Recording ended: %1 rows in %2.").arg(recorder_.rows()).arg(path));
}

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
    if (!path.isEmpty()) startRecording(path);
}

bool ScopeWindow::saveChartPng(const QString& path)
{
    if (chart_->grab().save(path, "PNG")) {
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
    if (!path.isEmpty()) saveChartPng(path);
}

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
    status_->setText(actionNote_.isEmpty()  ? cardNote_
                     : cardNote_.isEmpty() ? actionNote_
                                           : cardNote_ + QStringLiteral("  ") + actionNote_);
    status_->setStyleSheet(cardNoteProblem_ || actionNoteProblem_ ? QStringLiteral("color: #a00000;") : QString());
}
