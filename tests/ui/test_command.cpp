// glimtrace as a command: its options, Qt's options, and no display to open the window on.
#include "glimtrace_version.h"
#include "glimtraceapp.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// Two table-driven tests. commandLine starts the built program as a child process and checks its
// exit status and both output streams, while noDisplayLineNamesTheDisplay calls NoDisplayMessage
// directly and so needs neither a process nor a display. Qt Test runs a test once per row of the
// function with the same name plus _data.
class TestCommand : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void noDisplayLineNamesTheDisplay_data();
    void noDisplayLineNamesTheDisplay();
};

void TestCommand::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // NAME=value sets, NAME alone unsets
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // a pattern for standard output
    QTest::addColumn<QString>("err"); // a pattern for standard error
    const QStringList noDisplay{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // [^\n] on both sides of %1 keeps the match within one line, so the text put in by arg() has
    // to stand on the line that begins with the program's name. That text goes in as part of the
    // pattern, unescaped.
    const QString oneLine = QStringLiteral("^glimtrace: [^\\n]*%1[^\\n]*\\n$");
    QTest::addRow("no display, Qt's default platform")
        << QStringList{} << noDisplay << 1 << "^$" << oneLine.arg("DISPLAY is not set");
    // The entries are applied in order, so QT_QPA_PLATFORM is first unset with the others and then
    // set to xcb. Put the other way round, the unset would win.
    QTest::addRow("no display, X asked for")
        << QStringList{} << (noDisplay + QStringList{"QT_QPA_PLATFORM=xcb"}) << 1 << "^$"
        << oneLine.arg("DISPLAY is not set");
    QTest::addRow("a display nobody serves")
        << QStringList{} << (noDisplay + QStringList{"DISPLAY=:9876"}) << 1 << "^$"
        << oneLine.arg("':9876'");
    QTest::addRow("--help, no display needed")
        << QStringList{"--help"} << noDisplay << 0
        << "^Usage: glimtrace \\[OPTION\\]\\.\\.\\.\\n(.*\\n)*  --version +output version"
        << "^$";
    // The version is escaped so that its dots match only dots.
    QTest::addRow("--version, no display needed")
        << QStringList{"--version"} << noDisplay << 0
        << QStringLiteral("^glimtrace %1\\nCopyright \\(C\\) 2026 The Glimtrace developers\\n"
                          "License: MIT .*\\n(.*\\n)*$")
               .arg(QRegularExpression::escape(GLIMTRACE_VERSION))
        << "^$";
    // Were -platform or -style not taken by Qt, the first would fail for want of a display and
    // the second would be the option complained about.
    QTest::addRow("Qt's options reach Qt; an unknown one is a usage error")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "--bogus"} << noDisplay << 64
        << "^$"
        << "^glimtrace: unrecognized option '--bogus' \\(try 'glimtrace --help'\\)\\n$";
    // Without a display, a wrong command line is still the error reported: the user's to fix.
    const QString usage =
        QStringLiteral("^glimtrace: unrecognized option '%1' \\(try 'glimtrace --help'\\)\\n$");
    QTest::addRow("no display, an unknown option: usage error")
        << QStringList{"--bogus"} << noDisplay << 64 << "^$" << usage.arg("--bogus");
    // -geometry takes 10x10 as its value and --reverse takes none, so the operand left over, and
    // named in the complaint, is "extra".
    QTest::addRow("no display, an operand after Qt's options: usage error")
        << QStringList{"-style", "fusion", "--reverse", "-geometry", "10x10", "extra"} << noDisplay
        << 64 << "^$" << usage.arg("extra");
    QTest::addRow("no display, only Qt's options: no display")
        << QStringList{"-style", "fusion", "-reverse", "--title", "x"} << noDisplay << 1 << "^$"
        << oneLine.arg("DISPLAY is not set");
}

void TestCommand::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // The child starts from the test's own environment, so whatever it needs to load and run stays
    // in place; a row changes just the variables it lists.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment) {
        // Only the first '=' splits. "DISPLAY=:9876" has it at 7: left(7) is "DISPLAY" and mid(8)
        // is ":9876". A bare "DISPLAY" gives -1 and is unset.
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq < 0)
            env.remove(entry);
        else
            env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    QProcess glimtrace;
    glimtrace.setProcessEnvironment(env);
    glimtrace.start(QStringLiteral(GLIMTRACE_PROGRAM), arguments);
    // This is false both after 30 s and when the program could not be started, so neither case
    // gets as far as the output checks.
    QVERIFY(glimtrace.waitForFinished(30000));
    const QString stdOut = QString::fromLocal8Bit(glimtrace.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(glimtrace.readAllStandardError());
    // An exit code means something only after a normal exit, so a crash has to be ruled out before
    // the status is compared.
    QCOMPARE(glimtrace.exitStatus(), QProcess::NormalExit);
    QVERIFY2(
        glimtrace.exitCode() == status,
        qPrintable(QStringLiteral("status %1; stderr: %2").arg(glimtrace.exitCode()).arg(stdErr)));
    // match() searches anywhere in the text; it is the anchors in the patterns that tie them to
    // its start and end. The --help pattern has no end anchor, so more text may follow the
    // --version line.
    QVERIFY2(QRegularExpression(out).match(stdOut).hasMatch(), qPrintable(stdOut));
    QVERIFY2(QRegularExpression(err).match(stdErr).hasMatch(), qPrintable(stdErr));
}

void TestCommand::noDisplayLineNamesTheDisplay_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("line");
    const QString start = QStringLiteral("glimtrace: cannot open the window: ");
    QTest::addRow("default, nothing set") << ""
                                          << ""
                                          << "" << start + "no X display (DISPLAY is not set)\n";
    QTest::addRow("default, X display set")
        << ""
        << ":0"
        << "" << start + "cannot connect to the X display ':0'\n";
    QTest::addRow("default, only Wayland set")
        << ""
        << ""
        << "wayland-0" << start + "cannot connect to the Wayland display 'wayland-0'\n";
    // The platform asked for decides, not the variable that happens to be set: the line speaks of
    // X although only a Wayland display is given.
    QTest::addRow("X with options asked for, only Wayland set")
        << "xcb:nograb"
        << ""
        << "wayland-0" << start + "no X display (DISPLAY is not set)\n";
    // Of the two platforms in the list, the expected line speaks of the first.
    QTest::addRow("Wayland then X asked for, nothing set")
        << "wayland;xcb"
        << ""
        << "" << start + "no Wayland display (WAYLAND_DISPLAY is not set)\n";
    QTest::addRow("another platform")
        << "eglfs"
        << ":0"
        << "" << start + "the display platform 'eglfs' could not be started\n";
}

void TestCommand::noDisplayLineNamesTheDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, line);
    // Named variables keep the bytes alive while NoDisplayMessage reads the pointers into them. An
    // empty cell is passed as a null pointer, the way getenv reports an unset variable.
    const QByteArray d = display.toLocal8Bit(), w = wayland.toLocal8Bit();
    QCOMPARE(QString::fromStdString(NoDisplayMessage(platform.toStdString(),
                                                     d.isEmpty() ? nullptr : d.constData(),
                                                     w.isEmpty() ? nullptr : w.constData())),
             line);
}

// The guiless main makes a QCoreApplication, so the test itself runs where there is no display.
QTEST_GUILESS_MAIN(TestCommand)
#include "test_command.moc"
