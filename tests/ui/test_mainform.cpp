// The real main and help windows, driven through their buttons and timer, with a simulated board
// on a pseudo-terminal behind two decoy ports.
#include "boardlinktext.h"
#include "comport.h"
#include "formhelpabout.h"
#include "formstyle.h"
#include "glimtraceapp.h"
#include "leddimmer.h"
#include "loadallowance.h"
#include "portkinds.h"
#include "qtboarddiagram.h"
#include "qtcanvas.h"
#include "showform.h"
#include "signalclose.h"
#include "simbench.h"
#include "simboard.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <csignal>
#include <map>
#include <memory>
#include <sys/ioctl.h>

namespace
{

// Pixels are compared with these exactly. Red and lime are good LEDs in a result, black is the
// centre of a crossed one, and maroon is a red LED in the waiting diagram.
constexpr QColor kRed{255, 0, 0};
constexpr QColor kLime{0, 255, 0};
constexpr QColor kBlack{0, 0, 0};
constexpr QColor kMaroon{128, 0, 0};

// Colour 0 red, 1 green, 2 blue: the centre of that LED's circle. A crossed LED is black there.
QPoint LedCentre(int position, int colour)
{
    // The circles form a triangle inside the group: red on top, green at the lower left, blue at
    // the lower right. A colour other than 0 or 1 gives blue.
    const QPoint c = LedGroupCorner(position, kDiagramOriginX, kDiagramOriginY);
    switch (colour) {
    case 0:
        return c + QPoint(20, 10);
    case 1:
        return c + QPoint(10, 27);
    default:
        return c + QPoint(30, 27);
    }
}

// grab() renders the widget afresh, so this reads what the form would paint now, not what has
// reached the screen. The point is in widget coordinates, which match image pixels at a device
// pixel ratio of 1. The rendering sends the form a paint event, which a PaintWatcher on it would
// record.
QColor PixelAt(QWidget &w, QPoint p)
{
    return QColor(w.grab().toImage().pixel(p));
}

// This reads the colour set in the palette, not a painted pixel, so it shows a change at once
// without waiting for a repaint.
QColor LabelColour(const QLabel *label)
{
    return label->palette().color(QPalette::Window);
}

// Notes what the diagram showed at each paint of the form.
class PaintWatcher : public QObject
{
public:
    // Constructing the watcher is enough to start recording. The form is not owned here.
    explicit PaintWatcher(TMainForm *form) : m_form(form) { form->installEventFilter(this); }
    // One entry per paint event of the form, oldest first: true when a result was to be drawn,
    // false for the waiting diagram.
    std::vector<bool> brightAtPaint;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter runs before the form handles the event, so the value noted is the state that
        // this paint is about to draw.
        if (watched == m_form && event->type() == QEvent::Paint)
            brightAtPaint.push_back(m_form->diagramBright());
        // False passes the event on; returning true would keep the form from painting.
        return false;
    }

private:
    TMainForm *m_form;
};

// A dark desktop scheme: light text on the dark face the bug was seen on.
QPalette DarkPalette()
{
    // The constructor takes the button and the window colour and derives the other roles from
    // them. The first one, 0x42 0x42 0x45, is what crossedLedStandsOutUnderADarkScheme expects
    // ButtonFaceColor() to return.
    QPalette dark(QColor(0x42, 0x42, 0x45), QColor(0x35, 0x35, 0x35));
    // setColor without a colour group sets the role for active, inactive and disabled widgets
    // alike.
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        dark.setColor(role, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x2b, 0x2b, 0x2b));
    return dark;
}

// The application's palette for the life of the object: the desktop's, or a dark one.
class SchemeScope
{
public:
    // The old palette is saved in the initializer, before the body can replace it. Create the
    // scope before the windows under test, so that they are built with the scheme and destroyed
    // before it is undone.
    explicit SchemeScope(bool dark) : m_saved(QApplication::palette())
    {
        if (dark)
            QApplication::setPalette(DarkPalette());
    }
    // Runs on an early return from a failed check too, so a dark palette does not leak into the
    // tests that follow.
    ~SchemeScope() { QApplication::setPalette(m_saved); }

private:
    QPalette m_saved;
};

// The contrast of the text in `area` of a screenshot: the area's commonest colour is the
// background, and the text's strongest pixel is measured against it.
double TextContrast(const QImage &shot, QRect area)
{
    // Counts the pixels of each colour. The area has to lie inside the screenshot and is in its
    // coordinates.
    std::map<QRgb, int> count;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= and
    // not <.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++count[shot.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    // The comparison is strict and the map is sorted by colour value, so on a tie the lowest value
    // is taken as the background.
    for (const auto &[rgb, n] : count)
        if (n > most)
            background = rgb, most = n;
    // 1.0 is the contrast of a colour with itself. An area where no text was drawn has one colour,
    // stays at 1.0 and so fails a limit of 4.5.
    double best = 1.0;
    for (const auto &[rgb, n] : count)
        best = std::max(best, ContrastRatio(QColor::fromRgb(rgb), QColor::fromRgb(background)));
    return best;
}

} // namespace

// Each test builds its own form and, where it needs one, its own simulated board, then drives the
// buttons, the timer or the click handlers and compares widgets, painted pixels and the bytes the
// board received. A board that should be found at the start has to run before the form is built,
// because the form searches then. Qt Test runs the slots in the order declared here; the last one
// calls SetUpApplication, which changes settings of the whole application.
class TestMainForm : public QObject
{
    Q_OBJECT
private slots:
    void windowHasItsCaptionPlaceAndFixedSize();
    void componentsSitAtTheirPlaces_data();
    void componentsSitAtTheirPlaces();
    void tabOrderFollowsTheTable();
    void nothingCoversTheDiagram();
    void everyTextFitsItsPlace();

    void startsWithoutBoard();
    void startsWithBoardBehindDecoys();
    void searchAgainWhileConnectedFindsTheSamePort();
    void validDetectionShowsReplyAndResultDiagram();
    void invalidReplyKeepsMemoAndShowsWaitingDiagram();
    void repaintKeepsTheResult();
    void waitingDiagramIsOnScreenWhileTheBoardIsAsked();
    void rateSetsTimerAndWait_data();
    void rateSetsTimerAndWait();
    void keyButtonReachesTheBoard_data();
    void keyButtonReachesTheBoard();
    void ticksWithoutBoardChangeNothingButTheDiagram();
    void closingWhileConnectedReleasesThePort();
    void boardHangingUpDuringRateShowsNotFound();
    void keyToHungUpBoardShowsNotFound();
    void tooltipSaysWhyNoBoardWasFound();
    void windowStaysUsableWithABoardThatStopsTakingBytes();
    void stopSignalCutsAWriteToAStalledBoardShort();

