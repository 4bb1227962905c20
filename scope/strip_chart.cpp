#include "scope/strip_chart.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kLeftMargin = 44; // at least; wider for long names and marks
constexpr int kMaxLeftMargin = 160;
constexpr int kRightMargin = 8;
constexpr int kTopMargin = 8;
constexpr int kBottomMargin = 22; // the time labels
constexpr int kLaneHeight = 16;
constexpr int kLaneGap = 2;
constexpr int kDigitalGap = 10; // between the traces and the first lane
// A press that moves less than this is a click, not a drag.
constexpr int kClickSlop = 3;

// A time-axis label: microseconds from the axis's origin.
QString timeLabel(int64_t us)
{
    if (us == 0) return QStringLiteral("0");
    const QString sign = us < 0 ? QStringLiteral("-") : QStringLiteral("+");
    const int64_t size = us < 0 ? -us : us;
    if (size < 1000000) return sign + QStringLiteral("%1 ms").arg(static_cast<double>(size) / 1000.0);
    if (size % 60000000 == 0 && size >= 120000000) return sign + QStringLiteral("%1 min").arg(size / 60000000);
    return sign + QStringLiteral("%1 s").arg(static_cast<double>(size) / 1e6);
}

} // namespace

StripChart::StripChart(const SampleRing& ring, std::function<int64_t()> clock, QWidget* parent)
    : QWidget(parent), ring_(ring), clock_(std::move(clock))
{
    visible_.fill(true);
    for (int i = 0; i < kDigitalChannels; ++i) laneNames_ << QStringLiteral("IN%1").arg(i + 1);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(360, kTopMargin + 120 + kDigitalGap + kDigitalChannels * (kLaneHeight + kLaneGap) + kBottomMargin);
}

QColor StripChart::channelColor(int channel)
{
    // Eight colours that stay apart on white, then the same eight again for
    // the lanes, which are told apart by their place anyway.
    static const QColor kColors[] = {
        QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
        QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf),
        QColor(0x33, 0x33, 0x33), QColor(0x7f, 0x7f, 0x00)};
    if (channel < kAnalogChannels) return kColors[channel];
    // Lanes start over at the first colour: with eight analog channels, channel 8 takes entry 0
    // and channel 17 entry 9.
    return kColors[(channel - kAnalogChannels) % 10];
}

QRect StripChart::plotRect() const
{
    return QRect(leftMargin_, kTopMargin, std::max(1, width() - leftMargin_ - kRightMargin),
                 std::max(1, height() - kTopMargin - kBottomMargin));
}

QRect StripChart::analogRect() const
{
    const QRect plot = plotRect();
    const int lanes = kDigitalGap + kDigitalChannels * (kLaneHeight + kLaneGap);
    // The analog part takes what the lanes leave, but never less than 32 pixels; in a plot too low
    // for both, the lanes run past its bottom.
    return QRect(plot.left(), plot.top(), plot.width(), std::max(32, plot.height() - lanes));
}

QRect StripChart::laneRect(int digitalInput) const
{
    const QRect analog = analogRect();
    // QRect's bottom() is the last row inside, hence the + 1. An analog part in rows 8 to 127 puts
    // the first lane at 127 + 1 + 10 = 138 and the tenth at 300.
    const int top = analog.bottom() + 1 + kDigitalGap + digitalInput * (kLaneHeight + kLaneGap);
    return QRect(analog.left(), top, analog.width(), kLaneHeight);
}

double StripChart::yOfRaw(double raw) const
{
    const QRect r = analogRect();
    return r.bottom() - raw * (r.height() - 1) / 255.0;
}

void StripChart::setValueAxis(std::vector<AxisTick> ticks, const QString& caption, QColor color)
{
    ++generation_;
    ticks_ = std::move(ticks);
    axisCaption_ = caption;
    axisColor_ = color;
    fitLeftMargin();
}

void StripChart::setLaneNames(const QStringList& names)
{
    ++generation_;
    laneNames_ = names;
    fitLeftMargin();
}

