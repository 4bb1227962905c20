// The window as built: every control read back from the live widgets and
// compared with one table of the layout (names, kinds, parents, places,
// sizes, texts, fonts, colours, read-only state and start values).
#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QScreen>
#include <QTest>
#include <cctype>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"

namespace {

// Selects the class name from ClassOf and the group of checks in the table test's switch; a new
// kind needs a case in both.
enum class Kind { Label, Edit, ComboBox, CheckBox, RadioButton, TrackBar, Button, Shape };
// Window is 11 pixels high and plain, Bold 11 and bold, Heading 13, bold and underlined, Button 15
// and plain, all before scaling.
enum class Font { Window, Bold, Heading, Button };
// For an Edit, Cream selects the cream base colour and anything else the system's. The other kinds
// are checked against fixed colours, whatever their row says here.
enum class Back { SkyBlue, Cream, SystemWindow, Red };

// Negative, so it cannot be mistaken for a real width; the table test replaces it with the advance
// of the caption in the widget's own font.
constexpr int kTextWidth = -1; // sized to its text

// One row of expectations. Name and parent are Qt object names, and the row is matched to its
// widget by name, so names must be unique while the order of rows is free.
struct Control {
    const char* name;
    Kind kind;
    const char* parent;
    // Pixels at 96 dpi, relative to the parent; the tests scale them. Panel2 starts at (0, 0) of
    // the window, so rows under Form1 and under Panel2 share one grid.
    int left, top, width, height;
    // Read as UTF-8, which the accented caption "Analógicos" depends on.
    const char* text; // caption, or start text of a box
    Font font;
    Back back;
    // Compared for Edit rows alone; the other kinds leave it at its default.
    bool readOnly = false;
};

constexpr Kind L = Kind::Label, E = Kind::Edit;
constexpr Font W = Font::Window, B = Font::Bold;
constexpr Back Sky = Back::SkyBlue, Cream = Back::Cream;

// A named control added directly to the window or to Panel2 needs a row here, or the count at the
// end of the table test no longer agrees. The rows whose parent is Form1 are boxes that sit on the
// window itself, stacked above the panel.
const Control kControls[] = {
    // Heading and card selector.
    {"StaticText2", L, "Panel2", 192, 16, kTextWidth, 20, "Brevanta", Font::Heading, Sky},
    {"Label7", L, "Panel2", 464, 16, 49, 13, "Device :", B, Sky},
    {"ComboBox2", Kind::ComboBox, "Panel2", 465, 36, 64, 21, "", W, Sky},
    // Analog inputs.
    {"Label8", L, "Panel2", 114, 48, 27, 13, "An-1", B, Sky},
    {"Label9", L, "Panel2", 152, 48, 27, 13, "An-2", B, Sky},
    {"Label10", L, "Panel2", 192, 48, 27, 13, "An-3", B, Sky},
    {"Label11", L, "Panel2", 232, 48, 27, 13, "An-4", B, Sky},
    {"Label35", L, "Panel2", 272, 48, 27, 13, "An-5", B, Sky},
    {"Label36", L, "Panel2", 312, 48, 27, 13, "An-6", B, Sky},
    {"Label37", L, "Panel2", 352, 48, 27, 13, "An-7", B, Sky},
    {"Label38", L, "Panel2", 392, 48, 27, 13, "An-8", B, Sky},
    {"Edit6", E, "Panel2", 112, 64, 33, 21, "", W, Cream, true},
    {"Edit7", E, "Panel2", 152, 64, 33, 21, "", W, Cream, true},
    {"Edit8", E, "Panel2", 192, 64, 33, 21, "", W, Cream, true},
    {"Edit9", E, "Panel2", 232, 64, 33, 21, "", W, Cream, true},
    {"Edit26", E, "Form1", 272, 64, 33, 21, "", W, Cream, true},
    {"Edit25", E, "Form1", 312, 64, 33, 21, "", W, Cream, true},
    {"Edit24", E, "Form1", 352, 64, 33, 21, "", W, Cream, true},
    {"Edit23", E, "Form1", 392, 64, 33, 21, "", W, Cream, true},
    {"Label18", L, "Panel2", 32, 64, 63, 13, "Analógicos", B, Sky},
    // Digital inputs.
    {"Label19", L, "Panel2", 112, 104, 17, 13, "IN1", W, Sky},
    {"Label20", L, "Panel2", 136, 104, 17, 13, "IN2", W, Sky},
    {"Label21", L, "Panel2", 160, 104, 17, 13, "IN3", W, Sky},
    {"Label23", L, "Panel2", 184, 104, 17, 13, "IN4", W, Sky},
    {"Label24", L, "Panel2", 208, 104, 17, 13, "IN5", W, Sky},
    {"Label25", L, "Panel2", 232, 104, 17, 13, "IN6", W, Sky},
    {"Label32", L, "Panel2", 256, 104, 17, 13, "IN7", W, Sky},
    {"Label41", L, "Panel2", 280, 104, 17, 13, "IN8", W, Sky},
    {"Label42", L, "Panel2", 304, 104, 17, 13, "IN9", W, Sky},
    {"Label43", L, "Panel2", 328, 104, 23, 13, "IN10", W, Sky},
    {"Shape8", Kind::Shape, "Panel2", 112, 120, 17, 17, "", W, Back::Red},
    {"Shape9", Kind::Shape, "Panel2", 136, 120, 17, 17, "", W, Back::Red},
    {"Shape10", Kind::Shape, "Panel2", 160, 120, 17, 17, "", W, Back::Red},
    {"Shape11", Kind::Shape, "Panel2", 184, 120, 17, 17, "", W, Back::Red},
    {"Shape12", Kind::Shape, "Panel2", 208, 120, 17, 17, "", W, Back::Red},
    {"Shape13", Kind::Shape, "Panel2", 232, 120, 17, 17, "", W, Back::Red},
    {"Shape14", Kind::Shape, "Panel2", 256, 120, 17, 17, "", W, Back::Red},
    {"Shape15", Kind::Shape, "Panel2", 280, 120, 17, 17, "", W, Back::Red},
    {"Shape16", Kind::Shape, "Panel2", 304, 120, 17, 17, "", W, Back::Red},
    {"Shape17", Kind::Shape, "Panel2", 328, 120, 17, 17, "", W, Back::Red},
    {"Label44", L, "Panel2", 32, 120, 54, 13, "Digital IN", B, Sky},
    {"Edit29", E, "Panel2", 368, 112, 49, 21, "", W, Back::SystemWindow, false},
    // Digital outputs.
    {"Label45", L, "Panel2", 112, 152, 14, 13, "O1", W, Sky},
    {"Label46", L, "Panel2", 136, 152, 14, 13, "O2", W, Sky},
    {"Label47", L, "Panel2", 160, 152, 14, 13, "O3", W, Sky},
    {"Label48", L, "Panel2", 184, 152, 14, 13, "O4", W, Sky},
    {"Label49", L, "Panel2", 208, 152, 14, 13, "O5", W, Sky},
    {"Label50", L, "Panel2", 232, 152, 14, 13, "O6", W, Sky},
    {"Label51", L, "Panel2", 256, 152, 14, 13, "O7", W, Sky},
    {"Label52", L, "Panel2", 280, 152, 14, 13, "O8", W, Sky},
    {"CheckBox1", Kind::CheckBox, "Panel2", 112, 168, 17, 17, "", W, Sky},
    {"CheckBox2", Kind::CheckBox, "Panel2", 136, 168, 17, 17, "", W, Sky},
    {"CheckBox3", Kind::CheckBox, "Panel2", 160, 168, 17, 17, "", W, Sky},
    {"CheckBox4", Kind::CheckBox, "Panel2", 184, 168, 17, 17, "", W, Sky},
    {"CheckBox5", Kind::CheckBox, "Panel2", 208, 168, 17, 17, "", W, Sky},
    {"CheckBox6", Kind::CheckBox, "Panel2", 232, 168, 17, 17, "", W, Sky},
    {"CheckBox7", Kind::CheckBox, "Panel2", 256, 168, 17, 17, "", W, Sky},
    {"CheckBox8", Kind::CheckBox, "Panel2", 280, 168, 17, 17, "", W, Sky},
    {"Label53", L, "Panel2", 32, 168, 67, 13, "Digital OUT", B, Sky},
    // SEND.
    {"Button10", Kind::Button, "Panel2", 472, 88, 49, 37, "SEND", Font::Button, Sky},
    // Ser channels and the slider.
    {"Label12", L, "Panel2", 40, 216, 31, 13, "Ser-1", B, Sky},
    {"Label13", L, "Panel2", 96, 216, 31, 13, "Ser-2", B, Sky},
    {"Label14", L, "Panel2", 152, 216, 31, 13, "Ser-3", B, Sky},
    {"Label15", L, "Panel2", 208, 216, 31, 13, "Ser-4", B, Sky},
    {"Edit10", E, "Panel2", 40, 232, 33, 21, "", W, Cream, false},
    {"Edit11", E, "Panel2", 96, 232, 33, 21, "", W, Cream, false},
    {"Edit12", E, "Panel2", 152, 232, 33, 21, "", W, Cream, false},
    {"Edit13", E, "Panel2", 208, 232, 33, 21, "", W, Cream, false},
    {"RadioButton1", Kind::RadioButton, "Panel2", 48, 256, 17, 17, "", W, Sky},
    {"RadioButton2", Kind::RadioButton, "Panel2", 104, 256, 17, 17, "", W, Sky},
    {"RadioButton3", Kind::RadioButton, "Panel2", 160, 256, 17, 17, "", W, Sky},
    {"RadioButton4", Kind::RadioButton, "Panel2", 216, 256, 17, 17, "", W, Sky},
    {"TrackBar1", Kind::TrackBar, "Panel2", 32, 280, 217, 33, "", W, Sky},
    // Motor bytes.
    {"Label16", L, "Panel2", 296, 216, 40, 13, "Motor1", B, Sky},
    {"Label17", L, "Panel2", 344, 216, 40, 13, "Motor2", B, Sky},
    {"Label39", L, "Panel2", 392, 216, 40, 13, "Motor3", B, Sky},
    {"Label40", L, "Panel2", 440, 216, 40, 13, "Motor4", B, Sky},
    {"Edit14", E, "Form1", 296, 232, 33, 21, "0", W, Cream, false},
    {"Edit15", E, "Form1", 344, 232, 33, 21, "0", W, Cream, false},
    {"Edit27", E, "Form1", 392, 232, 33, 21, "0", W, Cream, false},
    {"Edit28", E, "Form1", 440, 232, 33, 21, "0", W, Cream, false},
};

// The names are for QObject::inherits, which accepts the class itself and classes derived from it,
// so a subclass of QLabel still passes as a Label.
const char* ClassOf(Kind kind)
{
    // No default case, so that a compiler can warn when a new Kind is not handled.
    switch (kind) {
    case Kind::Label: return "QLabel";
    case Kind::Edit: return "QLineEdit";
    case Kind::ComboBox: return "TComboBox";
    case Kind::CheckBox: return "QCheckBox";
    case Kind::RadioButton: return "TRadioButton";
    case Kind::TrackBar: return "TTrackBar";
    case Kind::Button: return "QPushButton";
    case Kind::Shape: return "TShape";
    }
    // Reached only by a value outside the enumeration; no widget inherits a class with an empty
    // name, so the check then fails.
    return "";
}

// The colour behind a widget that paints no background of its own.
QColor BackgroundBehind(const QWidget* w)
{
    // Starts at the widget itself and climbs: the first one that fills its own background decides
    // the colour, since it covers whatever its ancestors paint.
    for (; w; w = w->parentWidget())
        if (w->autoFillBackground()) return w->palette().color(QPalette::Window);
    // Nothing up to the top fills a background: the invalid colour differs from each colour the
    // tests expect, so the comparison fails.
    return {};
}

// Gives each test a newly built window that is not shown; geometry, fonts and palettes are read
// from the widgets as constructed. Only the drop-down test shows it.
class Layout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Where the test is run on a screen of another resolution, it says
        // which scale to expect; otherwise the screen's own.
        const QByteArray expected = qgetenv("EXPECTED_LAYOUT_SCALE");
        // 96 dpi is scale 1, so 120 dpi gives 1.25. The value is worked out here and not asked of
        // the window, which keeps the expected sizes independent of the code under test. An empty
        // variable counts as unset, and text that is not a number reads as 0.
        scale = expected.isEmpty() ? QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 96.0
                                   : expected.toDouble();
        form = std::make_unique<TForm1>(mainThread);
    }
    // Rounds each number on its own, so a right edge may differ from the scaled sum by a pixel. At
    // scale 1.25, left 114 becomes 143 and width 27 becomes 34, ending at 177, while 141 scaled at
    // once would be 176.
    int Px(int v) const { return qRound(v * scale); }

    double scale = 1.0;
    QtMainThread mainThread;
    // Declared after mainThread, which it is constructed with, so that it is destroyed first.
    std::unique_ptr<TForm1> form;
};

