// Where a window goes when its described place does not fit the screen: numbers only.
#include "placement.h"

#include <QTest>

// Checks PlaceOnScreen against a table of window frames and screen areas, each row with the top
// left corner the function must return. The _data function fills the table, and QTest then runs
// the test function once for each row. Both types are registered with the meta-type system because
// the table's columns are created and fetched by type.
Q_DECLARE_METATYPE(ScreenRect)
Q_DECLARE_METATYPE(ScreenPoint)

class TestPlacement : public QObject
{
    Q_OBJECT
private slots:
    void windowMovesTheLeastToFit_data();
    void windowMovesTheLeastToFit();
};

void TestPlacement::windowMovesTheLeastToFit_data()
{
    QTest::addColumn<ScreenRect>("frame");
    QTest::addColumn<ScreenRect>("available");
    QTest::addColumn<ScreenPoint>("place");
    const ScreenRect fullHd{0, 0, 1920, 1040}; // a 1920 x 1080 screen less a 40 px panel
    const ScreenRect laptop{0, 0, 1366, 740};
    QTest::addRow("fits: stays") << ScreenRect{252, 162, 635, 431} << fullHd
                                 << ScreenPoint{252, 162};
    // 1285 + 635 = 1920 and 609 + 431 = 1040: touching both far edges still counts as fitting.
    QTest::addRow("fits exactly at the bottom right")
        << ScreenRect{1285, 609, 635, 431} << fullHd << ScreenPoint{1285, 609};
    // The right edge is at 504 + 1258 = 1762, which is 162 past 1600, so x becomes 504 - 162 =
    // 342.
    QTest::addRow("too far right: moves left only")
        << ScreenRect{504, 324, 1258, 834} << ScreenRect{0, 0, 1600, 1200} << ScreenPoint{342, 324};
    QTest::addRow("too low: moves up only")
        << ScreenRect{218, 445, 788, 504} << laptop << ScreenPoint{218, 236};
    // Each axis is worked out alone: x is 900 - (1535 - 1366) = 731 and y is 600 - (1031 - 740) =
    // 309.
    QTest::addRow("too far right and too low")
        << ScreenRect{900, 600, 635, 431} << laptop << ScreenPoint{731, 309};
    // Aligning the right edges would give x = 1024 - 1258 = -234; the left edge wins, so x is 0.
    QTest::addRow("wider than the area: starts at its left edge")
        << ScreenRect{252, 162, 1258, 834} << ScreenRect{0, 0, 1024, 1000} << ScreenPoint{0, 162};
    QTest::addRow("larger both ways: top left at the area's top left")
        << ScreenRect{252, 162, 1258, 834} << ScreenRect{0, 0, 1024, 768} << ScreenPoint{0, 0};
    QTest::addRow("area below a top panel: moves down onto it")
        << ScreenRect{218, 10, 788, 504} << ScreenRect{0, 32, 1366, 736} << ScreenPoint{218, 32};
    QTest::addRow("second screen to the right: fits, stays")
        << ScreenRect{2172, 162, 635, 431} << ScreenRect{1920, 0, 1280, 1024}
        << ScreenPoint{2172, 162};
    QTest::addRow("second screen to the right: left of it, moves right")
        << ScreenRect{1800, 162, 635, 431} << ScreenRect{1920, 0, 1280, 1024}
        << ScreenPoint{1920, 162};
    QTest::addRow("second screen: larger than it, top left inside")
        << ScreenRect{2000, 500, 1500, 1200} << ScreenRect{1920, 100, 1280, 924}
        << ScreenPoint{1920, 100};
}

void TestPlacement::windowMovesTheLeastToFit()
{
    QFETCH(ScreenRect, frame);
    QFETCH(ScreenRect, available);
    QFETCH(ScreenPoint, place);
    const ScreenPoint got = PlaceOnScreen(frame, available);
    QVERIFY2(got == place, qPrintable(QStringLiteral("(%1, %2), expected (%3, %4)")
                                          .arg(got.x)
                                          .arg(got.y)
                                          .arg(place.x)
                                          .arg(place.y)));
}

QTEST_APPLESS_MAIN(TestPlacement)
#include "test_placement.moc"
