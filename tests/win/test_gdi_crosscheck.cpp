// The Qt half of the pixel cross-check: the diagrams that gdi_render.exe drew through real GDI
// under Wine, against the QPainter adapter's at scale 1 on the same button face. They must agree
// pixel for pixel outside the LEDs' circles; inside a circle the two rasterisers may place the
// edge of an ellipse differently, and every such pixel is listed (in the test's output and in
// FOLDER/crosscheck-CASE.txt) by the LED it belongs to.
#include "crosscheck_cases.h"
#include "qtboarddiagram.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTest>
#include <QTextStream>

namespace
{

constexpr const char *kColourNames[3] = {"red", "green", "blue"};

// The LED whose circle's box holds (x, y): "position 5 green", or "" for none.
QString CircleAt(int x, int y)
{
    for (int position = 0; position < 16; ++position) {
        const QPoint corner = LedGroupCorner(position, kDiagramOriginX, kDiagramOriginY);
        const QPoint boxes[3] = {corner + QPoint(10, 0), corner + QPoint(0, 17),
                                 corner + QPoint(20, 17)};
        for (int colour = 0; colour < 3; ++colour) {
            if (QRect(boxes[colour], QSize(20, 20)).contains(x, y))
                return QStringLiteral("position %1 %2").arg(position).arg(kColourNames[colour]);
        }
    }
    return QString();
}

QString Hex(QRgb rgb)
{
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

} // namespace

class TestGdiCrossCheck : public QObject
{
    Q_OBJECT

private slots:
    void gdiAndQtDrawTheSamePixels_data();
    void gdiAndQtDrawTheSamePixels();
};

void TestGdiCrossCheck::gdiAndQtDrawTheSamePixels_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(CrossCheckCases().size()); ++i)
        QTest::addRow("%s", CrossCheckCases()[i].name) << i;
}

void TestGdiCrossCheck::gdiAndQtDrawTheSamePixels()
{
    QFETCH(int, index);
    const CrossCheckCase c = CrossCheckCases()[index];
    const QString folder = qEnvironmentVariable("GLIMTRACE_GDI_IMAGES");
    QVERIFY2(!folder.isEmpty(), "GLIMTRACE_GDI_IMAGES names no folder (run through ctest)");
    const QString path = folder + "/" + c.name + ".ppm";
    QImage gdi(path);
    QVERIFY2(!gdi.isNull(), qPrintable("cannot read " + path));
    gdi = gdi.convertToFormat(QImage::Format_RGB32);
    QCOMPARE(gdi.size(), QSize(kCrossCheckWidth, kCrossCheckHeight));

    // The Windows system's button face, where the window's background shows.
    const QColor face = gdi.pixelColor(0, 0);
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Button, face);
    QGuiApplication::setPalette(palette);
    QImage qt(gdi.size(), QImage::Format_RGB32);
    qt.fill(face);
    {
        QPainter painter(&qt);
        DrawBoard(painter, c.bright, c.flags, kDiagramOriginX, kDiagramOriginY);
    }

    QFile report(folder + "/crosscheck-" + c.name + ".txt");
    QVERIFY(report.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QTextStream out(&report);
    out << "x y gdi qt where\n";
    int inCircles = 0;
    QStringList outside;
    QMap<QString, int> perCircle;
    for (int y = 0; y < gdi.height(); ++y) {
        for (int x = 0; x < gdi.width(); ++x) {
            const QRgb g = gdi.pixel(x, y) & 0xFFFFFF, q = qt.pixel(x, y) & 0xFFFFFF;
            if (g == q)
                continue;
            const QString circle = CircleAt(x, y);
            out << x << " " << y << " " << Hex(g) << " " << Hex(q) << " "
                << (circle.isEmpty() ? QStringLiteral("outside the circles") : circle) << "\n";
            if (circle.isEmpty()) {
                outside
                    << QStringLiteral("(%1, %2) GDI %3, Qt %4").arg(x).arg(y).arg(Hex(g), Hex(q));
            } else {
                ++inCircles;
                ++perCircle[circle];
            }
        }
    }
    for (auto it = perCircle.cbegin(); it != perCircle.cend(); ++it)
        qInfo("%s: %d pixels of the circle's edge differ", qPrintable(it.key()), it.value());
    qInfo("%s: %d differing pixels, all within LED circles; the list: %s", c.name, inCircles,
          qPrintable(report.fileName()));
    QVERIFY2(outside.isEmpty(),
             qPrintable(QStringLiteral("%1 pixels differ outside the circles: %2")
                            .arg(outside.size())
                            .arg(outside.mid(0, 20).join(QStringLiteral("; ")))));
}

QTEST_MAIN(TestGdiCrossCheck)
#include "test_gdi_crosscheck.moc"
