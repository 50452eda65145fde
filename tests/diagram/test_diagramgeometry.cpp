// The diagram's geometry, the device-pixel map and the channels' vocabulary, with numbers: no
// painting, no widget.
#include "boardprotocol.h"
#include "diagramgeometry.h"
#include "drawboard.h"

#include <QTest>

#include <cstdint>
#include <vector>

namespace
{

// The exact answers in integers at a Windows dpi, to hold the shared map to.
int ExactFirstDevicePixel(int v, int dpi)
{
    const int numerator = 2 * v * dpi - 96, denominator = 192;
    return numerator >= 0 ? (numerator + denominator - 1) / denominator
                          : -((-numerator) / denominator);
}

int ExactLayoutPixel(int d, int dpi)
{
    return (2 * d + 1) * 96 / (2 * dpi);
}

} // namespace

class TestDiagramGeometry : public QObject
{
    Q_OBJECT
private slots:
    // The board and, one column beyond the right-hand groups' boxes, their blue crosses.
    void boundsHoldTheBoardAndEveryGroup()
    {
        QCOMPARE(kDiagramRect, (PixelRect{290, 10, 510, 340}));
        QCOMPARE(DiagramBounds(kDiagramOriginX, kDiagramOriginY), (PixelRect{290, 10, 510, 340}));
        // Groups moved past the board widen the bounds by their box and one column.
        QCOMPARE(DiagramBounds(kDiagramOriginX + 50, kDiagramOriginY),
                 (PixelRect{290, 10, 300 + 50 + 160 + kLedGroupWidth + 1, 340}));
        QCOMPARE(DiagramBounds(kDiagramOriginX, kDiagramOriginY - 30),
                 (PixelRect{290, 20 - 30 + 220 - 55 * 4, 510, 340}));
        for (const PixelRect &mark : kBoardMarks)
            QVERIFY(kDiagramRect.united(mark) == kDiagramRect);
    }