TEST_F(Layout, EveryControlMatchesTheLayoutTable)
{
    const QColor skyBlue(0xA6, 0xCA, 0xF0), cream(0xFF, 0xFB, 0xF0);
    const QPalette system = QApplication::palette();
    // The window's own face is the reference: each control must use the same family, whichever one
    // the window chose on this system.
    const QString face = form->font().family();

    // Every control of the window is in the table, and nothing else is.
    int listed = 0;
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        // The search is recursive, so it finds controls on the panel and those directly on the
        // window alike; the parent is checked separately below.
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        // Ends the test at the first missing control, because the checks that follow dereference
        // the pointer.
        ASSERT_NE(w, nullptr);
        ++listed;
        EXPECT_TRUE(w->inherits(ClassOf(c.kind))) << w->metaObject()->className();
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName().toStdString(), c.parent);

        // Font.
        const QFont f = w->font();
        // At scale 1.25 the heights 13, 15 and 11 become 16, 19 and 14 pixels.
        const int height = c.font == Font::Heading ? 13 : c.font == Font::Button ? 15 : 11;
        EXPECT_EQ(f.pixelSize(), Px(height));
        EXPECT_EQ(f.bold(), c.font == Font::Bold || c.font == Font::Heading);
        EXPECT_EQ(f.underline(), c.font == Font::Heading);
        EXPECT_EQ(f.family(), face);

        // Place and size.
        const int width = c.width == kTextWidth
                              ? QFontMetrics(f).horizontalAdvance(QString::fromUtf8(c.text))
                              : Px(c.width);
        // The table's label sizes are those of the captions in the faces the
        // window is laid out for; in a wider face (DejaVu Sans, which the
        // Windows build draws under wine) a label keeps its place and grows to
        // hold its caption, which the Captions test checks in every face.
        // So can a label on a screen the window scales itself: hinting does
        // not scale a caption's width in proportion.
        const bool tableFace = face == QLatin1String("DejaVu Sans Condensed") || face == QLatin1String("MS Sans Serif");
        if (c.kind == Kind::Label && (!tableFace || form->Scale() != 1.0)) {
            // For Label8 at scale 1.25 this means the place (143, 60) exactly, a height of at
            // least 16, and a width of at least 34.
            EXPECT_EQ(w->pos(), QPoint(Px(c.left), Px(c.top)));
            EXPECT_GE(w->width(), width);
            EXPECT_GE(w->height(), Px(c.height));
        } else {
            EXPECT_EQ(w->geometry(), QRect(Px(c.left), Px(c.top), width, Px(c.height)));
        }

        // Text, colours, state.
        const QString text = QString::fromUtf8(c.text);
        // Cases that end in break go on to the background check after the switch. Those that end
        // in continue go straight to the next row: boxes and lamps have their own colour checked
        // instead.
        switch (c.kind) {
        case Kind::Label: {
            auto* label = static_cast<QLabel*>(w);
            EXPECT_EQ(label->text(), text);
            EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
            EXPECT_EQ(label->palette().color(QPalette::WindowText), system.color(QPalette::WindowText));
            EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
            break;
        }
        case Kind::Edit: {
            auto* edit = static_cast<QLineEdit*>(w);
            EXPECT_EQ(edit->text(), text);
            EXPECT_EQ(edit->isReadOnly(), c.readOnly);
            EXPECT_TRUE(edit->hasFrame());
            EXPECT_EQ(edit->palette().color(QPalette::Text), system.color(QPalette::Text));
            EXPECT_EQ(edit->palette().color(QPalette::Base),
                      c.back == Back::Cream ? cream : system.color(QPalette::Base));
            // Any text can be typed; the numeric conversion deals with bad input when the value is
            // used, as the output control tests show with "abc" and "1024".
            EXPECT_EQ(edit->validator(), nullptr);
            EXPECT_NE(edit->focusPolicy() & Qt::TabFocus, 0); // read-only boxes too
            continue;
        }
        case Kind::ComboBox: {
            auto* combo = static_cast<QComboBox*>(w);
            EXPECT_FALSE(combo->isEditable());
            // Only the main window is built here, with no simulated bus, so no card has been
            // listed and nothing can be selected.
            EXPECT_EQ(combo->count(), 0);
            EXPECT_EQ(combo->currentIndex(), -1);
            EXPECT_EQ(combo->maxVisibleItems(), 8);
            break;
        }
        case Kind::CheckBox:
        case Kind::RadioButton: {
            auto* button = static_cast<QAbstractButton*>(w);
            // A null and an empty QString compare equal, so this accepts either.
            EXPECT_EQ(button->text(), QString());
            EXPECT_FALSE(button->isChecked());
            break;
        }
        case Kind::TrackBar: {
            auto* slider = static_cast<QSlider*>(w);
            EXPECT_EQ(slider->orientation(), Qt::Horizontal);
            EXPECT_EQ(slider->minimum(), 0);
            // The range of a Ser value: 1023 is the highest that the boxes accept, and 1024 is
            // refused.
            EXPECT_EQ(slider->maximum(), 1023);
            EXPECT_EQ(slider->value(), 0);
            EXPECT_EQ(slider->singleStep(), 1);
            // One PageUp from 0 therefore lands on 2, which the slider tests rely on.
            EXPECT_EQ(slider->pageStep(), 2);
            EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
            EXPECT_EQ(slider->tickInterval(), 32);
            break;
        }
        case Kind::Button:
            EXPECT_EQ(static_cast<QPushButton*>(w)->text(), text);
            break;
        case Kind::Shape:
            EXPECT_EQ(static_cast<TShape*>(w)->brushColor(), QColor(Qt::red));
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
            continue;
        }
        // What is drawn behind controls that paint no background: sky blue.
        EXPECT_EQ(BackgroundBehind(w), skyBlue);
    }

    // The list also holds widgets nested inside the controls, such as the parts of the combo box.
    // Counting only named direct children of the window or of Panel2 leaves those out, and Panel2
    // itself has no row.
    const QList<QWidget*> all = form->findChildren<QWidget*>(QString(), Qt::FindChildrenRecursively);
    int named = 0;
    for (QWidget* w : all)
        if (!w->objectName().isEmpty() && w->objectName() != QLatin1String("Panel2") &&
            w->parentWidget() && (w->parentWidget() == form.get() || w->parentWidget() == form->Panel2))
            ++named;
    // Each row was already found by name, so a larger count here means a control that the table
    // does not list.
    EXPECT_EQ(named, listed);
}

