// The board's record in the Qt window: what the LEDs' tooltips say, the diagram menu's items, and
// the fault log on the clipboard and in a file. (Opening the menu, held failures on screen and
// the copied log's lines are rows of the window table, which Glimtrace.exe answers too.)
#include "leddimmer.h"
#include "loadallowance.h"
#include "qtboarddiagram.h"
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

        // Held, a failure that is over says so.
        SimFaults steady = bench.board.faults();
        steady.flicker.clear();
        bench.board.setFaults(steady);
        form->RefreshLEDsClick();
        form->openDiagramMenu(form->mapToGlobal(kDiagramArea.center()));
        MenuAction(*form, QStringLiteral("Hold failures"))->trigger();
        const QString held = form->diagramToolTipAt(LedCentre(4, 2));
        QVERIFY2(held.contains(QStringLiteral("(held)")), qPrintable(held));
    }

    // Wine cannot show another process's menu items, so the items' texts are checked here.
    void diagramMenuHasItsItems()
    {
        auto form = ShowForm({});
        QVERIFY(form);
        form->openDiagramMenu(form->mapToGlobal(kDiagramArea.center()));
        QTRY_VERIFY(form->diagramMenu() && form->diagramMenu()->isVisible());
        QStringList texts;
        for (QAction *a : form->diagramMenu()->actions())
            if (!a->isSeparator())
                texts << a->text().remove(QLatin1Char('&'));
        QCOMPARE(texts, (QStringList{"Hold failures", "Copy fault log", "Save fault log\u2026",
                                     "Reset record"}));
        form->diagramMenu()->close();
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