void StripChart::fitLeftMargin()
{
    int widest = 0;
    for (const AxisTick& tick : ticks_)
        widest = std::max(widest, fontMetrics().horizontalAdvance(QString::fromStdString(tick.text)));
    for (const QString& name : laneNames_) widest = std::max(widest, fontMetrics().horizontalAdvance(name));
    leftMargin_ = std::clamp(widest + 8, kLeftMargin, kMaxLeftMargin);
}

int StripChart::yOf(int channel, int value) const
{
    if (channel < kAnalogChannels) {
        const QRect r = analogRect();
        // Adding 127 rounds to the nearest row. With 120 rows ending at y 127, value 0 gives 127,
        // 128 gives 127 - 60 = 67 and 255 gives 8, the top row.
        return r.bottom() - (value * (r.height() - 1) + 127) / 255;
    }
    const QRect lane = laneRect(channel - kAnalogChannels);
    return value ? lane.top() + 2 : lane.bottom() - 2;
}

int64_t StripChart::columnUs() const
{
    // One column to spare: the columns are aligned to the clock, so that any
    // span ending anywhere in the last column still fits whole, a trigger's
    // event at 0 % included.
    const int64_t columns = std::max(1, plotRect().width() - 1);
    return std::max<int64_t>(1, (spanUs_ + columns - 1) / columns);
}

int64_t StripChart::viewEndUs() const
{
    return frozenAt_ ? *frozenAt_ : clock_();
}

const ColumnWindow& StripChart::prepare()
{
    const int columns = plotRect().width();
    const int64_t colUs = columnUs();
    const auto fits = [&](const std::unique_ptr<ColumnWindow>& w) {
        return w && w->columns() == columns && w->columnUs() == colUs;
    };
    if (!frozenAt_) {
        if (!fits(liveWindow_)) {
            liveWindow_ = std::make_unique<ColumnWindow>(columns, colUs);
            liveWindow_->rebuild(ring_, liveWindow_->columnOf(viewEndUs()));
        }
        liveWindow_->slideTo(liveWindow_->columnOf(viewEndUs()));
        shown_ = liveWindow_.get();
    } else {
        const int64_t last = fits(frozenWindow_) ? frozenWindow_->columnOf(*frozenAt_) : 0;
        if (fits(frozenWindow_) && frozenBuiltFor_ && *frozenAt_ > *frozenBuiltFor_ &&
            last - frozenWindow_->lastColumn() < frozenWindow_->columns()) {
            // Moved on (a trigger's next capture): only the reports of its
            // last column and after are new to it.
            frozenWindow_->moveOn(ring_, last);
        } else if (!fits(frozenWindow_) || frozenBuiltFor_ != frozenAt_) {
            frozenWindow_ = std::make_unique<ColumnWindow>(columns, colUs);
            frozenWindow_->rebuild(ring_, frozenWindow_->columnOf(*frozenAt_));
        }
        frozenBuiltFor_ = frozenAt_;
        shown_ = frozenWindow_.get();
    }
    return *shown_;
}

void StripChart::addSample(const InputSample& sample)
{
    // The frozen window keeps what it shows; the live one takes every sample
    // so that it is ready when the view goes live again.
    if (liveWindow_) liveWindow_->add(sample);
    // The last frame held the value before it up to its own now; after a
    // break no value held there, and that stretch lies left of where a
    // frame draws again.
    if (sample.afterBreak) ++generation_;
}

void StripChart::resetSamples()
{
    ++generation_;
    liveWindow_.reset();
    frozenWindow_.reset();
    shown_ = nullptr;
}

void StripChart::setSpanUs(int64_t spanUs)
{
    spanUs = std::max<int64_t>(1, spanUs);
    if (spanUs == spanUs_) return;
    ++generation_;
    spanUs_ = spanUs;
}

void StripChart::freezeAt(std::optional<int64_t> endUs)
{
    if (endUs == frozenAt_) return;
    // A frozen view moved on (a trigger's next capture) is drawn as a live
    // one: the picture moves left and the new columns are drawn. Anything
    // else (freezing, going live, moving back) draws it all.
    if (!(frozenAt_ && endUs && *endUs > *frozenAt_)) {
        ++generation_;
        // Built afresh at the next drawing. The window itself stays until
        // then: shown_ may point at it, and the event handlers that got us
        // here read it after this returns.
        frozenBuiltFor_.reset();
    }
    frozenAt_ = endUs;
}

