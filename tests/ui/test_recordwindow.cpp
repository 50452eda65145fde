// The board's record in the Qt window: what the LEDs' tooltips and the diagram's description say,
// held failures on screen, and the diagram's menu from the mouse and the keyboard.
#include "boarddiagram.h"
#include "leddimmer.h"
#include "loadallowance.h"
#include "showform.h"
#include "simbench.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// The centre of an LED's circle (on both diagonals of its cross) and a point inside the circle
// off the diagonals, in window pixels.
QPoint LedCentre(int position, int colour)
{
    const QPoint offsets[3] = {{10, 0}, {0, 17}, {20, 17}};
    return LedGroupCorner(position, kDiagramOriginX, kDiagramOriginY) + offsets[colour] +
           QPoint(10, 10);
}

QAction *MenuAction(TMainForm &form, const QString &text)
{
    for (QAction *a : form.diagramMenu()->actions())
        if (a->text().remove(QLatin1Char('&')) == text)
            return a;
    return nullptr;
}

} // namespace

class TestRecordWindow : public QObject
{
    Q_OBJECT
private slots:
    void tooltipAndDescriptionCountWhatTheBoardSent()
    {
        SimFaults faults;
        faults.flicker[20] = 3; // position 4 blue
        faults.flickerSeed = 5;
        Bench bench(faults);
        QVERIFY(bench.start());
        auto form = ShowForm(bench.ports());
        QVERIFY(form && form->boardFound());
        const int runs = 30;
        for (int i = 0; i < runs; ++i)
            form->RefreshLEDsClick();
        const int flickered = bench.board.flickered(20);
        QVERIFY(flickered > 0);
        QCOMPARE(form->logic().record().validDetections(), runs);

        const QString tip = form->diagramToolTipAt(LedCentre(4, 2));
        QVERIFY2(tip.contains(QStringLiteral("blue: failed in %1 of %2 detections, last at ")
                                  .arg(flickered)
                                  .arg(runs)),
                 qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("red: no failure in %1 detections").arg(runs)),
                 qPrintable(tip));
        const QString description = form->diagramDescription();
        QVERIFY2(description.contains(QStringLiteral("Record: %1 detections; failed: position 4 "
                                                     "blue %2 time")
                                          .arg(runs)
                                          .arg(flickered)),
                 qPrintable(description));
    }

    // Held or not, and live or held, told apart from the window's own pixels.
    void heldFailureIsToldFromALiveOne()
    {
        SimFaults faults;
        faults.failedChannels = {5, 12}; // position 5 red, position 4 green
        Bench bench(faults);
        QVERIFY(bench.start());
        auto form = ShowForm(bench.ports());
        QVERIFY(form && form->boardFound());
        form->RefreshLEDsClick();
        bench.board.setChannelFailed(5, false); // position 5 red is good again
        form->RefreshLEDsClick();

        const QColor red(255, 0, 0), face = form->palette().color(QPalette::Button);
        auto look = [&](int position, int colour) {
            const QImage shot = form->grab().toImage();
            const QPoint c = LedCentre(position, colour);
            return std::pair{QColor(shot.pixel(c)), QColor(shot.pixel(c + QPoint(5, 0)))};
        };
        // Without holding, the red LED of position 5 is simply lit again.
        QCOMPARE(look(5, 0).first, red);
        form->openDiagramMenu(form->mapToGlobal(kDiagramArea.center()));
        MenuAction(*form, QStringLiteral("Hold failures"))->trigger();
        QVERIFY(form->logic().holdFailures());
        // Held: its colour, crossed. Live (position 4 green): the face, crossed.
        const auto [heldCentre, heldInside] = look(5, 0);
        QCOMPARE(heldInside, red);
        QVERIFY(heldCentre != red);
        const auto [liveCentre, liveInside] = look(4, 1);
        QCOMPARE(liveInside, face);
        QVERIFY(liveCentre != face);
        QVERIFY(form->diagramToolTipAt(LedCentre(5, 0)).contains(QStringLiteral("(held)")));
        // For the documentation: the window with a held and a live failure.
        if (qEnvironmentVariableIsSet("GLIMTRACE_UI_SHOTS"))
            form->grab().save(qEnvironmentVariable("GLIMTRACE_UI_SHOTS") + "/held-failures.png");
        // A reset forgets what was held.
        MenuAction(*form, QStringLiteral("Reset record"))->trigger();
        QCOMPARE(look(5, 0).first, red);
    }

    void menuFromTheKeyboardAndTheMouse_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Shift+F10") << "shift-f10";
        QTest::newRow("menu key") << "menu";
        QTest::newRow("right click on the diagram") << "click";
    }
    void menuFromTheKeyboardAndTheMouse()
    {
        QFETCH(QString, how);
        auto form = ShowForm({});
        QVERIFY(form);
        form->activateWindow();
        form->findBoard->setFocus();
        if (how == QLatin1String("shift-f10")) {
            QTest::keyClick(form->findBoard, Qt::Key_F10, Qt::ShiftModifier);
        } else if (how == QLatin1String("menu")) {
            QTest::keyClick(form->findBoard, Qt::Key_Menu);
        } else {
            QContextMenuEvent click(QContextMenuEvent::Mouse, kDiagramArea.center(),
                                    form->mapToGlobal(kDiagramArea.center()));
            QApplication::sendEvent(form.get(), &click);
        }
        QTRY_VERIFY(form->diagramMenu() && form->diagramMenu()->isVisible());
        QStringList texts;
        for (QAction *a : form->diagramMenu()->actions())
            if (!a->isSeparator())
                texts << a->text().remove(QLatin1Char('&'));
        QCOMPARE(texts, (QStringList{"Hold failures", "Copy fault log", "Save fault log\u2026",
                                     "Reset record"}));
        form->diagramMenu()->close();

        // A right click beside the diagram opens nothing.
        QContextMenuEvent beside(QContextMenuEvent::Mouse, QPoint(20, 380),
                                 form->mapToGlobal(QPoint(20, 380)));
        QApplication::sendEvent(form.get(), &beside);
        QVERIFY(!form->diagramMenu()->isVisible());
    }

    void faultLogCopiedAndSaved()
    {
        SimFaults faults;
        faults.flicker[33] = 2;
        faults.flickerSeed = 3;
        Bench bench(faults);
        QVERIFY(bench.start());
        auto form = ShowForm(bench.ports());
        QVERIFY(form && form->boardFound());
        for (int i = 0; i < 12; ++i)
            form->RefreshLEDsClick();
        const QString log = QString::fromStdString(form->logic().faultLog());
        QVERIFY(log.startsWith(QStringLiteral("time,board,channel,position,colour,state\r\n")));
        // The board: a simulated one has no serial number nor USB port, so its path names it.
        const QString board = QString::fromStdString(form->logic().record().board());
        QVERIFY(!board.isEmpty());
        QVERIFY2(log.contains(QLatin1Char(',') + board + QStringLiteral(",33,9,green,failed\r\n")),
                 qPrintable(log));

        form->openDiagramMenu(form->mapToGlobal(kDiagramArea.center()));
        MenuAction(*form, QStringLiteral("Copy fault log"))->trigger();
        QCOMPARE(QApplication::clipboard()->text(), log);

        QTemporaryDir dir;
        QString error;
        const QString path = dir.filePath(QStringLiteral("faults.csv"));
        QVERIFY2(form->saveFaultLog(path, error), qPrintable(error));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), log);
        QVERIFY(!form->saveFaultLog(dir.filePath(QStringLiteral("no/such/folder.csv")), error));
        QVERIFY2(error.contains(QStringLiteral("could not be saved")), qPrintable(error));
    }
};

QTEST_MAIN(TestRecordWindow)
#include "test_recordwindow.moc"