    void textReadsInLightAndDarkSchemes_data();
    void textReadsInLightAndDarkSchemes();
    void crossedLedStandsOutUnderADarkScheme();
    void windowsStayOnTheScreen();
    void diagramSaysWhatItShows();
    void boardPluggedInLaterIsFoundWithoutAClick();
    void boardThatAnswersLateWhenPluggedInIsFound();
    void boardPulledOutWhileIdleShowsNotFoundWithinASecond();
    void boardPulledOutAndBackWhilePollingCarriesOn();
    void deviceThatAppearsAndIsNotTheBoardIsProbedOnce();

    void helpWindowHasItsTextAndPlace();
    void applicationTitleLeavesCaptionsAlone();
};

void TestMainForm::windowHasItsCaptionPlaceAndFixedSize()
{
    // With an empty port list there is nothing to search, so only the window itself is under test.
    TMainForm form(std::make_unique<BoardLink>(std::vector<std::string>{}));
    QCOMPARE(form.windowTitle(),
             QStringLiteral("Kestrola Demonstration, LED Error Detection over USB"));
    QCOMPARE(form.objectName(), QStringLiteral("MainForm"));
    QCOMPARE(form.pos(), QPoint(252, 162));
    QCOMPARE(form.size(), QSize(623, 401));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(form.palette().color(QPalette::Window), ButtonFaceColor());
}

void TestMainForm::componentsSitAtTheirPlaces_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    // The row's name is also the object name of the control: the test looks the widget up by the
    // current data tag. A control renamed in the form therefore needs its row renamed too.
    auto row = [](const char *name, const char *kind, QRect place, QString text) {
        QTest::newRow(name) << QString::fromLatin1(kind) << place << text;
    };
    row("Label1", "QLabel", {24, 16, 159, 13}, "1) Connect board to the USB first.");
    row("Label2", "QLabel", {24, 32, 162, 13}, "2) Connect power supply to board.");
    row("Label3", "QLabel", {24, 48, 93, 13}, "3) Press this button:");
    row("Label4", "QLabel", {24, 160, 164, 13}, "4) If board found, press this button:");
    row("Label5", "QLabel", {24, 352, 78, 13}, "Incomming data:");
    row("labelExists", "QLabel", {24, 104, 76, 13}, "Board not found");
    row("Image1", "QLabel", {536, 8, 81, 57}, "");
    row("Label6", "QLabel", {536, 64, 69, 13}, "Zelvorin team");
    row("Label7", "QLabel", {536, 96, 75, 13}, "Quenvary");
    row("Label8", "QLabel", {542, 80, 57, 13}, "LED Lab");
    row("findBoard", "QPushButton", {24, 64, 161, 33}, "Find board on COM port");
    row("Memo1", "QPlainTextEdit", {104, 352, 497, 33}, "No data received");
    row("RefreshLEDs", "QPushButton", {24, 176, 161, 33}, "Perform error detection");
    row("Exitapp", "QPushButton", {24, 312, 161, 33}, "Exit the application");
    row("RadioGroup1", "QGroupBox", {24, 216, 161, 57}, "Automatic error detection rate:");
    row("RadioButton1000", "QRadioButton", {32, 232, 65, 17}, "1000 ms");
    row("RadioButton500", "QRadioButton", {32, 248, 65, 17}, "500 ms");
    row("RadioButtonNone", "QRadioButton", {112, 248, 65, 17}, "None");
    row("bthRight", "QPushButton", {576, 288, 25, 25}, "->");
    row("btnOk", "QPushButton", {560, 320, 25, 25}, "ok");
    row("btnLeft", "QPushButton", {544, 288, 25, 25}, "<-");
    row("btnEsc", "QPushButton", {560, 256, 25, 25}, "Esc");
    row("btnhelpabout", "QPushButton", {536, 119, 81, 26}, "Help + About");
}

void TestMainForm::componentsSitAtTheirPlaces()
{
    QFETCH(QString, kind);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    TMainForm form(std::make_unique<BoardLink>(std::vector<std::string>{}));
    // currentDataTag() is the name given to newRow, for instance "findBoard". The result is null
    // if no child has that name, so it is checked before use.
    auto *w = form.findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    // geometry() is relative to the parent. A control moved into a group box would report other
    // numbers for the same place on the window, so the parent has to be the form.
    QCOMPARE(w->parentWidget(), &form);
    // A control of that kind (the status label and the rate buttons are of classes of their own,
    // for assistive technology).
    QVERIFY2(w->inherits(qPrintable(kind)), w->metaObject()->className());
    QCOMPARE(w->geometry(), place);
    // Stays empty for a control of none of the kinds below. Image1 is a label that has no text, so
    // its row expects the empty string as well.
    QString shown;
    if (auto *label = qobject_cast<QLabel *>(w))
        shown = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        shown = button->text();
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(w))
        shown = memo->toPlainText();
    else if (auto *frame = qobject_cast<QGroupBox *>(w))
        shown = frame->title();
    QCOMPARE(shown, text);
}

void TestMainForm::tabOrderFollowsTheTable()
{
    TMainForm form(std::make_unique<BoardLink>(std::vector<std::string>{}));
    // The twelve names make eleven neighbouring pairs; the step from the last control back to the
    // first is not checked.
    const QStringList order = {"findBoard",       "Memo1",           "RefreshLEDs",
                               "Exitapp",         "RadioButton1000", "RadioButton500",
                               "RadioButtonNone", "bthRight",        "btnOk",
                               "btnLeft",         "btnEsc",          "btnhelpabout"};
    for (int i = 0; i + 1 < order.size(); ++i) {
        auto *w = form.findChild<QWidget *>(order[i]);
        QVERIFY(w);
        QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(order[i]));
        // The focus chain also holds widgets that Tab skips, such as labels and the inner parts of
        // the memo, so the search goes on to the next one that accepts Tab. The chain is a ring
        // and w itself accepts Tab, so the loop ends.
        QWidget *next = w->nextInFocusChain();
        while (next && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        QVERIFY(next);
        QCOMPARE(next->objectName(), order[i + 1]);
    }
    QVERIFY(form.Image1->focusPolicy() == Qt::NoFocus);
}

