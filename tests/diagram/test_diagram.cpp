// Pixel tests of the board diagram and of the canvas rules under it.
//
// Two whole-window renderings are kept as reference images next to this file:
// reference-waiting.png (the waiting diagram) and reference-mixed.png (a result with lit and
// crossed LEDs, see MixedFlags). After a deliberate change to the drawing, regenerate them with
//     GLIMTRACE_REGENERATE_REFERENCES=1 ./test_diagram referenceImages
// from the build folder, look at them, and commit them with the change.

#include "qtboarddiagram.h"
#include "qtcanvas.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTest>

#include <cmath>
#include <set>
#include <vector>

// Draws the LED board into in-memory images and compares single pixels, colour sets, bounding
// boxes and whole images with expected values. Tests of the canvas rules come first, then the
// diagram at window scale, then scaled drawing and the texts that describe the flags. Data
// functions fill tables of rows, and the test of the same name runs once for each row. The image
// helpers fill the background with the same grey that initTestCase sets as the palette's button
// face, so a pixel counts as drawn when it differs from that grey. That palette is shared by the
// whole process, so a test that changes it has to put it back.
Q_DECLARE_METATYPE(LedFlags)

namespace
{

// Both the background Blank paints and the button face initTestCase sets. Because the two are
// equal, areas filled with the face look undrawn to DrawnArea, and outlines and LEDs are what it
// finds.
constexpr QRgb kFace = qRgb(240, 240, 240);
constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kMaroon = qRgb(128, 0, 0);
constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kGreen = qRgb(0, 128, 0);
constexpr QRgb kLime = qRgb(0, 255, 0);
constexpr QRgb kNavy = qRgb(0, 0, 128);
constexpr QRgb kBlue = qRgb(0, 0, 255);

// Large enough for the board, whose outline ends at (509, 339), with a margin on each side, so
// that stray pixels outside the diagram show up.
constexpr QSize kWindowSize{623, 401};

// Where each group stands with the origin every caller passes, position by position.
const QPoint kPlaces[16] = {{300, 295}, {460, 240}, {380, 240}, {300, 240}, {460, 185}, {380, 185},
                            {300, 185}, {460, 130}, {380, 130}, {300, 130}, {460, 75},  {380, 75},
                            {300, 75},  {460, 20},  {380, 20},  {300, 20}};

// Top left of each LED's circle box within its group: red, green, blue.
const QPoint kLedOffset[3] = {{10, 0}, {0, 17}, {20, 17}};
// Indexed by colour in the same order as kLedOffset and as the second argument of LedFlagIndex: 0
// red, 1 green, 2 blue. The dark red is also the outline colour of the marks, so finding maroon in
// an image does not by itself prove that a red LED was filled.
const QRgb kDark[3] = {kMaroon, kGreen, kNavy};
const QRgb kBright[3] = {kRed, kLime, kBlue};
const char *const kColourName[3] = {"red", "green", "blue"};

// The board's six marks, as boxes (last column and row included).
const QRect kMarks[6] = {
    QRect(QPoint(310, 10), QPoint(328, 16)),   QRect(QPoint(390, 10), QPoint(408, 16)),
    QRect(QPoint(470, 10), QPoint(488, 16)),   QRect(QPoint(503, 82), QPoint(509, 100)),
    QRect(QPoint(503, 137), QPoint(509, 155)), QRect(QPoint(503, 192), QPoint(509, 210))};

QImage Blank(QSize size = kWindowSize)
{
    // A QImage built from a size has undefined pixels, so the fill has to come before anything is
    // drawn or compared. RGB32 keeps alpha out of the comparisons.
    QImage image(size, QImage::Format_RGB32);
    image.fill(kFace);
    return image;
}

QImage RenderBoard(bool bright, const LedFlags &flags, int originX = kDiagramOriginX,
                   int originY = kDiagramOriginY)
{
    // The background comes from Blank and not from the palette, so after a palette change the
    // board's face differs from its surroundings.
    QImage image = Blank();
    QPainter painter(&image);
    DrawBoard(painter, bright, flags, originX, originY);
    return image;
}

LedFlags NoLeds()
{
    // The array has no initial values of its own. Zero is the flag value that makes an LED crossed
    // out, in the waiting form as well as in a result.
    LedFlags flags;
    flags.fill(0);
    return flags;
}

// Every on/off combination of the three colours, in a different order in each block of eight
// positions, so that a group taking another group's flags shows.
LedFlags MixedFlags()
{
    // Bit c of the pattern switches colour c. Position 5 has pattern 5, binary 101, so red and
    // blue are lit and green is crossed. Positions 8 to 15 count down from 7 to 0, so position 8
    // is fully lit and position 15 fully crossed.
    LedFlags flags;
    for (int p = 0; p < 16; ++p) {
        const int pattern = p < 8 ? p : 7 - (p - 8);
        for (int c = 0; c < 3; ++c)
            flags[LedFlagIndex(p, c)] = (pattern >> c) & 1 ? 0x31 : 0;
    }
    return flags;
}

QString Hex(QRgb rgb)
{
    // Masks the alpha byte and pads to six digits, so navy reads #000080 and not #80.
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// A macro and not a function, so that a failure is reported with the line of the check and QFAIL's
// return leaves the function it stands in, which therefore has to return void. The do-while makes
// it one statement, which the unbraced if and else branches of the marks test rely on. Alpha is
// masked on both sides, so expected colours may be given with or without it.
#define VERIFY_PIXEL(image, point, expected)                                                       \
    do {                                                                                           \
        const QPoint at_ = (point);                                                                \
        const QRgb got_ = (image).pixel(at_) & 0xFFFFFF;                                           \
        const QRgb want_ = (expected)&0xFFFFFF;                                                    \
        if (got_ != want_)                                                                         \
            QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")                   \
                                 .arg(at_.x())                                                     \
                                 .arg(at_.y())                                                     \
                                 .arg(Hex(got_), Hex(want_))));                                    \
    } while (false)

// Dark is a set flag in the waiting form, Bright a set flag in a result, and Crossed a flag of
// zero in either of them.
enum class Led { Dark, Bright, Crossed };

// The pixels that tell the three looks apart: the circle's top outline, the crossing point of the
// diagonals at its centre, and a point inside the circle off both diagonals.
void VerifyLed(const QImage &image, QPoint groupCorner, int colour, Led look)
{
    // For green at position 1 the box starts at (460, 240) + (0, 17) = (460, 257), and the
    // circle's centre pixel is (470, 267).
    const QPoint box = groupCorner + kLedOffset[colour];
    const QRgb fill = look == Led::Dark     ? kDark[colour]
                      : look == Led::Bright ? kBright[colour]
                                            : kFace;
    // Black is the cross colour on the light test face. On a dark face the ink is white, so
    // crossesReadOnAnyFace checks its pixels itself instead of calling this helper.
    const QRgb outline = look == Led::Crossed ? kBlack : kWhite;
    VERIFY_PIXEL(image, box + QPoint(10, 0), outline);
    VERIFY_PIXEL(image, box + QPoint(10, 10), look == Led::Crossed ? kBlack : fill);
    // On row 4 of the box the diagonals pass near columns 4 and 16, so column 10 shows the fill,
    // or the plain face when the LED is crossed.
    VERIFY_PIXEL(image, box + QPoint(10, 4), fill);
}

std::set<QRgb> ColoursIn(const QImage &image, QRect area)
{
    // Walks the rectangle including its last row and column, so the area has to lie inside the
    // image. Alpha is dropped, and callers have to mask the constants they look up in the result.
    std::set<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
    return colours;
}

// The bounding box of the pixels that differ from the button face.
QRect DrawnArea(const QImage &image)
{
    // Starts as a null rectangle, and uniting that with a pixel gives just the pixel. An image
    // with nothing drawn therefore returns QRect(), which the test of the zero-length line
    // compares against.
    QRect drawn;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != (kFace & 0xFFFFFF))
                drawn |= QRect(x, y, 1, 1);
    return drawn;
}

void AddPositionRows()
{
    // The column's name and type have to match the QFETCH(int, position) in the tests that use
    // these rows.
    QTest::addColumn<int>("position");
    for (int p = 0; p < 16; ++p)
        QTest::addRow("position %d", p) << p;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs initTestCase before the others.
// A slot ending in _data is not a test itself: it builds the rows for the slot without that
// ending.
class TestDiagram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // The canvas keeps the pixel rules of the platform the diagram was designed on.
    void rectangleCoversBoxWithoutLastColumnAndRow_data();
    void rectangleCoversBoxWithoutLastColumnAndRow();
    void lineLeavesOutItsEndPixel_data();
    void lineLeavesOutItsEndPixel();
    void zeroLengthLineDrawsNothing();
    void lineToMovesTheCurrentPoint();
    void ellipseFillsItsBoxFromTopRowToBottomRow();
    void buttonFaceFollowsThePalette();
    void canvasLeavesThePainterAsItFoundIt();

    // Geometry.
    void groupCornerIsThePlaceOfThePosition_data();
    void groupCornerIsThePlaceOfThePosition();

    // The diagram.
    void waitingDiagramFillsEveryLedInTheDarkShade_data();
    void waitingDiagramFillsEveryLedInTheDarkShade();
    void noFlagSetCrossesEveryLed_data();
    void noFlagSetCrossesEveryLed();
    void noFlagSetShowsNoFillColour();
    void singleFlagLightsOneLedInTheBrightShade_data();
    void singleFlagLightsOneLedInTheBrightShade();
    void crossTouchesTheCornersItsLinesStartFrom_data();
    void crossTouchesTheCornersItsLinesStartFrom();
    void crossedBlueLedReachesOnePixelBeyondItsBox();
    void outlineAndMarksStayWhenTheOriginMoves_data();
    void outlineAndMarksStayWhenTheOriginMoves();
    void diagramStaysInsideItsArea();
    void antialiasingOfTheCallerIsIgnored();
    void referenceImages_data();
    void referenceImages();

    // Any desktop: a dark scheme, a scaled or dense screen.
    void crossesReadOnAnyFace_data();
    void crossesReadOnAnyFace();
    void scaledDiagramHasTheSameGeometry_data();
    void scaledDiagramHasTheSameGeometry();
    void scaledCrossesAreJoinedAndOutlinesClosed_data();
    void scaledCrossesAreJoinedAndOutlinesClosed();

    // The diagram in words.
    void groupUnderAPoint_data();
    void groupUnderAPoint();
    void groupStatusInWords_data();
    void groupStatusInWords();
    void failedChannelsInWords_data();
    void failedChannelsInWords();
};

void TestDiagram::initTestCase()
{
    // A fixed button face, so that the images do not depend on the style.
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Button, QColor::fromRgb(kFace));
    QGuiApplication::setPalette(palette);
}

void TestDiagram::rectangleCoversBoxWithoutLastColumnAndRow_data()
{
    QTest::addColumn<QRect>("corners"); // x1, y1, x2, y2 as left, top, right, bottom
    QTest::addRow("group box") << QRect(QPoint(10, 10), QPoint(50, 48));
    // Pixels 5 to 23 across and 20 to 26 down, which is 19 by 7, the size of the marks along the
    // top of the board.
    QTest::addRow("mark") << QRect(QPoint(5, 20), QPoint(24, 27));
    // The smallest case: corners 30 and 32 leave pixels 30 and 31 in both directions, so all four
    // pixels belong to the outline and no brush colour may appear.
    QTest::addRow("two by two") << QRect(QPoint(30, 30), QPoint(32, 32));
}

void TestDiagram::rectangleCoversBoxWithoutLastColumnAndRow()
{
    QFETCH(QRect, corners);
    const int x1 = corners.left(), y1 = corners.top(), x2 = corners.right(), y2 = corners.bottom();
    // The block below destroys the canvas and then the painter before the pixels are read, so
    // drawing has ended by then. The other tests that open a painter in a block follow the same
    // order.
    QImage image = Blank(QSize(64, 64));
    {
        QPainter painter(&image);
        QtCanvas canvas(painter);
        canvas.setPenColor(clMaroon);
        canvas.setBrushColor(clBlack);
        canvas.Rectangle(x1, y1, x2, y2);
    }
    // The loops go one pixel beyond the rectangle on each side. Column x2 and row y2 therefore
    // have to show the face, which proves that the second corner is left out.
    for (int y = y1 - 1; y <= y2; ++y) {
        for (int x = x1 - 1; x <= x2; ++x) {
            const bool inside = x >= x1 && x < x2 && y >= y1 && y < y2;
            const bool edge = inside && (x == x1 || x == x2 - 1 || y == y1 || y == y2 - 1);
            VERIFY_PIXEL(image, QPoint(x, y), edge ? kMaroon : inside ? kBlack : kFace);
        }
    }
}

void TestDiagram::lineLeavesOutItsEndPixel_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    // The expected pixels in drawing order, starting with the start point and without the end
    // point: from (2, 5) to (6, 5) the last one is (5, 5).
    QTest::addColumn<QList<QPoint>>("pixels");
    QTest::addRow("right") << QPoint(2, 5) << QPoint(6, 5)
                           << QList<QPoint>{{2, 5}, {3, 5}, {4, 5}, {5, 5}};
    QTest::addRow("left") << QPoint(6, 5) << QPoint(2, 5)
                          << QList<QPoint>{{6, 5}, {5, 5}, {4, 5}, {3, 5}};
    QTest::addRow("down") << QPoint(5, 2) << QPoint(5, 5) << QList<QPoint>{{5, 2}, {5, 3}, {5, 4}};
    QTest::addRow("up") << QPoint(5, 5) << QPoint(5, 2) << QList<QPoint>{{5, 5}, {5, 4}, {5, 3}};
    QTest::addRow("down right") << QPoint(1, 1) << QPoint(4, 4)
                                << QList<QPoint>{{1, 1}, {2, 2}, {3, 3}};
    QTest::addRow("up left") << QPoint(4, 4) << QPoint(1, 1)
                             << QList<QPoint>{{4, 4}, {3, 3}, {2, 2}};
    QTest::addRow("up right") << QPoint(1, 4) << QPoint(4, 1)
                              << QList<QPoint>{{1, 4}, {2, 3}, {3, 2}};
    QTest::addRow("down left") << QPoint(4, 1) << QPoint(1, 4)
                               << QList<QPoint>{{4, 1}, {3, 2}, {2, 3}};
    // Halfway between two pixels: the upper one on a flat line, the left one on a steep one.
    QTest::addRow("flat, ties go up")
        << QPoint(0, 0) << QPoint(4, 2) << QList<QPoint>{{0, 0}, {1, 0}, {2, 1}, {3, 1}};
    QTest::addRow("steep, ties go left")
        << QPoint(0, 0) << QPoint(2, 4) << QList<QPoint>{{0, 0}, {0, 1}, {1, 2}, {1, 3}};
    // The flat line above drawn backwards. At x 3 the exact y is 1.5 and the upper pixel, y 1, is
    // taken again, so the tie rule does not depend on the direction. What changes is the missing
    // end, now (0, 0) instead of (4, 2).
    QTest::addRow("flat upwards, ties go up")
        << QPoint(4, 2) << QPoint(0, 0) << QList<QPoint>{{4, 2}, {3, 1}, {2, 1}, {1, 0}};
}