void StripChart::setCursors(std::optional<int64_t> a, std::optional<int64_t> b)
{
    if (a == cursorA_ && b == cursorB_) return;
    cursorA_ = a;
    cursorB_ = b;
}

void StripChart::setHeldUntil(std::optional<int64_t> timeUs)
{
    ++generation_;
    heldUntil_ = timeUs;
}

void StripChart::setBanner(const QString& text)
{
    banner_ = text;
}

void StripChart::setChannelVisible(int channel, bool visible)
{
    ++generation_;
    visible_[static_cast<size_t>(channel)] = visible;
}

int StripChart::xOf(int64_t timeUs) const
{
    if (!shown_) return -1;
    // Not limited to the plot: a time outside the window gives an x outside it.
    return plotRect().left() + static_cast<int>(shown_->columnOf(timeUs) - shown_->firstColumn());
}

// With columns of 14,125 us, a pixel over column 100 gives 101 * 14,125 - 1 = 1,426,624 us.
int64_t StripChart::timeAt(int x) const
{
    if (!shown_) return -1;
    const int64_t column = shown_->firstColumn() + (x - plotRect().left());
    // The end of the column: every sample drawn in it is at or before then.
    return (column + 1) * shown_->columnUs() - 1;
}

void StripChart::resizeEvent(QResizeEvent* event)
{
    ++generation_;
    QWidget::resizeEvent(event);
    update();
}