void TestMainForm::nothingCoversTheDiagram()
{
    TMainForm form(std::make_unique<BoardLink>(std::vector<std::string>{}));
    // Child widgets are drawn on top of their parent, so one reaching into this area would hide
    // part of the diagram. Only direct children are compared, because the geometry of deeper ones
    // is relative to another widget.
    for (QWidget *w : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        QVERIFY2(!w->geometry().intersects(kDiagramArea), qPrintable(w->objectName()));
}

void TestMainForm::everyTextFitsItsPlace()
{
    Bench bench;
    // The bench has to be running before the form is built, as the search that puts the longer
    // text on the label happens then.
    QVERIFY(bench.start());
    // Connected, so the status label shows its longer text.
    auto link = std::make_unique<BoardLink>(bench.ports());
    AllowForLoad(*link, true);
    TMainForm form(std::move(link));
    QStyle *style = form.style();
    for (QWidget *w : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const QFontMetrics fm = w->fontMetrics();
        // Width of the text plus what the control draws around it. findBoard is 161 px wide, so
        // its caption may take up to 157; the group box of the same width leaves 151 for its
        // title. A control of another kind keeps 0 and is checked for its height alone.
        int need = 0;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            need = fm.horizontalAdvance(label->text());
        } else if (auto *radio = qobject_cast<QRadioButton *>(w)) {
            // The round indicator and the gap after it come from the style, so the same test holds
            // under another style. The rate buttons have 65 px for all three parts.
            need = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, radio) +
                   style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, radio) +
                   fm.horizontalAdvance(radio->text());
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            // The frame takes a couple of pixels each side.
            need = fm.horizontalAdvance(button->text()) + 4;
        } else if (auto *frame = qobject_cast<QGroupBox *>(w)) {
            // The caption sits on the frame line, 6 px in, with 2 px of padding each side.
            need = fm.horizontalAdvance(frame->title()) + 10;
        } else if (auto *memo = qobject_cast<QPlainTextEdit *>(w)) {
            need = fm.horizontalAdvance(memo->toPlainText()) + 8;
        }
        QVERIFY2(need <= w->width(), qPrintable(QStringLiteral("%1 needs %2 px, has %3")
                                                    .arg(w->objectName())
                                                    .arg(need)
                                                    .arg(w->width())));
        // One line of text has to fit in height; the labels are 13 px high, which is the tightest
        // case in the table.
        QVERIFY2(fm.height() <= w->height(), qPrintable(w->objectName()));
    }
}

// Starting without a board is proven where each part of it lives: what the window decides (the
// label, the rate, the timer, the diagram's flags) in the logic's test, what both windows show
// (the label and its colour, the memo, the waiting diagram, the focus) in the window table's first
// row, the tooltip's reasons below. Here only what the Qt widgets alone show.
void TestMainForm::startsWithoutBoard()
{
    auto form = ShowForm({"/nonexistent/ttyGLIM0"});
    // ShowForm's result is checked before it is used, here and in the tests below: QVERIFY ends
    // the test, so a window that did not come up fails here and not at a null pointer.
    QVERIFY(form);
    // The table reads the label's colour from its palette: it is painted.
    QVERIFY(form->labelExists->autoFillBackground());
    QVERIFY(form->RadioButtonNone->isChecked());
    QVERIFY(!form->RadioButton1000->isChecked() && !form->RadioButton500->isChecked());
    // The waiting diagram: every LED lit in its dark shade.
    QCOMPARE(PixelAt(*form, LedCentre(15, 0)), kMaroon);
    QCOMPARE(PixelAt(*form, LedCentre(0, 1)), QColor(0, 128, 0));
}

void TestMainForm::startsWithBoardBehindDecoys()
{
    Bench bench;
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    QVERIFY(form->boardFound());
    // The number is the port's place in the list, counted from 1. The board stands behind two
    // decoys, so it is COM3.
    QCOMPARE(form->labelExists->text(), QStringLiteral("Board found on COM3"));
    QCOMPARE(LabelColour(form->labelExists), kLime);
    // The label names the port by its number, the tooltip by its device path.
    QCOMPARE(form->labelExists->toolTip(), QString::fromStdString(bench.board.path()));
    QVERIFY(form->RefreshLEDs->isEnabled());
    QCOMPARE(form->link().openPortNumber(), 3);
    QVERIFY(form->RadioButtonNone->isChecked());
    // Finding a board does not start polling: the timer stays off until a rate is chosen.
    QVERIFY(!form->Timer1->isActive());
}

void TestMainForm::searchAgainWhileConnectedFindsTheSamePort()
{
    Bench bench;
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    QTest::mouseClick(form->findBoard, Qt::LeftButton);
    // Had the port stayed open, its own lock would have hidden the board from the new search.
    QVERIFY(form->boardFound());
    QCOMPARE(form->labelExists->text(), QStringLiteral("Board found on COM3"));
    // One "?" from the search at start and one from the click. The exact comparison also shows
    // that a search sends the board nothing else.
    QCOMPARE(bench.board.receivedLog(), std::string("??"));
    QVERIFY(form->link().isOpen());
}

void TestMainForm::validDetectionShowsReplyAndResultDiagram()
{
    SimFaults faults;
    // One failed channel of each colour, each at another position. An index shifted by one colour
    // or one position would cross the wrong LED and fail the pixel checks below.
    faults.failedChannels = {LedFlagIndex(7, 0), LedFlagIndex(12, 1), LedFlagIndex(0, 2)};
    Bench bench(faults);
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    QTest::mouseClick(form->RefreshLEDs, Qt::LeftButton);

    // The expected flags come from the board, not from a literal, so the memo is compared with
    // what was really sent.
    const QString flags = QString::fromStdString(bench.board.flagString());
    QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("START") + flags + QStringLiteral("\n0\n"));
    QVERIFY(form->diagramBright());
    // For each failed channel a good LED of the same group is read too: the failed one is black,
    // its neighbour has the full colour.
    QCOMPARE(PixelAt(*form, LedCentre(7, 0)), kBlack);
    QCOMPARE(PixelAt(*form, LedCentre(7, 1)), kLime);
    QCOMPARE(PixelAt(*form, LedCentre(12, 1)), kBlack);
    QCOMPARE(PixelAt(*form, LedCentre(12, 0)), kRed);
    QCOMPARE(PixelAt(*form, LedCentre(0, 2)), kBlack);
    QCOMPARE(PixelAt(*form, LedCentre(0, 0)), kRed);
    // Position 8 has no failed channel, and its blue LED covers the one full colour not yet seen.
    QCOMPARE(PixelAt(*form, LedCentre(8, 2)), QColor(0, 0, 255));
}

void TestMainForm::invalidReplyKeepsMemoAndShowsWaitingDiagram()
{
    SimFaults faults;
    faults.failedChannels = {LedFlagIndex(7, 0)};
    Bench bench(faults);
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    form->RefreshLEDsClick();
    // The memo after a valid reply is kept for comparison; the invalid one that follows must leave
    // it as it is.
    const QString first = form->Memo1->toPlainText();
    QVERIFY(first.startsWith(QStringLiteral("START")));
    QCOMPARE(PixelAt(*form, LedCentre(7, 0)), kBlack);

    // Five of the 20 characters are taken by START, which leaves 15 for flags, far too few for
    // three LEDs at every position.
    faults.truncateTo = 20;
    bench.board.setFaults(faults);
    form->RefreshLEDsClick();
    // The two displays differ on purpose in what they keep: the memo holds on to the last valid
    // reply, while the diagram falls back to waiting.
    QCOMPARE(form->Memo1->toPlainText(), first);
    QVERIFY(!form->diagramBright());
    QCOMPARE(form->diagramFlags(), AllLedsOn());
    // The same LED was crossed a moment ago. Maroon shows that the old result is gone, not just
    // dimmed with its cross left in place.
    QCOMPARE(PixelAt(*form, LedCentre(7, 0)), kMaroon);
    // A reply that makes no sense is not a lost board; the connection stays.
    QVERIFY(form->boardFound());
}