void TestDiagram::lineLeavesOutItsEndPixel()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QList<QPoint>, pixels);
    // Moves the line away from the image's edges, so that a pixel drawn before the start or after
    // the end is seen and not clipped.
    const QPoint shift(10, 10);
    QImage image = Blank(QSize(24, 24));
    {
        QPainter painter(&image);
        QtCanvas canvas(painter);
        canvas.setPenColor(clBlack);
        canvas.MoveTo(from.x() + shift.x(), from.y() + shift.y());
        canvas.LineTo(to.x() + shift.x(), to.y() + shift.y());
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Maps the image pixel back to the row's coordinates: image pixel (12, 15) is (2, 5)
            // in the table. As the whole image is walked, extra pixels fail as well as missing
            // ones.
            const bool drawn = pixels.contains(QPoint(x, y) - shift);
            VERIFY_PIXEL(image, QPoint(x, y), drawn ? kBlack : kFace);
        }
    }
}

void TestDiagram::zeroLengthLineDrawsNothing()
{
    QImage image = Blank(QSize(16, 16));
    {
        QPainter painter(&image);
        QtCanvas canvas(painter);
        canvas.setPenColor(clBlack);
        canvas.MoveTo(7, 7);
        // The start point is also the end point, and the end point is left out, so not even one
        // pixel remains.
        canvas.LineTo(7, 7);
    }
    QCOMPARE(DrawnArea(image), QRect());
}