TEST_F(Layout, WindowFrameAndPanel)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quendrix USB Test - ver 3.0 - By Tavelmoor"));
    // Not scaled, unlike the size below: the window's place is the same at every resolution. For a
    // top-level window pos() includes the frame.
    EXPECT_EQ(form->pos(), QPoint(305, 105)); // outer top-left corner
    EXPECT_EQ(form->size(), QSize(Px(537), Px(353)));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()); // cannot be resized
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    // The window has no parent to climb to, so this also demands that it fills its own background
    // and does not leave that to the panel.
    EXPECT_EQ(BackgroundBehind(form.get()), QColor(0xA6, 0xCA, 0xF0));

    const QList<QSize> iconSizes = form->windowIcon().availableSizes();
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32))) << iconSizes.size();
    // QIcon may return a smaller pixmap than asked for but does not enlarge one, so the exact size
    // shows that a full 32 by 32 image exists.
    EXPECT_EQ(form->windowIcon().pixmap(32, 32).toImage().size(), QSize(32, 32));

    QFrame* panel = form->Panel2;
    EXPECT_EQ(panel->parentWidget(), form.get());
    EXPECT_EQ(panel->geometry(), QRect(0, 0, Px(537), Px(353)));
    EXPECT_EQ(panel->frameShape(), QFrame::Panel);
    EXPECT_EQ(panel->frameShadow(), QFrame::Raised);
    EXPECT_EQ(panel->lineWidth(), 1);
    EXPECT_EQ(panel->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(panel->autoFillBackground());
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(0xA6, 0xCA, 0xF0));

    // The window's boxes lie above the panel, so they are drawn over it.
    const QObjectList& children = form->children();
    // Qt keeps sibling widgets in this list from bottom to top, so a lower index is drawn first.
    // Edit23 stands for the analog boxes on the window and Edit14 for the motor boxes.
    EXPECT_LT(children.indexOf(panel), children.indexOf(form->Edit23));
    EXPECT_LT(children.indexOf(panel), children.indexOf(form->Edit14));
}