    void groupsLieWhereTheirNumbersSay_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("0, alone at the bottom") << 0 << 300 << 295;
        QTest::newRow("1, bottom right") << 1 << 460 << 240;
        QTest::newRow("3, bottom left") << 3 << 300 << 240;
        QTest::newRow("13, top right") << 13 << 460 << 20;
        QTest::newRow("15, top left") << 15 << 300 << 20;
    }
    void groupsLieWhereTheirNumbersSay()
    {
        QFETCH(int, position);
        QFETCH(int, x);
        QFETCH(int, y);
        QCOMPARE(LedGroupPlace(position, kDiagramOriginX, kDiagramOriginY), (PixelPoint{x, y}));
        QCOMPARE(LedGroupBox(position, kDiagramOriginX, kDiagramOriginY),
                 (PixelRect{x, y, x + 40, y + 38}));
        QCOMPARE(LedGroupPlaceAt(x, y, kDiagramOriginX, kDiagramOriginY), position);
        QCOMPARE(LedGroupPlaceAt(x + 39, y + 37, kDiagramOriginX, kDiagramOriginY), position);
        QCOMPARE(LedGroupPlaceAt(x + 40, y + 37, kDiagramOriginX, kDiagramOriginY) == position,
                 false);
        QCOMPARE(LedGroupPlaceAt(x, y - 1, kDiagramOriginX, kDiagramOriginY) == position, false);
    }

    void deviceEdges_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("device");
        QTest::newRow("96 dpi: one to one") << 96 << 290 << 290;
        QTest::newRow("120 dpi: 290 * 1.25 = 362.5") << 120 << 290 << 362;
        QTest::newRow("144 dpi: 291 * 1.5 = 436.5") << 144 << 291 << 436;
        QTest::newRow("144 dpi: 290 * 1.5 = 435") << 144 << 290 << 435;
        QTest::newRow("192 dpi: doubled") << 192 << 339 << 678;
        QTest::newRow("168 dpi: 10 * 1.75 = 17.5") << 168 << 10 << 17;
        QTest::newRow("negative: -3 * 1.5 = -4.5") << 144 << -3 << -5;
    }
    void deviceEdges()
    {
        QFETCH(int, dpi);
        QFETCH(int, layout);
        QFETCH(int, device);
        const DevicePixelMap map = DevicePixelsAtDpi(dpi);
        QCOMPARE(map.x.firstDevicePixel(layout), device);
        QCOMPARE(map.y.firstDevicePixel(layout), device);
        // The first device pixel lies in the layout pixel, the one before it does not.
        QCOMPARE(map.x.layoutPixel(device), layout);
        QVERIFY(map.x.layoutPixel(device - 1) < layout);
    }

    // Every dpi Windows may give, not only the multiples of 24 whose factor a double holds
    // exactly: a factor like 97/96 rounded once would move an edge by a pixel.
    void dpiMapIsExactAtEveryDpi()
    {
        for (int dpi = 72; dpi <= 480; ++dpi) {
            const DevicePixelMap map = DevicePixelsAtDpi(dpi);
            for (int v = -20; v <= 1200; ++v)
                QVERIFY2(map.x.firstDevicePixel(v) == ExactFirstDevicePixel(v, dpi),
                         qPrintable(QStringLiteral("dpi %1, layout %2").arg(dpi).arg(v)));
            for (int d = 0; d <= 3000; ++d)
                QVERIFY2(map.y.layoutPixel(d) == ExactLayoutPixel(d, dpi),
                         qPrintable(QStringLiteral("dpi %1, device %2").arg(dpi).arg(d)));
        }
    }

    // Qt's transform: a factor and a shift in device pixels.
    void shiftedAxis()
    {
        const DeviceAxis axis{1.5, 1.0, 7.0};
        QCOMPARE(axis.firstDevicePixel(0), 7);
        QCOMPARE(axis.firstDevicePixel(1), 8); // layout 1 starts at 8.5, device 8's centre
        QCOMPARE(axis.layoutPixel(7), 0);
        QCOMPARE(axis.layoutPixel(8), 1);
        QCOMPARE(axis.layoutPixel(9), 1);
        QCOMPARE(axis.layoutPixel(10), 2);
    }

    // Each device pixel takes the colour of the layout pixel its centre lies in.
    void toDevicePixelsMakesBlocks()
    {
        const PixelRect bounds{10, 20, 13, 22}; // 3 x 2 layout pixels
        const std::vector<std::uint32_t> layer{1, 2, 3, 4, 5, 6};
        const DevicePixelMap map = DevicePixelsAtDpi(192);
        const PixelRect device = map.deviceRect(bounds);
        QCOMPARE(device, (PixelRect{20, 40, 26, 44}));
        std::vector<std::uint32_t> out(static_cast<std::size_t>(device.width() * device.height()));
        ToDevicePixels(layer.data(), 3, bounds, out.data(), device.width(), map);
        const std::vector<std::uint32_t> expected{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3,
                                                  4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6};
        QCOMPARE(out, expected);

        const DevicePixelMap half = DevicePixelsAtDpi(144);
        const PixelRect area = half.deviceRect(bounds);
        QCOMPARE(area, (PixelRect{15, 30, 19, 33}));
        std::vector<std::uint32_t> scaled(static_cast<std::size_t>(area.width() * area.height()));
        ToDevicePixels(layer.data(), 3, bounds, scaled.data(), area.width(), half);
        // Device x 15..18 have centres at layout 10.33, 11.0, 11.67, 12.33; y 30..32 at 20.33,
        // 21.0, 21.67.
        const std::vector<std::uint32_t> blocks{1, 2, 2, 3, 4, 5, 5, 6, 4, 5, 5, 6};
        QCOMPARE(scaled, blocks);
    }

    // A channel's position and colour are the flag index read backwards.
    void channelVocabularyInvertsTheFlagIndex()
    {
        std::vector<int> seen(kLedChannels, 0);
        for (int position = 0; position < kLedPositions; ++position)
            for (int colour = 0; colour < kLedColours; ++colour) {
                const int channel = LedFlagIndex(position, colour);
                QVERIFY(channel >= 0 && channel < kLedChannels);
                ++seen[static_cast<std::size_t>(channel)];
                QCOMPARE(ChannelPosition(channel), position);
                QCOMPARE(ChannelColour(channel), colour);
                QCOMPARE(ChannelColourName(channel), kLedColourNames[colour]);
            }
        QCOMPARE(seen, std::vector<int>(kLedChannels, 1));
        QCOMPARE(QString(ChannelColourName(LedFlagIndex(5, 2))), QStringLiteral("blue"));
    }

    void colourTable()
    {
        QCOMPARE(FixedColour(clMaroon), (Rgb{128, 0, 0}));
        QCOMPARE(FixedColour(clLime), (Rgb{0, 255, 0}));
        QCOMPARE(FixedColour(clNavy), (Rgb{0, 0, 128}));
        QCOMPARE(ColorToRgb(clBtnFace, Rgb{10, 20, 30}), (Rgb{10, 20, 30}));
        QCOMPARE(ColorToRgb(clWindowText, Rgb{10, 20, 30}), (Rgb{255, 255, 255}));
        QCOMPARE(ColorToRgb(clWindowText, Rgb{240, 240, 240}), (Rgb{0, 0, 0}));
    }
};

QTEST_APPLESS_MAIN(TestDiagramGeometry)
#include "test_diagramgeometry.moc"