void TestDiagram::lineToMovesTheCurrentPoint()
{
    QImage image = Blank(QSize(16, 16));
    {
        QPainter painter(&image);
        QtCanvas canvas(painter);
        canvas.setPenColor(clBlack);
        canvas.MoveTo(2, 2);
        canvas.LineTo(5, 2);
        // The first line stops at (4, 2), and (5, 2) is painted as the start of this one. If
        // LineTo did not move the current point to its end, the corner would be missing. The last
        // end, (5, 5), stays unpainted, so the drawn area ends at row 4.
        canvas.LineTo(5, 5);
    }
    for (const QPoint p :
         {QPoint(2, 2), QPoint(3, 2), QPoint(4, 2), QPoint(5, 2), QPoint(5, 3), QPoint(5, 4)})
        VERIFY_PIXEL(image, p, kBlack);
    QCOMPARE(DrawnArea(image), QRect(QPoint(2, 2), QPoint(5, 4)));
}

void TestDiagram::ellipseFillsItsBoxFromTopRowToBottomRow()
{
    // The box covers pixels 10 to 29, an even width of 20. The middle lies between pixels 19 and
    // 20, which is why both are checked on each side.
    const int x1 = 10, y1 = 10, x2 = 30, y2 = 30;
    QImage image = Blank(QSize(40, 40));
    {
        QPainter painter(&image);
        QtCanvas canvas(painter);
        canvas.setPenColor(clWhite);
        canvas.setBrushColor(clNavy);
        canvas.Ellipse(x1, y1, x2, y2);
    }
    QCOMPARE(DrawnArea(image), QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)));
    // The outline closes the circle on all four sides around an inside in the brush.
    for (const QPoint p : {QPoint(19, y1), QPoint(20, y1), QPoint(19, y2 - 1), QPoint(20, y2 - 1),
                           QPoint(x1, 19), QPoint(x1, 20), QPoint(x2 - 1, 19), QPoint(x2 - 1, 20)})
        VERIFY_PIXEL(image, p, kWhite);
    // One pixel in from the outline the brush already shows, so the outline is a single pixel
    // thick at the top, bottom, left and right.
    for (const QPoint p : {QPoint(19, y1 + 1), QPoint(20, 20), QPoint(x1 + 1, 19),
                           QPoint(x2 - 2, 20), QPoint(20, y2 - 2)})
        VERIFY_PIXEL(image, p, kNavy);
    // Its own box's corners stay untouched.
    for (const QPoint p :
         {QPoint(x1, y1), QPoint(x2 - 1, y1), QPoint(x1, y2 - 1), QPoint(x2 - 1, y2 - 1)})
        VERIFY_PIXEL(image, p, kFace);
    // Symmetric in both directions, like the platform's circle.
    for (int y = y1; y < y2; ++y) {
        for (int x = x1; x < x2; ++x) {
            // Column 10 is mirrored to 10 + 30 - 1 - 10 = 29. The same sum mirrors the rows in the
            // next check.
            QCOMPARE(image.pixel(x, y), image.pixel(x1 + x2 - 1 - x, y));
            QCOMPARE(image.pixel(x, y), image.pixel(x, y1 + y2 - 1 - y));
        }
    }
}