void StripChart::paintEvent(QPaintEvent* /*event*/)
{
    QElapsedTimer timer;
    timer.start();
    const ColumnWindow& window = prepare();
    renderLayer(window);
    QPainter painter(this);
    painter.drawImage(0, 0, layer_);
    drawTimeGrid(painter, window);
    drawCursors(painter);
    if (!axisCaption_.isEmpty()) {
        // In the plot's top left corner, over the traces but readable.
        const QRect box = painter.fontMetrics().boundingRect(axisCaption_).adjusted(-3, -1, 3, 1);
        const QRect placed(analogRect().left() + 2, analogRect().top() + 2, box.width(), box.height());
        painter.fillRect(placed, QColor(255, 255, 255, 220));
        painter.setPen(axisColor_.isValid() ? axisColor_ : palette().color(QPalette::WindowText));
        painter.drawText(placed, Qt::AlignCenter, axisCaption_);
    }

    const QRect plot = plotRect();
    if (cursorX_ >= plot.left() && cursorX_ <= plot.right()) {
        painter.setPen(QPen(QColor(0, 0, 0, 90), 1, Qt::DashLine));
        painter.drawLine(cursorX_, plot.top(), cursorX_, plot.bottom());
    }
    if (!banner_.isEmpty()) {
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        const QRect box = painter.fontMetrics().boundingRect(banner_).adjusted(-8, -4, 8, 4);
        const QRect placed(analogRect().center().x() - box.width() / 2, analogRect().top() + 10, box.width(),
                           box.height());
        painter.fillRect(placed, QColor(255, 248, 200));
        painter.setPen(QColor(120, 80, 0));
        painter.drawRect(placed.adjusted(0, 0, -1, -1));
        painter.drawText(placed, Qt::AlignCenter, banner_);
    }
    lastPaintMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void StripChart::renderLayer(const ColumnWindow& window)
{
    // Live (or frozen and moved on), the columns left of the last one drawn
    // do not change: the layer moves them left by as many columns as time
    // moved on, and only the columns from the last one drawn on are drawn
    // again. A new frozen view, a card that went, or anything else that
    // changes the picture draws it all.
    const QRect plot = plotRect();
    const qreal ratio = devicePixelRatioF();
    const int scale = qRound(ratio);
    // A frozen view that has not changed is drawn already.
    if (frozenAt_ && frozenAt_ == layerFrozenAt_ && layerGeneration_ == generation_ && layer_.size() == size() * scale &&
        layerColumnUs_ == window.columnUs() && layerFirstColumn_ == window.firstColumn() &&
        layerLastColumn_ == window.lastColumn())
        return;
    const bool scrollable = !heldUntil_ && scale == ratio && layerGeneration_ == generation_ &&
                            layer_.size() == size() * scale && layerColumnUs_ == window.columnUs();
    const int64_t shift = window.firstColumn() - layerFirstColumn_;
    int dirtyLeft = plot.left();
    if (scrollable && shift >= 0 && shift < window.columns()) {
        const int bytesPerPixel = layer_.depth() / 8;
        const int from = (plot.left() + static_cast<int>(shift)) * scale * bytesPerPixel;
        const int length = (window.columns() - static_cast<int>(shift)) * scale * bytesPerPixel;
        for (int y = plot.top() * scale; y < (plot.bottom() + 1) * scale; ++y) {
            uchar* line = layer_.scanLine(y);
            std::memmove(line + plot.left() * scale * bytesPerPixel, line + from, static_cast<size_t>(length));
        }
        // From the column before the last one drawn: the hold line into the
        // last column starts there.
        dirtyLeft = std::max(plot.left(), plot.left() + static_cast<int>(layerLastColumn_ - window.firstColumn()) - 1);
    } else {
        layer_ = QImage(size() * scale, QImage::Format_RGB32);
        layer_.setDevicePixelRatio(scale);
        dirtyLeft = 0;
    }

    QPainter painter(&layer_);
    const QRect dirty(dirtyLeft, 0, width() - dirtyLeft, height());
    painter.setClipRect(dirty);
    painter.fillRect(dirty, palette().window());
    painter.fillRect(analogRect(), Qt::white);
    for (int i = 0; i < kDigitalChannels; ++i) painter.fillRect(laneRect(i), Qt::white);
    drawValueGrid(painter);
    // Whole pixels, no smoothing: each column's stroke covers exactly the
    // values its samples took.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int channel = 0; channel < kChannels; ++channel)
        if (visible_[static_cast<size_t>(channel)]) drawChannel(painter, window, channel, dirtyLeft - plot.left());

    layerFirstColumn_ = window.firstColumn();
    layerLastColumn_ = window.lastColumn();
    layerColumnUs_ = window.columnUs();
    layerGeneration_ = generation_;
    layerFrozenAt_ = frozenAt_;
}

void StripChart::drawValueGrid(QPainter& painter)
{
    const QRect analog = analogRect();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor gridColor(225, 225, 225);
    const QColor textColor = palette().color(QPalette::WindowText);
    const int textHeight = painter.fontMetrics().height();
    const QColor tickColor = axisColor_.isValid() ? axisColor_ : textColor;
    for (const AxisTick& tick : ticks_) {
        // A whole count where its trace is drawn, a value between counts
        // where it falls.
        const int y = tick.raw == std::floor(tick.raw) ? yOf(0, static_cast<int>(tick.raw))
                                                       : static_cast<int>(std::lround(yOfRaw(tick.raw)));
        painter.setPen(gridColor);
        painter.drawLine(analog.left(), y, analog.right(), y);
        painter.setPen(tickColor);
        painter.drawText(QRect(0, y - textHeight / 2, leftMargin_ - 6, textHeight), Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdString(tick.text));
    }
    for (int i = 0; i < kDigitalChannels; ++i) {
        const QRect lane = laneRect(i);
        painter.setPen(textColor);
        painter.drawText(QRect(0, lane.top(), leftMargin_ - 6, lane.height()), Qt::AlignRight | Qt::AlignVCenter,
                         laneNames_.value(i));
    }
}

void StripChart::drawTimeGrid(QPainter& painter, const ColumnWindow& window)
{
    // Time marks about every sixth of the span, on a 1-2-5 scale, counted
    // from the origin (the right edge, or a trigger's event): ticks under the plot, not lines across it, as they stand
    // still while the traces move under them, and every pixel of a trace
    // keeps its colour.
    const QRect plot = plotRect();
    const QColor lineColor = palette().color(QPalette::WindowText);
    const QColor textColor = palette().color(QPalette::WindowText);
    const int textHeight = painter.fontMetrics().height();
    int64_t step = 1000; // 1 ms
    for (int64_t decade = 1000; decade <= int64_t{600} * 1000000; decade *= 10) {
        for (int64_t m : {1, 2, 5}) {
            const int64_t candidate = decade * m;
            if (candidate * 6 <= spanUs_) step = candidate;
        }
    }
    // Whole minutes, once the steps are that long.
    if (step >= 100000000) step = step >= 200000000 ? 120000000 : 60000000;
    // Marks at whole steps from the origin, as far as the window reaches.
    const int64_t origin = timeOrigin_ ? *timeOrigin_ : window.endUs() - 1;
    const int64_t fromStep = -((origin - window.startUs()) / step);
    const int64_t toStep = (window.endUs() - 1 - origin) / step;
    for (int64_t k = fromStep; k <= toStep; ++k) {
        const int x = plot.left() + static_cast<int>(window.columnOf(origin + k * step) - window.firstColumn());
        if (x < plot.left() || x > plot.right()) continue;
        painter.setPen(lineColor);
        painter.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 3);
        painter.setPen(textColor);
        const QString label = timeLabel(k * step);
        const int half = painter.fontMetrics().horizontalAdvance(label) / 2 + 1;
        // Under its mark, but whole: the last one is kept inside the widget.
        const int centre = std::min(x, width() - 1 - half);
        painter.drawText(QRect(centre - half, plot.bottom() + 4, 2 * half, textHeight), Qt::AlignHCenter | Qt::AlignTop,
                         label);
    }
}