void TestMainForm::repaintKeepsTheResult()
{
    SimFaults faults;
    faults.failedChannels = {LedFlagIndex(3, 1)};
    Bench bench(faults);
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    form->RefreshLEDsClick();
    // repaint() paints before it returns, unlike update(), which only asks for a paint later. The
    // result has to come from the flags the form stores, since nothing is asked of the board here.
    form->repaint();
    QCOMPARE(PixelAt(*form, LedCentre(3, 1)), kBlack);
    QCOMPARE(PixelAt(*form, LedCentre(3, 0)), kRed);
}

void TestMainForm::waitingDiagramIsOnScreenWhileTheBoardIsAsked()
{
    Bench bench;
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    form->RefreshLEDsClick();
    QVERIFY(form->diagramBright());
    // Delivers the paint still pending from the first detection, so that the watcher set up next
    // records only what the second one causes.
    QCoreApplication::processEvents();

    // The exchange and the search block the event loop, so only a paint made before them can
    // show the waiting diagram while they run.
    PaintWatcher watcher(form.get());
    form->RefreshLEDsClick();
    // Exactly one paint happened inside the call, and it showed the waiting diagram. The bright
    // result is painted only when events are processed again.
    QCOMPARE(watcher.brightAtPaint, std::vector<bool>{false});
    QCoreApplication::processEvents();
    QVERIFY(form->diagramBright());
    // The result's own paint has been recorded by now, so the search is measured from this count
    // and not from zero.
    const std::size_t paintsBefore = watcher.brightAtPaint.size();
    form->findBoardClick();
    QCOMPARE(watcher.brightAtPaint.size(), paintsBefore + 1);
    QCOMPARE(watcher.brightAtPaint.back(), false);
}

void TestMainForm::rateSetsTimerAndWait_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("waitMs");
    // In these rows the wait for a reply is a fifth of the interval: 1000 ms gives 200, 500 ms
    // gives 100. "None" stops the timer and goes with the 1000 ms values.
    QTest::newRow("1000 ms") << "RadioButton1000" << 1000 << true << 200;
    QTest::newRow("500 ms") << "RadioButton500" << 500 << true << 100;
    QTest::newRow("None") << "RadioButtonNone" << 1000 << false << 200;
}

void TestMainForm::rateSetsTimerAndWait()
{
    QFETCH(QString, button);
    QFETCH(int, interval);
    QFETCH(bool, running);
    QFETCH(int, waitMs);
    Bench bench;
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    // Start from another rate so that the click changes the selection.
    form->RadioButton500->setChecked(true);
    // In the 500 ms row the line above has just selected the button under test, and a click on it
    // would change nothing. Selecting 1000 ms first makes the click count.
    if (button == QLatin1String("RadioButton500"))
        form->RadioButton1000->setChecked(true);
    auto *radio = form->findChild<QRadioButton *>(button);
    // The click lands on the round indicator. A radio button reacts only on its indicator and
    // text, and the middle of the widget can lie to the right of a short text such as "None". The
    // other tests click at (8, 8) for the same reason.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
    QVERIFY(radio->isChecked());
    QCOMPARE(form->Timer1->interval(), interval);
    QCOMPARE(form->Timer1->isActive(), running);

    // Counted before the trigger, because the detection may already be finished when the next
    // lines run.
    const int before = bench.board.statusReplies();
    // With a rate chosen the timer has to ask by itself, within one interval and half a second to
    // spare. With "None" no tick will come, so the button asks instead.
    if (running)
        QTRY_VERIFY_WITH_TIMEOUT(bench.board.statusReplies() > before, interval + 500);
    else
        QTest::mouseClick(form->RefreshLEDs, Qt::LeftButton);
    // The board counts a reply once it has written all of it, which may be just after we read it.
    QTRY_COMPARE(bench.board.statusReplies(), before + 1);
    QCOMPARE(form->lastWaitMs(), waitMs);
    QVERIFY(form->diagramBright());
}

void TestMainForm::keyButtonReachesTheBoard_data()
{
    // The table pairs each button with the one byte it has to send and with the words its tooltip
    // has to contain.
    QTest::addColumn<QString>("button");
    QTest::addColumn<char>("key");
    QTest::addColumn<QString>("name");
    QTest::newRow("->") << "bthRight" << 'd' << "Right key";
    QTest::newRow("<-") << "btnLeft" << 'a' << "Left key";
    QTest::newRow("ok") << "btnOk" << 's' << "OK key";
    QTest::newRow("Esc") << "btnEsc" << 'q' << "Escape key";
}

void TestMainForm::keyButtonReachesTheBoard()
{
    QFETCH(QString, button);
    QFETCH(char, key);
    QFETCH(QString, name);
    Bench bench;
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    auto *b = form->findChild<QPushButton *>(button);
    // Its text is an arrow or an abbreviation: the tooltip says what it is (and so does its name
    // to screen readers, which the window table reads as they do).
    QVERIFY(b->toolTip().contains(name));
    QTest::mouseClick(b, Qt::LeftButton);
    // The log starts with the "?" of the search; one key byte follows it, with no line end. The
    // comparison is retried because the board may read the byte a little after the click returns.
    QTRY_COMPARE(bench.board.receivedLog(), std::string("?") + key);
    QVERIFY(form->boardFound());
}

void TestMainForm::ticksWithoutBoardChangeNothingButTheDiagram()
{
    auto form = ShowForm({});
    QVERIFY(form);
    QTest::mouseClick(form->RadioButton500, Qt::LeftButton, {}, QPoint(8, 8));
    QVERIFY(form->Timer1->isActive());
    // The spy starts after the click, so it counts only ticks that the chosen rate produced.
    QSignalSpy ticks(form->Timer1, &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 1500);
    // The wait follows the rate even when there is no board to wait for.
    QCOMPARE(form->lastWaitMs(), 100);
    QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("No data received"));
    QVERIFY(!form->diagramBright());
    QCOMPARE(form->labelExists->text(), QStringLiteral("Board not found"));
    // The keys stay enabled; their bytes go nowhere.
    QVERIFY(form->btnOk->isEnabled());
    form->btnOkClick();
    QVERIFY(!form->boardFound());
}

void TestMainForm::closingWhileConnectedReleasesThePort()
{
    Bench bench;
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    ComPort other;
    // The form's link holds the port, so a second open has to fail with 0. This makes the success
    // after closing meaningful: the port was really locked before.
    QCOMPARE(OpenComPort(other, bench.board.path().c_str(), 1600, 1600, 2400), 0);
    QTest::mouseClick(form->Exitapp, Qt::LeftButton);
    QVERIFY(!form->isVisible());
    QVERIFY(!form->link().isOpen());
    // The same call now returns 1, so closing the window has released the port and its lock. The
    // second handle is closed again because the test opened it.
    QCOMPARE(OpenComPort(other, bench.board.path().c_str(), 1600, 1600, 2400), 1);
    CloseComPort(other);
}