void TestDiagram::buttonFaceFollowsThePalette()
{
    const QPalette saved = QGuiApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Button, QColor(10, 20, 30));
    QGuiApplication::setPalette(palette);
    const QImage image = RenderBoard(false, AllLedsOn());
    // Restored before the checks, because a failing check returns from the test and the changed
    // face would then stay for the tests that follow.
    QGuiApplication::setPalette(saved);
    VERIFY_PIXEL(image, QPoint(295, 15), qRgb(10, 20, 30));             // board
    // The point (302, 32) lies in the group's box left of the red circle and above the green one,
    // so it shows the box's own fill.
    VERIFY_PIXEL(image, kPlaces[15] + QPoint(2, 12), qRgb(10, 20, 30)); // group box
}

void TestDiagram::canvasLeavesThePainterAsItFoundIt()
{
    QImage image = Blank();
    QPainter painter(&image);
    // Smoothing, a wide dashed pen and a patterned brush differ from the plain pens and solid
    // fills the diagram shows, so a setting that is not restored makes a comparison below fail.
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPen pen(QColor(1, 2, 3), 3.5, Qt::DashLine, Qt::RoundCap);
    const QBrush brush(QColor(4, 5, 6), Qt::Dense3Pattern);
    painter.setPen(pen);
    painter.setBrush(brush);
    DrawBoard(painter, true, MixedFlags(), kDiagramOriginX, kDiagramOriginY);
    // DrawLedGroup is called directly too, because it has to restore the painter on its own and
    // not only when DrawBoard calls it. The three numbers are red, green and blue, so green is the
    // crossed one here.
    DrawLedGroup(painter, 1, 0, 1, false, 20, 20);
    QCOMPARE(painter.pen(), pen);
    QCOMPARE(painter.brush(), brush);
    QVERIFY(painter.testRenderHint(QPainter::Antialiasing));
}

void TestDiagram::groupCornerIsThePlaceOfThePosition_data()
{
    AddPositionRows();
}

void TestDiagram::groupCornerIsThePlaceOfThePosition()
{
    QFETCH(int, position);
    QCOMPARE(LedGroupCorner(position, kDiagramOriginX, kDiagramOriginY), kPlaces[position]);
    // With the origin at zero the result is the bare offset of the group, for example (0, 275) for
    // position 0. The next check uses a negative x: -340 + 300 = -40. Together they show that the
    // origin is simply added.
    QCOMPARE(LedGroupCorner(position, 0, 0), kPlaces[position] - QPoint(300, 20));
    QCOMPARE(LedGroupCorner(position, -40, 100), kPlaces[position] + QPoint(-340, 80));
}

void TestDiagram::waitingDiagramFillsEveryLedInTheDarkShade_data()
{
    AddPositionRows();
}

void TestDiagram::waitingDiagramFillsEveryLedInTheDarkShade()
{
    QFETCH(int, position);
    const QImage image = RenderBoard(false, AllLedsOn());
    // The corner pixel belongs to the box alone: the red LED starts 10 pixels to its right and the
    // green one 17 pixels below it.
    VERIFY_PIXEL(image, kPlaces[position], kWhite); // the group's box
    for (int c = 0; c < 3; ++c)
        VerifyLed(image, kPlaces[position], c, Led::Dark);
}

void TestDiagram::noFlagSetCrossesEveryLed_data()
{
    QTest::addColumn<bool>("bright");
    QTest::addColumn<int>("position");
    // Both forms are tested because the form chooses between the shades of a lit LED but must not
    // decide whether an LED is crossed.
    for (const bool bright : {false, true})
        for (int p = 0; p < 16; ++p)
            QTest::addRow("%s, position %d", bright ? "result" : "waiting form", p) << bright << p;
}

void TestDiagram::noFlagSetCrossesEveryLed()
{
    QFETCH(bool, bright);
    QFETCH(int, position);
    const QImage image = RenderBoard(bright, NoLeds());
    for (int c = 0; c < 3; ++c)
        VerifyLed(image, kPlaces[position], c, Led::Crossed);
}

void TestDiagram::noFlagSetShowsNoFillColour()
{
    const QImage image = RenderBoard(true, NoLeds());
    // Compares the whole set, so an unexpected colour fails the test just like a missing one. Each
    // constant is masked because ColoursIn returns colours without alpha.
    QCOMPARE(ColoursIn(image, image.rect()),
             (std::set<QRgb>{kFace & 0xFFFFFF, kWhite & 0xFFFFFF, kBlack & 0xFFFFFF,
                             kMaroon & 0xFFFFFF}));
    // Maroon only outlines the marks.
    QImage withoutMarks = image;
    {
        // Painting the marks over with the face removes the one permitted use of maroon. Any
        // maroon left would come from an LED filled in the dark red, which the set above cannot
        // tell apart from the marks.
        QPainter painter(&withoutMarks);
        for (const QRect &mark : kMarks)
            painter.fillRect(mark, QColor::fromRgb(kFace));
    }
    QVERIFY(!ColoursIn(withoutMarks, withoutMarks.rect()).count(kMaroon & 0xFFFFFF));
}

void TestDiagram::singleFlagLightsOneLedInTheBrightShade_data()
{
    // The rows give plain index numbers and pixel places instead of calling LedFlagIndex, so they
    // pin down the order of the flags independently. Flag 8 is still position 0, only in green,
    // while flag 24 is red at (380, 130), which is kPlaces[8].
    QTest::addColumn<int>("flag");
    QTest::addColumn<QPoint>("groupCorner");
    QTest::addColumn<int>("colour");
    QTest::addRow("flag 0: red of the lone group") << 0 << QPoint(300, 295) << 0;
    QTest::addRow("flag 8: green of the lone group") << 8 << QPoint(300, 295) << 1;
    QTest::addRow("flag 16: blue of the lone group") << 16 << QPoint(300, 295) << 2;
    QTest::addRow("flag 24: red of third row, middle") << 24 << QPoint(380, 130) << 0;
}