void StripChart::setTimeOrigin(std::optional<int64_t> timeUs)
{
    if (timeUs == timeOrigin_) return;
    timeOrigin_ = timeUs;
}

void StripChart::drawCursors(QPainter& painter)
{
    const QRect plot = plotRect();
    const std::pair<const std::optional<int64_t>*, QString> cursors[] = {{&cursorA_, QStringLiteral("A")},
                                                                         {&cursorB_, QStringLiteral("B")}};
    for (const auto& [time, name] : cursors) {
        if (!*time) continue;
        const int x = xOf(**time);
        if (x < plot.left() || x > plot.right()) continue;
        painter.setPen(QPen(QColor(200, 0, 160), 1));
        painter.drawLine(x, plot.top(), x, plot.bottom());
        const QRect label(x + 2, plot.top(), painter.fontMetrics().horizontalAdvance(name) + 4,
                          painter.fontMetrics().height());
        painter.fillRect(label, QColor(255, 255, 255, 200));
        painter.drawText(label, Qt::AlignCenter, name);
    }
}

void StripChart::drawChannel(QPainter& painter, const ColumnWindow& window, int channel, int fromColumn)
{
    const auto c = static_cast<size_t>(channel);
    const int left = plotRect().left();
    painter.setPen(QPen(channelColor(channel), 1));
    QPolygon line;
    int lastValue = 0;
    const auto flush = [&] {
        // A polyline of one point draws nothing, so a lone point is drawn as such.
        if (line.size() == 1) painter.drawPoint(line[0]);
        else if (line.size() > 1) painter.drawPolyline(line);
        line.clear();
    };
    // Columns left of fromColumn are drawn already: start at the last one
    // with reports before it, whose last value holds into it.
    int start = 0;
    for (int i = std::min(fromColumn, window.columns()) - 1; i > 0; --i) {
        if (window.column(i).count > 0) {
            start = i;
            break;
        }
    }
    // The last sample before the window gives the value at the left edge; without it the trace
    // would begin at its first report.
    if (start == 0 && window.before()) {
        lastValue = window.before()->channel(channel);
        line << QPoint(left, yOf(channel, lastValue));
    }
    for (int i = start; i < window.columns(); ++i) {
        const ColumnSummary& column = window.column(i);
        if (column.count == 0) continue;
        const int x = left + i;
        // After a break the old line ends at its last point, and no held value bridges the gap.
        if (column.afterBreak) flush();
        // The value held since the last report, then this column's range.
        else if (!line.isEmpty()) line << QPoint(x, yOf(channel, lastValue));
        // Reports of 10, 200 and 50 in one column give the points 10, 10, 200, 50: the stroke
        // spans the whole range and ends at 50, where the held line goes on.
        line << QPoint(x, yOf(channel, column.first[c])) << QPoint(x, yOf(channel, column.low[c]))
             << QPoint(x, yOf(channel, column.high[c])) << QPoint(x, yOf(channel, column.last[c]));
        lastValue = column.last[c];
    }
    if (!line.isEmpty()) {
        // The last value holds until now while the card is there, or until it went.
        const int64_t until = heldUntil_ ? std::min(*heldUntil_, window.endUs() - 1) : window.endUs() - 1;
        // Never left of the last point, so a hold time before it cannot draw the line backwards.
        const int x = std::clamp(left + static_cast<int>(window.columnOf(until) - window.firstColumn()), line.last().x(),
                                 left + window.columns() - 1);
        line << QPoint(x, yOf(channel, lastValue));
    }
    flush();
}