void TestMainForm::boardHangingUpDuringRateShowsNotFound()
{
    Bench bench;
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    QTest::mouseClick(form->RadioButton500, Qt::LeftButton, {}, QPoint(8, 8));
    // Waits for one complete reply, so the board goes away while polling is under way and not
    // before it has begun.
    QTRY_VERIFY_WITH_TIMEOUT(bench.board.statusReplies() >= 1, 1500);
    bench.board.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!form->boardFound(), 1500);
    QCOMPARE(form->labelExists->text(), QStringLiteral("Board not found"));
    QCOMPARE(LabelColour(form->labelExists), kRed);
    QCOMPARE(form->labelExists->toolTip(),
             QStringLiteral("COM3 %1: the board went away (unplugged?). It is found again when it "
                            "is plugged back in.")
                 .arg(QString::fromStdString(bench.board.path())));
    QVERIFY(!form->RefreshLEDs->isEnabled());
    QVERIFY(!form->link().isOpen());
    // The rate goes on ticking as it does with no board at all.
    QVERIFY(form->Timer1->isActive());
    // A new spy counts only ticks after the loss. Two of them at 500 ms fit well into the 1500 ms
    // allowed, and they show that the timer did not stop after a first failure.
    QSignalSpy ticks(form->Timer1, &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 1500);
    QVERIFY(!form->diagramBright());
}

void TestMainForm::tooltipSaysWhyNoBoardWasFound()
{
    // Declared before the form, so what stands behind the paths outlives the window that uses
    // them.
    PortKinds kinds;
    std::vector<std::string> ports;
    // The order fixes the numbers in the messages: "held" is the fourth kind, so it is COM4 and
    // its path is ports[3]. The "empty" kind has no path to show, so its message names only COM1.
    for (const char *kind : {"empty", "missing", "file", "held", "silent", "wrong", "late"})
        ports.push_back(kinds.make(QLatin1String(kind)));
    auto form = ShowForm(ports);
    QVERIFY(form);
    QCOMPARE(form->labelExists->text(), QStringLiteral("Board not found"));
    const QStringList expected{
        QStringLiteral("COM1: no device named for this number."),
        QStringLiteral("COM2 %1: no such device.").arg(QString::fromStdString(ports[1])),
        QStringLiteral("COM3 %1: not a serial device.").arg(QString::fromStdString(ports[2])),
        QStringLiteral("COM4 %1: in use by another program. Close the program that holds it (a "
                       "terminal program, ModemManager).")
            .arg(QString::fromStdString(ports[3])),
        QStringLiteral("COM5 %1: no answer. Check that the board has power.")
            .arg(QString::fromStdString(ports[4])),
        QStringLiteral("COM6 %1: a wrong answer.").arg(QString::fromStdString(ports[5])),
        QStringLiteral("COM7 %1: answered too late. The board may still be starting up: search "
                       "again in a moment.")
            .arg(QString::fromStdString(ports[6])),
    };
    // The tooltip has one line per port, in port order. Comparing the whole list also catches a
    // line too many or too few.
    QCOMPARE(form->labelExists->toolTip().split(QLatin1Char('\n')), expected);

    // Without a single port there is no line to write, so a sentence of its own takes their place.
    auto none = ShowForm({});
    QVERIFY(none);
    QCOMPARE(none->labelExists->toolTip(), QStringLiteral("No serial ports were found."));
}

void TestMainForm::windowStaysUsableWithABoardThatStopsTakingBytes()
{
    SimFaults faults;
    // The stall is set to begin after the board was found, so the form is connected when its
    // writes start to block.
    faults.stallAfter = 1;
    Bench bench(faults);
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    QTest::mouseClick(form->RadioButton500, Qt::LeftButton, {}, QPoint(8, 8));
    // The ticks are counted only once the board has stopped reading; earlier ones would pass
    // without meeting the stall.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.board.takingBytes(), 2000);
    // One request waits out the write bound; the ticks after it must not each wait again, or
    // the window would handle input only in the gaps.
    QSignalSpy ticks(form->Timer1, &QTimer::timeout);
    // The limit is one write bound, five ticks of 500 ms and 2 s in reserve. If each tick waited
    // out the bound again, five of them would not fit.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 5, int(kWriteTimeout.count()) + 5 * 500 + 2000);
    // A board that takes no bytes is still plugged in, so it stays found.
    QVERIFY(form->boardFound());
    // A click that waits in the queue, as a user's does, ends the program within the bound.
    QElapsedTimer clock;
    clock.start();
    // Queued, so the click is handled only when the event loop gets to it. Calling click()
    // directly would close the window even if the loop were blocked.
    QMetaObject::invokeMethod(form->Exitapp, &QPushButton::click, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), int(kWriteTimeout.count()) + 1000);
    // The wait above allows a second more than the write bound; this is the stricter check, that
    // closing took less than the bound itself.
    QVERIFY(clock.elapsed() < kWriteTimeout.count());
    QVERIFY(!form->link().isOpen());
}

void TestMainForm::stopSignalCutsAWriteToAStalledBoardShort()
{
    // A logout's SIGTERM while the window writes to a board that takes no bytes: the write ends
    // at once, and the window closes, rather than after the write bound.
    SignalClose stop;
    QVERIFY(stop.isActive());
    Bench bench;
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    QVERIFY(form->boardFound());
    // The form is the context of the connection, so the lambda is dropped with it and cannot reach
    // a destroyed window.
    QObject::connect(&stop, &SignalClose::arrived, form.get(), [&] { form->close(); });
    // The board stops reading only after it was found; a stall from the start would have failed
    // the search.
    bench.board.setTakingBytes(false);
    // The signal is taken before the event loop sees it, as when it comes during the write.
    QCOMPARE(::raise(SIGTERM), 0);
    QElapsedTimer clock;
    clock.start();
    // click() returns when the handler is done, so the clock measures the whole blocked write.
    form->RefreshLEDs->click();
    QVERIFY2(clock.elapsed() < kWriteTimeout.count(), qPrintable(QString::number(clock.elapsed())));
    qInfo("the write ended %lld ms after it began", static_cast<long long>(clock.elapsed()));
    // Closing comes from the signal's notification, which needs the event loop; the loop runs
    // again only inside this wait.
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), int(kWriteTimeout.count()));
    QCOMPARE(stop.signalNumber(), SIGTERM);
    QVERIFY(!form->link().isOpen());
    QVERIFY(bench.board.receivedLog().find('T') == std::string::npos);
}