void TestDiagram::singleFlagLightsOneLedInTheBrightShade()
{
    QFETCH(int, flag);
    QFETCH(QPoint, groupCorner);
    QFETCH(int, colour);
    LedFlags flags = NoLeds();
    flags[flag] = 1;
    const QImage image = RenderBoard(true, flags);
    for (int p = 0; p < 16; ++p) {
        for (int c = 0; c < 3; ++c) {
            // The expected group is recognised by its place. One of the 48 LEDs may be bright, and
            // the other 47 have to be crossed.
            const bool lit = kPlaces[p] == groupCorner && c == colour;
            VerifyLed(image, kPlaces[p], c, lit ? Led::Bright : Led::Crossed);
        }
    }
    // Nothing else in a lit colour anywhere.
    const std::set<QRgb> colours = ColoursIn(image, image.rect());
    for (int c = 0; c < 3; ++c) {
        // With flag 8 set, lime has to occur, and red and blue must not. The dark green and navy
        // must be missing in every row, because a result uses the bright shades.
        QCOMPARE(colours.count(kBright[c] & 0xFFFFFF), c == colour ? 1u : 0u);
        QCOMPARE(colours.count(kDark[c] & 0xFFFFFF), c == 0 ? 1u : 0u); // maroon: the marks
    }
}

void TestDiagram::crossTouchesTheCornersItsLinesStartFrom_data()
{
    // Offsets from the group's corner. Each diagonal is drawn from a fixed end to the other, and
    // the pixel it is drawn to is left out.
    QTest::addColumn<QPoint>("offset");
    // The LED boxes are 20 pixels wide, so the red one starts at x 10 and its right-hand corner is
    // x 30. Each diagonal is drawn twice, the second time one pixel further right, which gives the
    // pairs 30 and 31, 10 and 11, 20 and 21.
    QTest::addColumn<QRgb>("expected");
    QTest::addRow("red, drawn from top right: on the box's top edge") << QPoint(30, 0) << kBlack;
    QTest::addRow("red, second line from top right") << QPoint(31, 0) << kBlack;
    QTest::addRow("red, drawn to top left: box edge left white") << QPoint(10, 0) << kWhite;
    QTest::addRow("red, second line to top left") << QPoint(11, 0) << kWhite;
    QTest::addRow("green, drawn from top left: on the box's left edge") << QPoint(0, 17) << kBlack;
    QTest::addRow("green, drawn from bottom left: box corner") << QPoint(0, 37) << kBlack;
    QTest::addRow("green, second line from bottom left") << QPoint(1, 37) << kBlack;
    QTest::addRow("blue, drawn from bottom left: on the box's bottom edge")
        << QPoint(20, 37) << kBlack;
    QTest::addRow("blue, second line from bottom left") << QPoint(21, 37) << kBlack;
    QTest::addRow("blue, drawn to bottom right: box corner left white") << QPoint(39, 37) << kWhite;
    // Row 37 is the last row of the group's box, and the blue diagonals drawn downwards stop on
    // row 36. So (39, 37) keeps the white outline, and (40, 37), already outside the box, keeps
    // the face.
    QTest::addRow("blue, second line to bottom right: outside the box") << QPoint(40, 37) << kFace;
}

void TestDiagram::crossTouchesTheCornersItsLinesStartFrom()
{
    QFETCH(QPoint, offset);
    QFETCH(QRgb, expected);
    // Leaves a margin around the 40 by 38 group, so that parts of a cross outside the box are not
    // clipped.
    const QPoint corner(20, 20);
    QImage image = Blank(QSize(80, 80));
    {
        QPainter painter(&image);
        DrawLedGroup(painter, 0, 0, 0, true, corner.x(), corner.y());
    }
    VERIFY_PIXEL(image, corner + offset, expected);
}

void TestDiagram::crossedBlueLedReachesOnePixelBeyondItsBox()
{
    const QPoint corner(20, 20);
    QImage image = Blank(QSize(80, 80));
    {
        QPainter painter(&image);
        // Red and green are lit, so whatever reaches past the right edge comes from the blue
        // cross.
        DrawLedGroup(painter, 1, 1, 0, true, corner.x(), corner.y());
    }
    const int x = corner.x(), y = corner.y();
    // The box ends at x + 39; both right-hand diagonals end one pixel further.
    for (int row = y - 1; row <= y + 39; ++row) {
        // The second line upwards starts at (21, 37) and rises one row per column, so it reaches x
        // 40 on row 18. The second line downwards reaches x 40 on row 36, just before its end on
        // row 37.
        const bool onCross = row == y + 18 || row == y + 36;
        VERIFY_PIXEL(image, QPoint(x + 40, row), onCross ? kBlack : kFace);
        VERIFY_PIXEL(image, QPoint(x + 41, row), kFace);
    }
    QCOMPARE(DrawnArea(image), QRect(QPoint(x, y), QPoint(x + 40, y + 37)));
}

void TestDiagram::outlineAndMarksStayWhenTheOriginMoves_data()
{
    QTest::addColumn<QPoint>("origin");
    QTest::addRow("usual origin") << QPoint(kDiagramOriginX, kDiagramOriginY);
    QTest::addRow("groups left of the board") << QPoint(20, 20);
    // Even the rightmost groups end at 60 + 160 + 39 = 259, left of the board's edge at 290. The
    // board is then checked without groups on it, and the lowest box still ends inside the image,
    // at 45 + 275 + 37 = 357.
    QTest::addRow("groups left of the board, lower") << QPoint(60, 45);
}

void TestDiagram::outlineAndMarksStayWhenTheOriginMoves()
{
    QFETCH(QPoint, origin);
    const QImage image = RenderBoard(false, AllLedsOn(), origin.x(), origin.y());
    // The board: white outline over x 290..509, y 10..339, button face inside.
    for (const QPoint p : {QPoint(290, 10), QPoint(290, 339), QPoint(509, 339), QPoint(290, 200),
                           QPoint(400, 339), QPoint(509, 300)})
        VERIFY_PIXEL(image, p, kWhite);
    for (const QPoint p : {QPoint(289, 200), QPoint(510, 300), QPoint(400, 340), QPoint(400, 9),
                           QPoint(291, 338), QPoint(508, 338)})
        VERIFY_PIXEL(image, p, kFace);
    for (const QRect &mark : kMarks) {
        for (int y = mark.top() - 1; y <= mark.bottom() + 1; ++y) {
            for (int x = mark.left() - 1; x <= mark.right() + 1; ++x) {
                const QPoint p(x, y);
                // Around a mark maroon alone is ruled out, not a fixed colour required: the marks
                // touch the board's top or right outline, so some neighbours are white and others
                // have the face colour.
                if (!mark.contains(p))
                    QVERIFY2((image.pixel(p) & 0xFFFFFF) != (kMaroon & 0xFFFFFF),
                             qPrintable(QStringLiteral("maroon at (%1, %2)").arg(x).arg(y)));
                else if (x == mark.left() || x == mark.right() || y == mark.top() ||
                         y == mark.bottom())
                    VERIFY_PIXEL(image, p, kMaroon);
                else
                    VERIFY_PIXEL(image, p, kBlack);
            }
        }
    }
    // The groups follow the origin.
    VerifyLed(image, origin + QPoint(0, 275), 1, Led::Dark);
    // At the origin itself stands position 15, the top left group. The check before it uses
    // position 0, which is 275 pixels further down.
    VerifyLed(image, origin, 0, Led::Dark);
}