void StripChart::mousePressEvent(QMouseEvent* event)
{
    const int x = static_cast<int>(event->position().x());
    if (!plotRect().contains(event->position().toPoint())) return QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        pressX_ = x;
        dragX_ = x;
        dragged_ = false;
    } else if (event->button() == Qt::RightButton) {
        emit cursorPlaced(1, timeAt(x));
    }
}

void StripChart::mouseMoveEvent(QMouseEvent* event)
{
    const int x = static_cast<int>(event->position().x());
    if (pressX_ && (event->buttons() & Qt::LeftButton)) {
        if (std::abs(x - *pressX_) > kClickSlop) dragged_ = true;
        if (dragged_ && x != dragX_ && shown_) {
            // The chart follows the hand: dragging right brings earlier
            // times into view.
            const int64_t delta = -int64_t{x - dragX_} * shown_->columnUs();
            dragX_ = x;
            emit scrollRequested(delta);
        }
    }
    const QRect plot = plotRect();
    const int previous = cursorX_;
    cursorX_ = x >= plot.left() && x <= plot.right() ? x : -1;
    if (cursorX_ != previous) update();
    emit cursorMoved(cursorX_ >= 0 ? timeAt(cursorX_) : -1);
}

void StripChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressX_) {
        if (!dragged_) emit cursorPlaced(0, timeAt(*pressX_));
        pressX_.reset();
        dragged_ = false;
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void StripChart::wheelEvent(QWheelEvent* event)
{
    const QPoint steps = event->angleDelta();
    if (!shown_ || steps.isNull()) return QWidget::wheelEvent(event);
    // A sideways wheel, or Shift with the wheel, scrolls: a notch is a tenth
    // of the span. Up zooms in: two notches halve the span.
    const bool sideways = steps.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
    const int notches = sideways ? (steps.x() != 0 ? steps.x() : steps.y()) : steps.y();
    if (sideways) {
        emit scrollRequested(-static_cast<int64_t>(notches) * spanUs_ / 10 / 120);
    } else {
        const int x = std::clamp(static_cast<int>(event->position().x()), plotRect().left(), plotRect().right());
        emit zoomRequested(timeAt(x), std::pow(2.0, -static_cast<double>(notches) / 240.0));
    }
    event->accept();
}

void StripChart::keyPressEvent(QKeyEvent* event)
{
    const int64_t step = spanUs_ / 10;
    // Live, a zoom keeps the right edge at now; held, it keeps the middle.
    const int64_t anchor = shown_ ? shown_->startUs() + spanUs_ / 2 : viewEndUs();
    switch (event->key()) {
    case Qt::Key_Left: emit scrollRequested(-step); break;
    case Qt::Key_Right: emit scrollRequested(step); break;
    case Qt::Key_PageUp: emit scrollRequested(-spanUs_); break;
    case Qt::Key_PageDown: emit scrollRequested(spanUs_); break;
    case Qt::Key_Home: emit scrollRequested(std::numeric_limits<int64_t>::min() / 4); break;
    case Qt::Key_End: emit liveRequested(); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (frozenAt_) emit zoomRequested(anchor, 0.5);
        else emit spanZoomRequested(0.5);
        break;
    case Qt::Key_Minus:
        if (frozenAt_) emit zoomRequested(anchor, 2.0);
        else emit spanZoomRequested(2.0);
        break;
    case Qt::Key_A:
    case Qt::Key_B:
        if (cursorX_ >= 0) emit cursorPlaced(event->key() == Qt::Key_A ? 0 : 1, timeAt(cursorX_));
        break;
    case Qt::Key_Escape: emit cursorsCleared(); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void StripChart::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    cursorX_ = -1;
    update();
    emit cursorMoved(-1);
}
