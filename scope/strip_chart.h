#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "scope/channel_texts.h"
#include "scope/column_window.h"
#include "scope/sample_ring.h"

// The strip chart: the analog inputs as traces over 0..255 above, the digital
// inputs as step lanes below, over the chosen span of the scope's clock. Each
// pixel column is drawn from its ColumnSummary, so the cost of a redraw does
// not grow with the number of samples shown, and a one-report glitch still
// reaches its value.
//
// Live, the right edge is now and the chart scrolls; frozen (paused,
// scrolled back, triggered, or the card gone) it stands at a given time.
// Repaints only when asked (update()), so the window decides the rate: the
// setters below change what the next drawing shows and do not ask for one
// (a trigger that fires every few milliseconds moves the view as often).
//
// It draws the view it is given and asks for others: the wheel, a drag and
// the keys (focus on the chart) ask the window to zoom or scroll, and a click
// places a cursor; the window decides what the view becomes. Keys: Left and
// Right scroll a tenth of the span, Page Up and Page Down a span, Home to the
// oldest report, + and - zoom (about the right edge when live, else about
// the middle), End back to live, A and B put a cursor under the mouse, Escape
// takes the cursors away.
class StripChart : public QWidget {
    Q_OBJECT
public:
    // clock: microseconds on the scope's clock, the time samples carry.
    StripChart(const SampleRing& ring, std::function<int64_t()> clock, QWidget* parent = nullptr);

    // A sample that was just pushed to the ring.
    void addSample(const InputSample& sample);
    // Everything in the ring was replaced (another card): rebuild from it.
    void resetSamples();

    void setSpanSeconds(int seconds) { setSpanUs(int64_t{seconds} * 1000000); }
    void setSpanUs(int64_t spanUs);
    int spanSeconds() const { return static_cast<int>(spanUs_ / 1000000); }
    int64_t spanUs() const { return spanUs_; }

    // Frozen at endUs, or live (nullopt).
    void freezeAt(std::optional<int64_t> endUs);
    bool live() const { return !frozenAt_; }
    // Until when the last value of the card holds: nullopt while the card
    // sends (up to now), else the time it went.
    void setHeldUntil(std::optional<int64_t> timeUs);
    // A line of text over the chart ("Paused", "Card 3 unplugged"), empty for none.
    void setBanner(const QString& text);

    // What the time axis counts from: a trigger's event (times before it
    // negative, after it positive), or the right edge (nullopt).
    void setTimeOrigin(std::optional<int64_t> timeUs);

    // The two cursors, at clock times; nullopt for none.
    void setCursors(std::optional<int64_t> a, std::optional<int64_t> b);

    // The value axis's marks, beside the analog traces (which stay where
    // their raw counts put them): raw 0..255 (RawAxisTicks) unless told, or
    // one channel's values (ValueAxisTicks), drawn in its colour with a
    // caption ("supply (V)") in the plot's corner; an empty caption for none.
    void setValueAxis(std::vector<AxisTick> ticks, const QString& caption = QString(), QColor color = QColor());
    const std::vector<AxisTick>& valueTicks() const { return ticks_; }
    const QString& valueAxisCaption() const { return axisCaption_; }
    // The names beside the digital lanes (IN1..IN10 unless told). The margin
    // left of the plot widens for long names and marks.
    void setLaneNames(const QStringList& names);
    // Where raw count `raw` (not necessarily whole) of an analog input is drawn.
    double yOfRaw(double raw) const;

    void setChannelVisible(int channel, bool visible);
    bool channelVisible(int channel) const { return visible_[static_cast<size_t>(channel)]; }
    static QColor channelColor(int channel);

    // Geometry, for the cursor and for tests: the plotting area, the analog
    // traces' part of it and each digital lane.
    QRect plotRect() const;
    QRect analogRect() const;
    QRect laneRect(int digitalInput) const; // 0 = IN1
    // Where a channel's value is drawn (y), and the column (x) of a time in
    // the window last drawn or made ready by prepare().
    int yOf(int channel, int value) const;
    int xOf(int64_t timeUs) const;
    // The clock time under pixel x, in the window last drawn.
    int64_t timeAt(int x) const;
    // Brings the columns up to date for a drawing now; paintEvent calls it.
    const ColumnWindow& prepare();
    // How long the last drawing took, in milliseconds of wall time.
    double lastPaintMs() const { return lastPaintMs_; }

signals:
    // The mouse is over the plot at that clock time, or has left it (-1).
    void cursorMoved(qint64 timeUs);
    // Zoom by factor (below 1 in) so that anchorUs stays where it is.
    void zoomRequested(qint64 anchorUs, double factor);
    // Zoom by factor keeping the right edge (live, it stays live).
    void spanZoomRequested(double factor);
    // Move the view by deltaUs (negative: back in time).
    void scrollRequested(qint64 deltaUs);
    void liveRequested();
    // Cursor 0 (A: a click, or the key A) or 1 (B: a right-click, or B) at timeUs.
    void cursorPlaced(int cursor, qint64 timeUs);
    void cursorsCleared();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int64_t columnUs() const;
    int64_t viewEndUs() const;
    void fitLeftMargin();
    void renderLayer(const ColumnWindow& window);
    void drawValueGrid(class QPainter& painter);
    void drawTimeGrid(class QPainter& painter, const ColumnWindow& window);
    void drawCursors(class QPainter& painter);
    // Draws a channel's trace from column fromColumn of the window on.
    void drawChannel(class QPainter& painter, const ColumnWindow& window, int channel, int fromColumn);

    const SampleRing& ring_;
    std::function<int64_t()> clock_;
    int64_t spanUs_ = 10000000;
    std::optional<int64_t> frozenAt_;
    std::optional<int64_t> heldUntil_;
    QString banner_;
    std::array<bool, kChannels> visible_;
    std::vector<AxisTick> ticks_ = RawAxisTicks();
    QString axisCaption_;
    QColor axisColor_;
    QStringList laneNames_;
    int leftMargin_ = 44;
    // The live window follows the samples as they come; a frozen view gets
    // its own, built once from the ring.
    std::unique_ptr<ColumnWindow> liveWindow_;
    std::unique_ptr<ColumnWindow> frozenWindow_;
    std::optional<int64_t> frozenBuiltFor_; // the end the frozen window holds the reports up to
    const ColumnWindow* shown_ = nullptr;
    int cursorX_ = -1;
    std::optional<int64_t> cursorA_, cursorB_;
    std::optional<int64_t> timeOrigin_;
    // A press on the plot: where it was, and where the drag has got to.
    std::optional<int> pressX_;
    int dragX_ = 0;
    bool dragged_ = false;
    double lastPaintMs_ = 0;
    // The picture without the time lines, the cursor and the banner, and
    // what it was drawn for.
    QImage layer_;
    uint64_t generation_ = 0;      // counts changes that call for a whole new picture
    uint64_t layerGeneration_ = ~uint64_t{0};
    std::optional<int64_t> layerFrozenAt_;
    int64_t layerFirstColumn_ = 0;
    int64_t layerLastColumn_ = 0;
    int64_t layerColumnUs_ = 0;
};