void TestDiagram::diagramStaysInsideItsArea()
{
    // The exact comparison keeps kDiagramArea in step with the drawing. Crosses may reach one
    // pixel past a group's box, at most to x 460 + 40 = 500, which is still left of the board's
    // edge at 509, so the next check asks for containment.
    QCOMPARE(DrawnArea(RenderBoard(false, AllLedsOn())), kDiagramArea);
    QVERIFY(kDiagramArea.contains(DrawnArea(RenderBoard(true, NoLeds()))));
}

void TestDiagram::antialiasingOfTheCallerIsIgnored()
{
    const QImage plain = RenderBoard(true, MixedFlags());
    QImage smooth = Blank();
    {
        QPainter painter(&smooth);
        // The hints are set before DrawBoard, as a smoothing caller would do. If the drawing kept
        // them, blended edge pixels would make the two images differ.
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        DrawBoard(painter, true, MixedFlags(), kDiagramOriginX, kDiagramOriginY);
    }
    QCOMPARE(smooth, plain);
}

void TestDiagram::referenceImages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("bright");
    // A column of this type works because of the metatype declaration at the top of the file.
    // QFETCH has to name the same type.
    QTest::addColumn<LedFlags>("flags");
    QTest::addRow("waiting") << "reference-waiting.png" << false << AllLedsOn();
    QTest::addRow("mixed result") << "reference-mixed.png" << true << MixedFlags();
}

void TestDiagram::referenceImages()
{
    QFETCH(QString, file);
    QFETCH(bool, bright);
    QFETCH(LedFlags, flags);
    // The macro is joined to the slash as text, so the build has to define it as a quoted string.
    const QString path = QStringLiteral(GLIMTRACE_DIAGRAM_REFERENCES "/") + file;
    const QImage actual = RenderBoard(bright, flags);
    // In this mode the image is written and the test returns before any comparison, so a pass
    // means that the file was saved and not that the drawing matched.
    if (qEnvironmentVariableIntValue("GLIMTRACE_REGENERATE_REFERENCES") == 1) {
        QVERIFY2(actual.save(path, "PNG"), qPrintable(path));
        qInfo("wrote %s", qPrintable(path));
        return;
    }
    QImage expected(path);
    QVERIFY2(!expected.isNull(), qPrintable(QStringLiteral("cannot read ") + path));
    // A PNG may load in another pixel format, and QImage treats images of different formats as
    // unequal even when they look alike.
    expected = expected.convertToFormat(QImage::Format_RGB32);
    if (actual != expected) {
        // The actual image goes to the temporary folder and its path into the message, so that the
        // two can be compared by eye without touching the reference.
        const QString saved = QDir::temp().filePath(QStringLiteral("actual-") + file);
        actual.save(saved, "PNG");
        QFAIL(qPrintable(QStringLiteral("differs from %1; this run's image: %2").arg(path, saved)));
    }
}

namespace
{

// Sets the button face for the life of the object.
class FaceScope
{
public:
    // The old palette is copied before the new one is set. The destructor puts it back even when a
    // failing check returns early from the test.
    explicit FaceScope(QColor face) : m_saved(QGuiApplication::palette())
    {
        QPalette palette = m_saved;
        palette.setColor(QPalette::Button, face);
        QGuiApplication::setPalette(palette);
    }
    ~FaceScope() { QGuiApplication::setPalette(m_saved); }

private:
    QPalette m_saved;
};

// The window drawn at `ratio` device pixels per window pixel, on the button face.
QImage RenderScaled(qreal ratio, bool bright, const LedFlags &flags)
{
    // Rounds to whole device pixels: at 1.25 the size is 778.75 by 501.25, which becomes 779 by
    // 501.
    const QSize device = (QSizeF(kWindowSize) * ratio).toSize();
    QImage image(device, QImage::Format_RGB32);
    // Set before the painter is created, so that DrawBoard works in window coordinates and the
    // painter scales them to device pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(kFace);
    QPainter painter(&image);
    DrawBoard(painter, bright, flags, kDiagramOriginX, kDiagramOriginY);
    return image;
}

// The device pixels that window pixel `p` covers at `ratio`: those whose centre lies in it.
QRect DevicePixels(QPoint p, qreal ratio)
{
    // Device pixel d has its centre at d + 0.5, so the first one belonging to v is the smallest d
    // not below v * ratio - 0.5. At 1.25 the pixels 0, 1, 2 and 3 start at 0, 1, 2 and 4: pixel 2
    // covers two device pixels and the others one. The last one is taken as one before the next
    // pixel's first, so blocks neither overlap nor leave gaps.
    const auto first = [ratio](int v) { return int(std::ceil(v * ratio - 0.5)); };
    return QRect(QPoint(first(p.x()), first(p.y())),
                 QPoint(first(p.x() + 1) - 1, first(p.y() + 1) - 1));
}

QPoint DeviceCentre(QPoint p, qreal ratio)
{
    // For a block of even width this is the pixel left of or above the middle: at ratio 2, window
    // pixel 3 covers 6 and 7 and gives 6.
    return DevicePixels(p, ratio).center();
}

// The device pixels reachable from `start` through pixels for which `pass` holds, stepping to
// the 4 or 8 neighbours, not leaving `limit`.
template <typename Pass>
std::set<std::pair<int, int>> Reach(const QImage &image, QPoint start, QRect limit, bool eight,
                                    Pass pass)
{
    // Pixels enter the set only after passing the test, so a start that fails gives an empty
    // result. The set also ends the search, since a pixel can be pushed by several neighbours but
    // is expanded once.
    std::set<std::pair<int, int>> seen;
    std::vector<QPoint> todo{start};
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        // The limit is checked before the colour is read, so it has to lie inside the image. The
        // insertion comes last, so rejected pixels are not recorded as reached.
        if (!limit.contains(p) || !pass(p, image.pixel(p) & 0xFFFFFF) ||
            !seen.insert({p.x(), p.y()}).second)
            continue;
        // With eight neighbours a search can pass diagonally between two pixels, as a thin slanted
        // line needs. With four it cannot, so an outline joined only at its pixel corners still
        // holds it back.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((dx || dy) && (eight || dx == 0 || dy == 0))
                    todo.push_back(p + QPoint(dx, dy));
    }
    return seen;
}

} // namespace