void TestMainForm::boardPluggedInLaterIsFoundWithoutAClick()
{
    // COM1 a silent device there from the start, COM2 where the board will be plugged in.
    SimBoard silent(SimFaults{}, SimPersonality::Silent);
    QVERIFY(silent.start());
    QTemporaryDir dir;
    // Nothing exists at this path yet. Starting the board with it further down makes the device
    // appear there, as plugging in does.
    const std::string link = dir.filePath(QStringLiteral("kestrola")).toStdString();
    auto form = ShowForm({silent.path(), link});
    QVERIFY(form);
    QVERIFY(!form->boardFound());
    // Silent through both chances of the search at start.
    QTRY_COMPARE(silent.receivedLog(), std::string("??"));

    SimBoard board;
    QVERIFY(board.start(link));
    // The form has to notice the device by itself; no button is clicked between starting the board
    // and this check.
    QTRY_VERIFY_WITH_TIMEOUT(form->boardFound(), 10000);
    QCOMPARE(form->labelExists->text(), QStringLiteral("Board found on COM2"));
    QCOMPARE(LabelColour(form->labelExists), kLime);
    QCOMPARE(form->labelExists->toolTip(), QString::fromStdString(link));
    QVERIFY(form->RefreshLEDs->isEnabled());
    // Only the device that appeared was asked.
    QCOMPARE(board.receivedLog(), std::string("?"));
    // The silent device still has just the two questions from the start.
    QCOMPARE(silent.receivedLog(), std::string("??"));
    form->RefreshLEDsClick();
    QVERIFY(form->diagramBright());
}

void TestMainForm::boardThatAnswersLateWhenPluggedInIsFound()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("kestrola")).toStdString();
    // The board's own first wait, which a late board misses; the second chance gets time for a
    // loaded machine.
    auto link = std::make_unique<BoardLink>(std::vector<std::string>{path});
    // Both waits are set before the link is moved into the form, because the form searches with
    // them and the local pointer is empty afterwards.
    link->setLateProbeWait(kLoadedProbeWait);
    link->setReplySlack(kLoadedReplySlack);
    TMainForm form(std::move(link));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.boardFound());

    // Its firmware is not ready yet: every "?" is answered 30 ms late.
    SimFaults faults;
    faults.probeDelay = std::chrono::milliseconds(30);
    SimBoard board(faults);
    QVERIFY(board.start(path));
    QTRY_VERIFY_WITH_TIMEOUT(form.boardFound(), 10000);
    QCOMPARE(form.labelExists->text(), QStringLiteral("Board found on COM1"));
    QCOMPARE(LabelColour(form.labelExists), kLime);
    const std::string asked = board.receivedLog();
    // One question if its answer still came in time, two if the second chance was needed. Which of
    // them happens depends on the timing, so both are accepted.
    QVERIFY2(asked == "?" || asked == "??", asked.c_str());
    // The answer to a second "?" does not spoil the first detection.
    form.RefreshLEDsClick();
    QVERIFY(form.diagramBright());
}

void TestMainForm::boardPulledOutWhileIdleShowsNotFoundWithinASecond()
{
    Bench bench;
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    // With no rate chosen nothing is exchanged with the board, so no failed request can reveal the
    // loss.
    QVERIFY(form->RadioButtonNone->isChecked());
    QVERIFY(form->boardFound());

    // Bytes that arrive unasked are not a hang-up; they wait for the next exchange's drain.
    bench.board.inject("line noise");
    // FIONREAD tells how many bytes wait in the port's input queue without reading them. "line
    // noise" has 10 characters, so 10 means that all have arrived and the form has taken none.
    const int fd = int(form->link().comPort.nativeHandle());
    int queued = 0;
    QTRY_VERIFY((ioctl(fd, FIONREAD, &queued) == 0 && queued == 10));
    // Gives the form the chance to react to a port that has become readable. The board has to
    // count as found after that too.
    QCoreApplication::processEvents();
    QVERIFY(form->boardFound());
    QCOMPARE(LabelColour(form->labelExists), kLime);

    // The clock starts before the hang-up, so the second allowed covers the whole way from the
    // loss to the changed label.
    QElapsedTimer clock;
    clock.start();
    bench.board.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!form->boardFound(), 1000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(form->labelExists->text(), QStringLiteral("Board not found"));
    QCOMPARE(LabelColour(form->labelExists), kRed);
    QVERIFY(form->labelExists->toolTip().startsWith(
        QStringLiteral("COM3 %1: the board went away")
            .arg(QString::fromStdString(bench.board.path()))));
    QVERIFY(!form->RefreshLEDs->isEnabled());
    QVERIFY(!form->link().isOpen());
    // Seen through the port, not by asking: the board got the probe and nothing more.
    QCOMPARE(bench.board.receivedLog(), std::string("?"));
}

void TestMainForm::boardPulledOutAndBackWhilePollingCarriesOn()
{
    QTemporaryDir dir;
    const std::string link = dir.filePath(QStringLiteral("kestrola")).toStdString();
    SimFaults faults;
    // The board comes back at the same path 300 ms after hanging up. The form has to notice the
    // loss as well as the return, and the two waits below check them in that order.
    faults.comeBackAfter = std::chrono::milliseconds(300);
    SimBoard board(faults);
    QVERIFY(board.start(link));
    // With a single name in the list the board is COM1.
    auto form = ShowForm({link});
    QVERIFY(form);
    QVERIFY(form->boardFound());
    QTest::mouseClick(form->RadioButton500, Qt::LeftButton, {}, QPoint(8, 8));
    QTRY_VERIFY_WITH_TIMEOUT(board.statusReplies() >= 1, 1500);

    board.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!form->boardFound(), 1000);
    QCOMPARE(LabelColour(form->labelExists), kRed);
    QTRY_VERIFY_WITH_TIMEOUT(form->boardFound(), 10000);
    QCOMPARE(form->labelExists->text(), QStringLiteral("Board found on COM1"));
    QCOMPARE(LabelColour(form->labelExists), kLime);
    // The rate chosen before goes on with the board that came back.
    QVERIFY(form->RadioButton500->isChecked());
    QVERIFY(form->Timer1->isActive());
    QCOMPARE(form->Timer1->interval(), 500);
    // Counted after the return. Two more replies show that the timer goes on asking, not just that
    // one request got through.
    const int before = board.statusReplies();
    QTRY_VERIFY_WITH_TIMEOUT(board.statusReplies() >= before + 2, 3000);
    QCOMPARE(form->lastWaitMs(), 100);
    QVERIFY(form->boardFound());
}