TEST_F(Layout, FontFaceIsInstalledAndNotSubstituted)
{
    // MS Sans Serif must be used wherever it is installed; elsewhere any installed family will do.
    const QFont f = form->font();
    if (QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")))
        EXPECT_EQ(f.family(), QStringLiteral("MS Sans Serif"));
    else
        EXPECT_TRUE(QFontDatabase::hasFamily(f.family())) << f.family().toStdString();
    // The font really drawn is the one asked for, at the asked em height.
    const QFontInfo drawn(f);
    // QFontInfo describes the font that Qt matched, while QFont holds only the request, so a
    // silent substitution shows up as a difference here.
    EXPECT_EQ(drawn.family(), f.family());
    EXPECT_EQ(drawn.pixelSize(), Px(11));
    // Ties the fixture's scale to the window's own, compared after rounding to whole pixels:
    // scales of 1 and 1.02 would both give 11.
    EXPECT_EQ(Px(11), qRound(11 * form->Scale()));
}

TEST_F(Layout, LampPaintsAFilledCircleWithABlackOutline)
{
    // The lamp's corners show what lies behind it; its middle its colour; its
    // rim black.
    form->Shape8->setBrushColor(Qt::white);
    // grab() renders the widget into a pixmap without the window being shown.
    const QImage lit = form->Shape8->grab().toImage();
    form->Shape9->setBrushColor(Qt::red);
    const QImage unlit = form->Shape9->grab().toImage();
    // A lamp is 17 pixels wide at scale 1, so this is 8, the exact centre between 0 and 16. Lamps
    // are square and of one size, so it serves both axes and both images.
    const int mid = lit.width() / 2;
    EXPECT_EQ(lit.pixelColor(mid, mid), QColor(Qt::white));
    EXPECT_EQ(unlit.pixelColor(mid, mid), QColor(Qt::red));
    // The rim is probed at the top on one lamp and at the left on the other.
    EXPECT_EQ(lit.pixelColor(mid, 0), QColor(Qt::black));
    EXPECT_EQ(unlit.pixelColor(0, mid), QColor(Qt::black));
    // A filled square would show the brush colour here. The test asks only for a different colour,
    // as the corner belongs to the background.
    EXPECT_NE(lit.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_NE(unlit.pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(Layout, ListDropsDownAtMostEightEntries)
{
    TComboBox* combo = form->ComboBox2;
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Twelve entries exceed the limit of eight, so the list has to scroll.
    for (int n = 1; n <= 12; ++n) combo->AddEntry(QString::number(n), nullptr);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_F4);
    QAbstractItemView* view = combo->view();
    // The popup may not be visible as soon as the key is handled, so events are processed until it
    // is.
    ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
    const int row = view->sizeHintForRow(0);
    // A view without rows reports a negative hint; stopping here also keeps the division below
    // from dividing by zero.
    ASSERT_GT(row, 0);
    // Whole rows only: with rows of 14 pixels, any viewport height from 112 to 125 counts as
    // eight.
    const int rowsShown = view->viewport()->height() / row;
    EXPECT_EQ(rowsShown, 8) << view->viewport()->height() << " / " << row;
    // Closes the popup before the fixture destroys the window.
    QTest::keyClick(view, Qt::Key_Escape);
}

// ------------------------------------------------------------ captions

// The pixels of a label that its caption inks, drawn by a label of the same
// text, font and alignment with room to spare.
QRect InkOf(const QLabel* label)
{
    QLabel twin(label->text());
    twin.setFont(label->font());
    twin.setAlignment(label->alignment());
    // A label of 31 x 13 gets a twin of 133 x 79, so a caption too big for its label is still
    // drawn whole and can be measured. The result is in the twin's coordinates, which match the
    // label's for captions that start at the top left; one centred vertically would move down in
    // the taller twin.
    twin.resize(label->width() * 3 + 40, label->height() * 3 + 40);
    QImage image(twin.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves the twin's background unpainted, so on the
    // transparent image the pixels with any alpha are those of the text.
    twin.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) ink |= QRect(x, y, 1, 1);
    // Uniting with a null rectangle yields the other one, so the first inked pixel starts the
    // area. A caption that inks nothing returns an empty rectangle, which the caller rejects.
    return ink;
}

// The window built in every face it may take its fonts from, and in Qt's
// default face (the empty name): every label stands at its place in the
// layout and holds the whole of its caption.
class Captions : public ::testing::TestWithParam<std::string> {};

TEST_P(Captions, EveryLabelHoldsItsWholeCaptionAtItsPlace)
{
    // The empty parameter is resolved to a real family name here, because the drawn font is
    // compared with it below.
    const QString face = GetParam().empty() ? QFont().defaultFamily() : QString::fromStdString(GetParam());
    if (!QFontDatabase::hasFamily(face)) {
#if defined(Q_OS_LINUX)
        // scripts/deps installs every face of the list but MS Sans Serif, a
        // Windows font.
        if (face != QLatin1String("MS Sans Serif")) FAIL() << face.toStdString() << " is not installed";
#endif
        // Elsewhere (the Windows build's tests under wine see the DejaVu
        // fonts only) a face that is missing cannot be drawn.
        GTEST_SKIP() << face.toStdString() << " is not installed";
    }
    QtMainThread mainThread;
    // Built here and not in a fixture, since the face under test goes in through the constructor.
    TForm1 form(mainThread, face);
    const double scale = form.Scale();

    int labels = 0;
    for (const Control& c : kControls) {
        if (c.kind != Kind::Label) continue;
        SCOPED_TRACE(c.name);
        auto* label = form.findChild<QLabel*>(QString::fromLatin1(c.name));
        ASSERT_NE(label, nullptr);
        ++labels;
        // Drawn in that face, not in a substitute.
        EXPECT_EQ(QFontInfo(label->font()).family(), face);
        // The place must match exactly, but no size is compared with the table: a label may grow
        // to the right and downwards in a wide face.
        EXPECT_EQ(label->pos(), QPoint(qRound(c.left * scale), qRound(c.top * scale)));
        const QRect ink = InkOf(label);
        ASSERT_FALSE(ink.isEmpty());
        // A label 27 pixels wide covers columns 0 to 26, so ink in column 27 fails. QRect's
        // right() and bottom() are inclusive, hence the added 1 in the message.
        EXPECT_TRUE(label->rect().contains(ink))
            << "caption " << c.text << " inks " << ink.right() + 1 << " x " << ink.bottom() + 1 << ", label is "
            << label->width() << " x " << label->height();
    }
    // Counts all labels at any depth, so one that is missing from the table fails here.
    EXPECT_EQ(labels, form.findChildren<QLabel*>().size());
}

// Takes the list from the window's own code, so a face added there is tested without a change
// here.
std::vector<std::string> FacesToTry()
{
    std::vector<std::string> faces;
    for (const QString& face : TForm1::FontFaces()) faces.push_back(face.toStdString());
    faces.emplace_back(); // Qt's default face
    return faces;
}

INSTANTIATE_TEST_SUITE_P(Faces, Captions, ::testing::ValuesIn(FacesToTry()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // GoogleTest wants non-empty, unique names made of letters, digits
                             // and underscores, so "DejaVu Sans Condensed" becomes
                             // "DejaVu_Sans_Condensed". Two faces that differ only in punctuation
                             // or spaces would collide.
                             std::string name = info.param.empty() ? "QtDefault" : info.param;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