void TestDiagram::crossesReadOnAnyFace_data()
{
    QTest::addColumn<QColor>("face");
    QTest::addColumn<QRgb>("ink");
    QTest::addRow("light face: black, as always") << QColor(240, 240, 240) << kBlack;
    QTest::addRow("dark scheme's face: white") << QColor(0x42, 0x42, 0x45) << kWhite;
    // The close case: by the WCAG formula black on this grey has a contrast of about 5.3 and white
    // about 3.9, so black alone passes the 4.5 asked for below.
    QTest::addRow("mid grey: black") << QColor(128, 128, 128) << kBlack;
    QTest::addRow("near black: white") << QColor(20, 20, 20) << kWhite;
}

void TestDiagram::crossesReadOnAnyFace()
{
    QFETCH(QColor, face);
    QFETCH(QRgb, ink);
    const FaceScope scope(face);
    QImage image = Blank();
    // Blank has filled the image with the usual light face, so it is filled again with the face
    // under test to match the palette.
    image.fill(face);
    {
        QPainter painter(&image);
        DrawBoard(painter, true, NoLeds(), kDiagramOriginX, kDiagramOriginY);
    }
    const double contrast = ContrastRatio(QColor::fromRgb(ink), face);
    // Checks the row's expected ink, not the drawing. The pixel checks below then tie the drawing
    // to that ink, and together they show that the crosses are readable on this face.
    QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
    for (int p = 0; p < 16; ++p) {
        for (int c = 0; c < 3; ++c) {
            const QPoint box = kPlaces[p] + kLedOffset[c];
            VERIFY_PIXEL(image, box + QPoint(10, 10), ink); // where the diagonals cross
            VERIFY_PIXEL(image, box + QPoint(10, 0), ink);  // the circle
            VERIFY_PIXEL(image, box + QPoint(10, 4), face.rgb());
        }
    }
}

void TestDiagram::scaledDiagramHasTheSameGeometry_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<bool>("bright");
    // Includes fractional ratios, where some window pixels cover more device pixels than their
    // neighbours and rounding errors in the drawing show.
    for (const qreal ratio : {1.25, 1.5, 2.0, 3.0}) {
        QTest::addRow("%g, waiting", ratio) << ratio << false;
        QTest::addRow("%g, result", ratio) << ratio << true;
    }
}

void TestDiagram::scaledDiagramHasTheSameGeometry()
{
    QFETCH(qreal, ratio);
    QFETCH(bool, bright);
    const LedFlags flags = bright ? MixedFlags() : AllLedsOn();
    const QImage plain = RenderBoard(bright, flags);
    const QImage scaled = RenderScaled(ratio, bright, flags);
    // Every device pixel has the colour of the window pixel it belongs to: nothing blurred,
    // nothing thinner or thicker than one window pixel, nothing moved.
    for (int y = 0; y < kWindowSize.height(); ++y) {
        for (int x = 0; x < kWindowSize.width(); ++x) {
            // At 1.25 the last column, 622, covers device columns 777 and 778, exactly the end of
            // the 779 wide image. The blocks therefore stay inside the scaled image.
            const QRect block = DevicePixels(QPoint(x, y), ratio);
            for (int dy = block.top(); dy <= block.bottom(); ++dy)
                for (int dx = block.left(); dx <= block.right(); ++dx)
                    if (scaled.pixel(dx, dy) != plain.pixel(x, y))
                        QFAIL(qPrintable(QStringLiteral("device (%1, %2) is %3, window (%4, "
                                                        "%5) is %6")
                                             .arg(dx)
                                             .arg(dy)
                                             .arg(Hex(scaled.pixel(dx, dy)))
                                             .arg(x)
                                             .arg(y)
                                             .arg(Hex(plain.pixel(x, y)))));
        }
    }
}

void TestDiagram::scaledCrossesAreJoinedAndOutlinesClosed_data()
{
    QTest::addColumn<qreal>("ratio");
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0})
        QTest::addRow("%g", ratio) << ratio;
}

void TestDiagram::scaledCrossesAreJoinedAndOutlinesClosed()
{
    QFETCH(qreal, ratio);
    const QImage image = RenderScaled(ratio, true, NoLeds());
    // Black serves as ink because this test draws on the usual light face. The colour arrives
    // already masked from Reach.
    const auto isInk = [](QRgb rgb) { return rgb == (kBlack & 0xFFFFFF); };
    const auto isFace = [](QPoint, QRgb rgb) { return rgb == (kFace & 0xFFFFFF); };
    for (int p = 0; p < 16; ++p) {
        for (int c = 0; c < 3; ++c) {
            // Inside the circle, clear of its outline, the ink is the cross alone: from one end of
            // a diagonal, 8-connected ink reaches the far ends of both diagonals.
            const QPoint box = kPlaces[p] + kLedOffset[c];
            // In window units the circle's centre is 10 px into its box, and its outline 9 px
            // or more from there.
            const QPointF centre = QPointF(box) + QPointF(10, 10);
            const auto inDisc = [&](QPoint d) {
                // Converts the middle of the device pixel back to window units. The limit of 8
                // lies below the 9 pixels to the outline, which keeps the circle out, and the
                // furthest end tested, (14, 14), is about 6.4 from the centre.
                const QPointF o = (QPointF(d) + QPointF(0.5, 0.5)) / ratio - centre;
                return o.x() * o.x() + o.y() * o.y() <= 8.0 * 8.0;
            };
            const QRect inside(DevicePixels(box, ratio).topLeft(),
                               DevicePixels(box + QPoint(19, 19), ratio).bottomRight());
            // The first two points lie on one diagonal and the last two on the other, on both
            // sides of the crossing at (10, 10).
            const QPoint ends[4] = {box + QPoint(6, 6), box + QPoint(14, 14), box + QPoint(14, 6),
                                    box + QPoint(6, 14)};
            const QPoint start = DeviceCentre(ends[0], ratio);
            QVERIFY(inDisc(start));
            // The disc matters because the outline of a crossed LED has the same ink. Without it
            // the search could run round the circle and reach all four ends even if a diagonal
            // were broken.
            const auto reached = Reach(image, start, inside, true,
                                       [&](QPoint d, QRgb rgb) { return isInk(rgb) && inDisc(d); });
            for (const QPoint end : ends) {
                const QPoint d = DeviceCentre(end, ratio);
                QVERIFY2(inDisc(d) && reached.count({d.x(), d.y()}),
                         qPrintable(QStringLiteral("position %1 %2: (%3, %4) not joined")
                                        .arg(p)
                                        .arg(kColourName[c])
                                        .arg(end.x())
                                        .arg(end.y())));
            }
        }
        // The group's box: the face inside it does not leak out through its outline.
        const QRect group(kPlaces[p], QSize(40, 38));
        // From the first device pixel of the top left corner to the last one of the bottom right
        // corner, so the outline itself counts as inside.
        const QRect deviceBox(DevicePixels(group.topLeft(), ratio).topLeft(),
                              DevicePixels(group.bottomRight(), ratio).bottomRight());
        // The limit is the whole image, so a gap in the outline lets the search run out into the
        // board's face, which has the same colour. The start, 3 pixels into the box, is clear of
        // the outline and of the circles.
        const auto face = Reach(image, DeviceCentre(kPlaces[p] + QPoint(3, 3), ratio), image.rect(),
                                false, isFace);
        // An empty result would mean the start pixel was not the face colour, and the leak check
        // below would then pass without having tested anything.
        QVERIFY(!face.empty());
        for (const auto &[x, y] : face)
            QVERIFY2(deviceBox.contains(x, y), qPrintable(QStringLiteral("position %1: the face "
                                                                         "leaks to (%2, %3)")
                                                              .arg(p)
                                                              .arg(x)
                                                              .arg(y)));
    }
    // The board's outline closes too.
    const QRect board(DevicePixels(kDiagramArea.topLeft(), ratio).topLeft(),
                      DevicePixels(kDiagramArea.bottomRight(), ratio).bottomRight());
    // Starts between the board's left outline at x 290 and the first groups at x 300. The
    // background outside the board has the face colour too, so a gap would let the search spread
    // to the image's edge.
    for (const auto &[x, y] :
         Reach(image, DeviceCentre(QPoint(292, 200), ratio), image.rect(), false, isFace))
        QVERIFY2(board.contains(x, y), qPrintable(QStringLiteral("the board's face leaks to (%1, "
                                                                 "%2)")
                                                      .arg(x)
                                                      .arg(y)));
}

