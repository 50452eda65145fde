// The board's record as an SVG picture: rendered by librsvg (rsvg-convert, as a report viewer
// would), it is the window's drawing pixel for pixel, outside the shaded LEDs and the counts.
#include "qtboarddiagram.h"
#include "svgcanvas.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// Fills the window image and is also set as the palette's Button colour in initTestCase(), so the
// expected background does not depend on the desktop's theme.
const QColor kFace(240, 240, 240);

// Draws with the board's usual origin and shifts the painter so that the top left of kDiagramArea
// lands on pixel (0, 0), the same coordinates that LedBox() and the rendered picture use.
QImage WindowDrawing(bool bright, const LedFlags &flags)
{
    QImage image(kDiagramArea.size(), QImage::Format_RGB32);
    image.fill(kFace);
    QPainter painter(&image);
    painter.translate(-kDiagramArea.topLeft());
    DrawBoard(painter, bright, flags, kDiagramOriginX, kDiagramOriginY);
    return image;
}

// The SVG through rsvg-convert at scale 1; a null image (and a message) if that failed.
QImage Rendered(const std::string &svg, QString &why)
{
    QTemporaryDir dir;
    const QString in = dir.filePath("board.svg"), out = dir.filePath("board.png");
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(svg.data(), qint64(svg.size())) < 0) {
        why = "cannot write " + in;
        return {};
    }
    // Closing flushes QFile's buffer. The converter is a separate process and could otherwise read
    // a truncated file.
    file.close();
    QProcess rsvg;
    rsvg.start("rsvg-convert", {"--format", "png", "--output", out, in});
    // waitForFinished() also returns false if the program could not be started or runs past 60
    // seconds. The exit code means something only after a normal exit, so the status is tested
    // first.
    if (!rsvg.waitForFinished(60000) || rsvg.exitStatus() != QProcess::NormalExit ||
        rsvg.exitCode() != 0) {
        why = "rsvg-convert failed: " + rsvg.errorString() + " " + rsvg.readAllStandardError();
        return {};
    }
    // The image is loaded before `dir` goes out of scope and deletes the files. RGB32 matches
    // WindowDrawing(), so pixel() values can be compared directly.
    return QImage(out).convertToFormat(QImage::Format_RGB32);
}

// The box of LED `channel` in the picture's coordinates (the diagram area's top left is 0, 0).
QRect LedBox(int channel)
{
    // Each 24 channels hold eight positions in three runs of eight, one run per colour. Channel 47
    // gives position 8 * 1 + 7 = 15 and colour 23 / 8 = 2, blue.
    const int position = 8 * (channel / 24) + channel % 8;
    const int colour = (channel % 24) / 8;
    const PixelPoint corner = LedGroupPlace(position, kDiagramOriginX, kDiagramOriginY);
    // Indexed by colour: red at the top centre, green at the lower left, blue at the lower right.
    const QPoint offsets[3] = {{10, 0}, {0, 17}, {20, 17}};
    return QRect(QPoint(corner.x, corner.y) + offsets[colour] - kDiagramArea.topLeft(),
                 QSize(20, 20));
}

} // namespace