void TestMainForm::deviceThatAppearsAndIsNotTheBoardIsProbedOnce()
{
    QTemporaryDir dir;
    const std::string decoyLink = dir.filePath(QStringLiteral("decoy")).toStdString();
    const std::string boardLink = dir.filePath(QStringLiteral("kestrola")).toStdString();
    // Neither path exists yet, so the search at start asks no device and each log below begins
    // with its device's arrival.
    auto form = ShowForm({decoyLink, boardLink});
    QVERIFY(form);
    QVERIFY(!form->boardFound());

    SimBoard decoy(SimFaults{}, SimPersonality::WrongAnswer);
    QVERIFY(decoy.start(decoyLink));
    // One question, and the decoy's answer rules it out. The log is checked again at the end,
    // after more has changed in the same folder.
    QTRY_COMPARE_WITH_TIMEOUT(decoy.receivedLog(), std::string("?"), 10000);
    QVERIFY(!form->boardFound());
    // Other things happen in the folder and the board is plugged in: the decoy stays asked once.
    QFile unrelated(dir.filePath(QStringLiteral("notes")));
    QVERIFY(unrelated.open(QIODevice::WriteOnly));
    unrelated.close();
    SimBoard board;
    QVERIFY(board.start(boardLink));
    // On failure the message shows the bytes the board received and the result of the last search,
    // which tells a board that was not asked from one whose answer was not accepted.
    QTRY_VERIFY2_WITH_TIMEOUT(
        form->boardFound(),
        (board.receivedLog() + " / " + DescribeSearch(form->link().lastSearch())).c_str(), 10000);
    QCOMPARE(form->labelExists->text(), QStringLiteral("Board found on COM2"));
    // Once; twice only where its wrong answer came after the probe's wait on a loaded machine
    // (an answer too late is worth another look).
    const std::string decoyAsked = decoy.receivedLog();
    QVERIFY2(decoyAsked == "?" || decoyAsked == "??", decoyAsked.c_str());
    QCOMPARE(board.receivedLog(), std::string("?"));
}

void TestMainForm::keyToHungUpBoardShowsNotFound()
{
    Bench bench;
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    bench.board.hangUp();
    // Waits until the board's side is really closed, so that the key is not written to a
    // connection still up.
    QTRY_VERIFY(!bench.board.connected());
    // The handler is called directly and the label is checked right after it, so the loss has to
    // be shown by the time the call returns.
    form->bthRightClick();
    QVERIFY(!form->boardFound());
    QCOMPARE(form->labelExists->text(), QStringLiteral("Board not found"));
    QVERIFY(!form->RefreshLEDs->isEnabled());
}

void TestMainForm::textReadsInLightAndDarkSchemes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    // Eighteen controls of the main window and the help text, in two schemes, make 38 rows. The
    // window column is needed because both windows have a control named Memo1.
    for (const bool dark : {false, true}) {
        const char *scheme = dark ? "dark" : "light";
        for (const char *name :
             {"Label1", "Label2", "Label3", "Label4", "Label5", "labelExists", "Label6", "Label7",
              "Label8", "RadioGroup1", "RadioButton1000", "RadioButton500", "RadioButtonNone",
              "Memo1", "findBoard", "Exitapp", "btnhelpabout", "btnEsc"})
            QTest::addRow("%s: %s", scheme, name) << dark << "MainForm" << name;
        QTest::addRow("%s: help text", scheme) << dark << "helpabout"
                                               << "Memo1";
    }
}

void TestMainForm::textReadsInLightAndDarkSchemes()
{
    QFETCH(bool, dark);
    QFETCH(QString, window);
    QFETCH(QString, name);
    // Declared before the two windows: they are built under this palette and destroyed before it
    // is put back.
    const SchemeScope scheme(dark);
    TMainForm form(std::make_unique<BoardLink>(std::vector<std::string>{}));
    Thelpabout help;
    QWidget *top = window == QLatin1String("helpabout") ? static_cast<QWidget *>(&help) : &form;
    // The whole window is rendered, not the control alone, because a label's background can come
    // from the window behind it.
    const QImage shot = top->grab().toImage();
    auto *w = top->findChild<QWidget *>(name);
    QVERIFY(w);
    // The controls are direct children of the window, so their geometry is already in the
    // screenshot's coordinates.
    QRect area = w->geometry();
    if (auto *radio = qobject_cast<QRadioButton *>(w)) {
        // The text only, right of the round indicator.
        const int skip = radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                         radio->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
        // setLeft moves the left edge and leaves the right one, so the indicator's own strong
        // colours do not count as text.
        area.setLeft(area.left() + skip);
    } else if (qobject_cast<QGroupBox *>(w)) {
        area.setHeight(w->fontMetrics().height()); // the caption
    } else if (!qobject_cast<QLabel *>(w)) {
        area.adjust(3, 3, -3, -3); // inside the frame
    }
    // 4.5:1 is the minimum that WCAG level AA sets for text of normal size.
    const double contrast = TextContrast(shot, area);
    QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1:1").arg(contrast, 0, 'f', 2)));
}

void TestMainForm::crossedLedStandsOutUnderADarkScheme()
{
    const SchemeScope scheme(true);
    SimFaults faults;
    faults.failedChannels = {LedFlagIndex(5, 0)};
    Bench bench(faults);
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    form->RefreshLEDsClick();
    QVERIFY(form->diagramBright());
    const QColor face = ButtonFaceColor();
    // Makes sure that the dark scheme has taken hold; against a light face the contrasts below
    // would say nothing about it.
    QCOMPARE(face, QColor(0x42, 0x42, 0x45));
    const QPoint group = LedGroupCorner(5, kDiagramOriginX, kDiagramOriginY);
    // The centre of the crossed LED, a point inside its group, the group's corner and a fixed
    // point near the top of the form. Any of these drawn in a colour close to the face would come
    // out near 1:1.
    for (const QPoint p : {LedCentre(5, 0), group + QPoint(10, 10), group, QPoint(290, 10)}) {
        const double contrast = ContrastRatio(PixelAt(*form, p), face);
        QVERIFY2(
            contrast >= 4.5,
            qPrintable(
                QStringLiteral("(%1, %2): %3:1").arg(p.x()).arg(p.y()).arg(contrast, 0, 'f', 2)));
    }
}