void TestDiagram::groupUnderAPoint_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("position");
    QTest::addRow("top left of position 15") << QPoint(300, 20) << 15;
    // The box is 40 by 38, so its last pixel is (300 + 39, 20 + 37). One step further right or
    // down belongs to no group, although a blue cross can be drawn in that next column.
    QTest::addRow("bottom right of position 15's box") << QPoint(339, 57) << 15;
    QTest::addRow("just right of position 15's box") << QPoint(340, 40) << -1;
    QTest::addRow("just below position 15's box") << QPoint(320, 58) << -1;
    QTest::addRow("middle of position 5") << QPoint(400, 205) << 5;
    QTest::addRow("the lone group, position 0") << QPoint(310, 320) << 0;
    // The lowest row holds position 0 alone, so the places where other rows have a second and
    // third group give -1 here.
    QTest::addRow("right of the lone group") << QPoint(400, 320) << -1;
    QTest::addRow("on the board's outline") << QPoint(290, 10) << -1;
    QTest::addRow("outside the board") << QPoint(100, 100) << -1;
}

void TestDiagram::groupUnderAPoint()
{
    QFETCH(QPoint, point);
    QFETCH(int, position);
    QCOMPARE(LedGroupAt(point, kDiagramOriginX, kDiagramOriginY), position);
    // Moving the point and the origin by the same amount must not change the answer, so the lookup
    // cannot depend on the usual origin.
    QCOMPARE(LedGroupAt(point + QPoint(7, -3), kDiagramOriginX + 7, kDiagramOriginY - 3), position);
}

void TestDiagram::groupStatusInWords_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("resultShown");
    QTest::addColumn<QList<int>>("failed"); // channels reported failed
    QTest::addColumn<QString>("text");
    QTest::addRow("red failed") << 5 << true << QList<int>{LedFlagIndex(5, 0)}
                                << "Position 5: red failed, green good, blue good";
    // Both neighbouring positions have a failure, so reading the flags of a position one too high
    // or too low would show in the text.
    QTest::addRow("another group's failure does not count")
        << 4 << true << QList<int>{LedFlagIndex(5, 0), LedFlagIndex(3, 2)}
        << "Position 4: red good, green good, blue good";
    QTest::addRow("green and blue failed")
        << 0 << true << QList<int>{LedFlagIndex(0, 1), LedFlagIndex(0, 2)}
        << "Position 0: red good, green failed, blue failed";
    // The flag of this very group is zero, yet the text must not report a failure before a result
    // is shown.
    QTest::addRow("waiting, whatever the flags")
        << 15 << false << QList<int>{LedFlagIndex(15, 0)} << "Position 15: waiting for a result";
}

void TestDiagram::groupStatusInWords()
{
    QFETCH(int, position);
    QFETCH(bool, resultShown);
    QFETCH(QList<int>, failed);
    QFETCH(QString, text);
    // A zero flag stands for a failed channel, the same value that draws a cross, so the words and
    // the picture read the flags alike.
    LedFlags flags = AllLedsOn();
    for (int channel : failed)
        flags[channel] = 0;
    QCOMPARE(QString::fromStdString(LedGroupStatusText(position, resultShown, flags)), text);
}

void TestDiagram::failedChannelsInWords_data()
{
    QTest::addColumn<bool>("resultShown");
    QTest::addColumn<QList<int>>("failed");
    QTest::addColumn<QString>("text");
    QTest::addRow("none failed") << true << QList<int>{} << "No failed channels.";
    // The failures are listed in the order 12, 7, 0, while the text has to name them by rising
    // position. It therefore has to follow the positions and not the raw index order of the flags.
    QTest::addRow("three failed, in position order")
        << true << QList<int>{LedFlagIndex(12, 1), LedFlagIndex(7, 0), LedFlagIndex(0, 2)}
        << "Failed channels: position 0 blue, position 7 red, position 12 green.";
    QTest::addRow("waiting") << false << QList<int>{LedFlagIndex(7, 0)} << "Waiting for a result.";
}

void TestDiagram::failedChannelsInWords()
{
    QFETCH(bool, resultShown);
    QFETCH(QList<int>, failed);
    QFETCH(QString, text);
    LedFlags flags = AllLedsOn();
    // Starts from all flags on, so the listed channels are the only failures and an empty list
    // stands for a faultless result.
    for (int channel : failed)
        flags[channel] = 0;
    QCOMPARE(QString::fromStdString(FailedChannelsText(resultShown, flags)), text);
}

// Creates the GUI application before the tests run, which the palette calls need. The include
// after it brings in the moc output, necessary because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_MAIN(TestDiagram)
#include "test_diagram.moc"