class TestSvgPicture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Button, kFace);
        QGuiApplication::setPalette(palette);
    }

    // The rows pin a jump: no failures give 0, but a single one in 10000 already gives at least
    // 0.3. With zero detections the rate has no denominator, and the shade must be 0.
    void shadingFollowsTheFailureRate_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("detections");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("never") << 0 << 120 << 0.0 << 0.0;
        QTest::newRow("once in many") << 1 << 10000 << 0.3 << 0.31;
        QTest::newRow("half") << 60 << 120 << 0.57 << 0.58;
        QTest::newRow("always") << 120 << 120 << 0.85 << 0.85;
        QTest::newRow("no detections") << 0 << 0 << 0.0 << 0.0;
    }
    void shadingFollowsTheFailureRate()
    {
        QFETCH(int, failures);
        QFETCH(int, detections);
        QFETCH(double, low);
        QFETCH(double, high);
        const double shade = FailureShade(failures, detections);
        // The tolerance lets rows whose low and high are equal accept rounding in the last digits.
        QVERIFY2(shade >= low - 1e-9 && shade <= high + 1e-9, QByteArray::number(shade));
    }

    // In the third row channel 33 has failures on record but is lit now, so history and current
    // state are told apart. Its four channels cover all three colours.
    void pictureIsTheWindowsDrawing_data()
    {
        QTest::addColumn<bool>("resultShown");
        QTest::addColumn<QList<int>>("failedNow");
        QTest::addColumn<QList<int>>("counted"); // channels with failures in the record
        QTest::newRow("waiting, no record") << false << QList<int>{} << QList<int>{};
        QTest::newRow("result, all good") << true << QList<int>{} << QList<int>{};
        QTest::newRow("result, failed now and before")
            << true << QList<int>{5, 20, 47} << QList<int>{5, 20, 33, 47};
        QTest::newRow("result, only history") << true << QList<int>{} << QList<int>{0, 24, 39};
    }
    void pictureIsTheWindowsDrawing()
    {
        QFETCH(bool, resultShown);
        QFETCH(QList<int>, failedNow);
        QFETCH(QList<int>, counted);
        LedFlags flags = AllLedsOn();
        for (int ch : failedNow)
            flags[ch] = 0;
        BoardRecordCounts counts;
        counts.detections = 50;
        // Gives counts from 1 to 7, never zero, so each listed channel has a count to show:
        // channel 20 gets 1 + 6 = 7.
        for (int ch : counted)
            counts.failures[ch] = 1 + ch % 7;
        const std::string svg = BoardSvg(resultShown, flags, counts, "50 detections");
        QCOMPARE(svg.find("<script"), std::string::npos);

        QString why;
        const QImage picture = Rendered(svg, why);
        QVERIFY2(!picture.isNull(), qPrintable(why));
        // The picture is larger than the window's area. The loops below run over the window's
        // size, so the extra 30 columns and 32 rows are not compared.
        QCOMPARE(picture.size(), kDiagramArea.size() + QSize(30, 32));
        const QImage window = WindowDrawing(resultShown, flags);

        // Left out of the comparison: the shaded LEDs and the counts beside their groups, and
        // every circle's rim, which librsvg and Qt rasterize each in their own way (as Wine's GDI
        // does too): the band of pixels whose centres lie 8.5 to 11 pixels from the circle's.
        QList<QRect> skipped;
        // Tests every LED, not only the counted ones. For the pixel at the box's left edge, ten
        // rows down, dx = -9.5 and dy = 0.5, so d2 = 90.5 lies between 72.25 and 121 and it is
        // skipped. The LED's middle is still compared.
        auto onRim = [](QPoint p) {
            for (int ch = 0; ch < kLedChannels; ++ch) {
                const QRect box = LedBox(ch);
                const double dx = p.x() + 0.5 - (box.x() + 10), dy = p.y() + 0.5 - (box.y() + 10);
                const double d2 = dx * dx + dy * dy;
                if (d2 >= 8.5 * 8.5 && d2 <= 11.0 * 11.0)
                    return true;
            }
            return false;
        };
        for (int ch : counted) {
            skipped << LedBox(ch);
            const int position = 8 * (ch / 24) + ch % 8;
            const PixelPoint c = LedGroupPlace(position, kDiagramOriginX, kDiagramOriginY);
            // The strip for the counts starts at the group's right edge, moved into picture
            // coordinates like LedBox().
            skipped << QRect(c.x + kLedGroupWidth - kDiagramLeft, c.y - kDiagramTop, 30,
                             kLedGroupHeight);
        }
        int differing = 0;
        QString first;
        for (int y = 0; y < window.height(); ++y) {
            for (int x = 0; x < window.width(); ++x) {
                const QPoint p(x, y);
                if (std::any_of(skipped.begin(), skipped.end(),
                                [&](const QRect &r) { return r.contains(p); }) ||
                    onRim(p))
                    continue;
                if (picture.pixel(p) != window.pixel(p)) {
                    // Only the first difference is described, in layout coordinates, while the
                    // count goes on, so one message shows both where and how much.
                    if (differing++ == 0)
                        first = QString("(%1, %2): picture %3, window %4")
                                    .arg(x + kDiagramLeft)
                                    .arg(y + kDiagramTop)
                                    .arg(picture.pixel(p), 8, 16)
                                    .arg(window.pixel(p), 8, 16);
                }
            }
        }
        // The variable's value is the path prefix for both images. They are saved before the check
        // because a failing QVERIFY2 returns from the function.
        if (qEnvironmentVariableIsSet("GLIMTRACE_SVG_DUMP")) {
            picture.save(qEnvironmentVariable("GLIMTRACE_SVG_DUMP") + "-picture.png");
            window.save(qEnvironmentVariable("GLIMTRACE_SVG_DUMP") + "-window.png");
        }
        QVERIFY2(differing == 0,
                 qPrintable(QString::number(differing) + " pixels differ, the first at " + first));

        // The shaded LEDs are darker than the window's, and each count is in the picture.
        for (int ch : counted) {
            // Equal grey passes as well, so an LED already as dark as it can be does not fail.
            const QPoint centre = LedBox(ch).center();
            QVERIFY(qGray(picture.pixel(centre)) <= qGray(window.pixel(centre)));
            // The count follows its colour's letter: channel 20 with 7 failures must appear as b7.
            // Matching up to the closing tag keeps b70 from passing for it.
            QVERIFY(svg.find(">" + std::string(1, "rgb"[(ch % 24) / 8]) +
                             std::to_string(counts.failures[ch]) + "</text>") != std::string::npos);
        }
    }
};

// Unlike an appless main, this creates the application object that the palette calls in
// initTestCase() work on.
QTEST_MAIN(TestSvgPicture)
#include "test_svgpicture.moc"