void TestMainForm::windowsStayOnTheScreen()
{
    // The offscreen screen (800 x 600) is smaller than the main window's described place needs
    // across, and the help window's both ways.
    auto form = ShowForm({});
    QVERIFY(form);
    // The available area leaves out panels and docks, and frameGeometry includes the title bar, so
    // the whole window with its frame has to fit.
    const QRect area = form->screen()->availableGeometry();
    QVERIFY2(area.contains(form->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2").arg(form->x()).arg(form->y())));
    // Moved only as far as needed: up to the right edge, and not at all downwards.
    QCOMPARE(form->frameGeometry().right(), area.right());
    QCOMPARE(form->geometry().top(), 162);

    Thelpabout help(form.get());
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    QVERIFY(area.contains(help.frameGeometry()));
    // 218 + 776 = 994 is beyond 800 and 445 + 474 = 919 is beyond 600, so this window is moved in
    // both directions.
    QCOMPARE(help.frameGeometry().right(), area.right());
    QCOMPARE(help.frameGeometry().bottom(), area.bottom());
    help.close();
}

void TestMainForm::diagramSaysWhatItShows()
{
    SimFaults faults;
    faults.failedChannels = {LedFlagIndex(5, 0), LedFlagIndex(12, 2)};
    Bench bench(faults);
    QVERIFY(bench.start());
    auto form = ShowForm(bench.ports());
    QVERIFY(form);
    // Sends the form the event that a resting mouse pointer causes and returns the text shown, or
    // an empty string if the form ignored the event or no tip is up. The tip is requested at a
    // point in form coordinates.
    auto toolTipAt = [&](QPoint p) {
        QHelpEvent help(QEvent::ToolTip, p, form->mapToGlobal(p));
        QApplication::sendEvent(form.get(), &help);
        return help.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(form.get());
    QVERIFY(window);
    // The diagram is looked up by its role among the form's accessible children, in the way a
    // screen reader would meet it.
    QAccessibleInterface *diagram = nullptr;
    for (int i = 0; i < window->childCount(); ++i)
        if (window->child(i) && window->child(i)->role() == QAccessible::Graphic)
            diagram = window->child(i);
    QVERIFY(diagram);
    QCOMPARE(diagram->text(QAccessible::Name), QStringLiteral("Board diagram"));
    QCOMPARE(diagram->parent(), window);
    // It comes last, after the children that stand for the controls.
    QCOMPARE(window->indexOfChild(diagram), window->childCount() - 1);
    const QPoint middle = form->mapToGlobal(kDiagramArea.center());
    // childAt takes screen coordinates, hence the mapping from the form above.
    QCOMPARE(window->childAt(middle.x(), middle.y()), diagram);

    // The point is the centre of the green LED, yet the text speaks of the position: the tip
    // belongs to the whole group.
    QCOMPARE(toolTipAt(LedCentre(5, 1)), QStringLiteral("Position 5: waiting for a result"));
    QCOMPARE(diagram->text(QAccessible::Description), QStringLiteral("Waiting for a result."));

    // From here on the tips hold several lines, so only the first is compared; section() with 0, 0
    // cuts it out.
    form->RefreshLEDsClick();
    // The group's LEDs first; the record of each follows on lines of their own.
    QCOMPARE(toolTipAt(LedCentre(5, 1)).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("Position 5: red failed, green good, blue good"));
    QCOMPARE(toolTipAt(LedCentre(12, 0)).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("Position 12: red good, green good, blue failed"));
    // The first sentence is the latest result, the second the counts since the start. After one
    // detection each failed channel stands at 1.
    QCOMPARE(diagram->text(QAccessible::Description),
             QStringLiteral("Failed channels: position 5 red, position 12 blue. Record: 1 "
                            "detection; failed: position 5 red 1 time, position 12 blue 1 time."));
    // Between groups there is nothing to say.
    QCOMPARE(form->diagramToolTipAt(QPoint(295, 200)), QString());
    // Sent by hand because the event itself is checked here: toolTipAt gives an empty string for
    // an accepted event without a tip as well, while this one has to be left unaccepted.
    QHelpEvent between(QEvent::ToolTip, QPoint(295, 200), form->mapToGlobal(QPoint(295, 200)));
    QApplication::sendEvent(form.get(), &between);
    QVERIFY(!between.isAccepted());
}

void TestMainForm::helpWindowHasItsTextAndPlace()
{
    Thelpabout help;
    QCOMPARE(help.windowTitle(), QStringLiteral("Help + About"));
    // Read before the window is shown, so this is the place it asks for; windowsStayOnTheScreen
    // checks where it ends up on a small screen.
    QCOMPARE(help.pos(), QPoint(218, 445));
    QCOMPARE(help.size(), QSize(776, 474));
    QCOMPARE(help.minimumSize(), help.maximumSize());
    QVERIFY(!help.isVisible());
    QCOMPARE(help.Memo1->objectName(), QStringLiteral("Memo1"));
    QCOMPARE(help.Memo1->geometry(), QRect(8, 8, 761, 457));
    QVERIFY(!help.Memo1->isReadOnly());
    const QStringList lines = help.Memo1->toPlainText().split(QLatin1Char('\n'));
    // The line count is checked before the indexed reads below, the highest of which is 15.
    QCOMPARE(lines.size(), 16);
    QCOMPARE(lines[0], QStringLiteral("Usage:"));
    QCOMPARE(lines[5], QStringLiteral("4. If windows ask for the installation of an appropriate "
                                      "driver, use a driver"));
    QCOMPARE(lines[8], QStringLiteral("6. If the board is not detected automatically, press the "
                                      "button \u201CFind board"));
    QCOMPARE(lines[9], QStringLiteral("on COM port\u201D according to the Figure 4."));
    QVERIFY(lines[10].isEmpty() && lines[11].isEmpty());
    QCOMPARE(lines[12], QStringLiteral("About:"));
    QCOMPARE(lines[15], QStringLiteral("software Glimtrace version: 18.6.2008"));
    // Only the two quotation marks are not ASCII.
    int nonAscii = 0;
    for (const QString &line : lines)
        for (QChar c : line)
            nonAscii += c.unicode() > 127;
    QCOMPARE(nonAscii, 2);
    // The memo is 761 px wide, so each line has to stay below 751. A longer one could wrap and
    // break up the layout of the text.
    for (const QString &line : lines)
        QVERIFY2(help.Memo1->fontMetrics().horizontalAdvance(line) < help.Memo1->width() - 10,
                 qPrintable(line));
    // Escape does not close it: only the close box does.
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    QTest::keyClick(&help, Qt::Key_Escape);
    QVERIFY(help.isVisible());
    help.close();
    QVERIFY(!help.isVisible());
}

void TestMainForm::applicationTitleLeavesCaptionsAlone()
{
    // The title is passed with its length, so the conversion does not depend on a terminating
    // zero.
    QCOMPARE(QString::fromUtf8(kApplicationTitle.data(), qsizetype(kApplicationTitle.size())),
             QStringLiteral("Kestrola Demonstration, Error detection over USB"));
    SetUpApplication();
    QCOMPARE(QApplication::applicationName(),
             QString::fromUtf8(kApplicationTitle.data(), qsizetype(kApplicationTitle.size())));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.kestrola.Glimtrace"));
    // Rendered from the SVG: the red LED near the top, the rounded corners see-through.
    const QImage icon = QApplication::windowIcon().pixmap(64, 64).toImage();
    QCOMPARE(icon.size(), QSize(64, 64));
    // The icon is compared at one size, 64 x 64. The point is in the middle across and about a
    // third of the way down.
    QCOMPARE(QColor(icon.pixel(32, 21)), QColor(0xff, 0x20, 0x20));
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    // Built after SetUpApplication, so the application's title is already in force when the window
    // gets its caption.
    TMainForm form(std::make_unique<BoardLink>(std::vector<std::string>{}));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // windowHandle() is null until the native window exists, which is why the form is shown first.
    // Its title is the one handed to the platform, so an application name added to the caption
    // would show up here.
    QCOMPARE(form.windowHandle()->title(), form.windowTitle());
}

// Creates a QApplication, which the widgets, palettes and tooltips in these tests need.
QTEST_MAIN(TestMainForm)
#include "test_mainform.moc"
