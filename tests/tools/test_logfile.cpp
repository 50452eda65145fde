// The log file as a class: what open makes of the file it finds, and what append leaves in it.
// How the commands use it (a failed write ending the run, two runs on one log) is
// test_cli_records'.
#include "logfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const std::string kHeader = "time,board\r\n";

std::string Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "(unreadable)";
}

void Write(const QString &path, const std::string &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

} // namespace

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(off_t)

class TestLogFile : public QObject
{
    Q_OBJECT
private slots:
    // What open finds, and the file after one append of a row.
    void openThenAppend_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<std::string>("before");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<std::string>("after");
        const std::string row = "1,GT-0001\r\n";
        QTest::newRow("no file: the header first")
            << false << std::string() << true << kHeader + row;
        QTest::newRow("an empty file: the header first")
            << true << std::string() << true << kHeader + row;
        QTest::newRow("its header: appended after") << true << kHeader + "0,A\r\n"
                                                    << true << kHeader + "0,A\r\n" + row;
        QTest::newRow("a last line without its end is completed first")
            << true << kHeader + "0,A" << true << kHeader + "0,A\r\n" + row;
        QTest::newRow("a line cut between its CR and LF gets only the LF")
            << true << kHeader + "0,A\r" << true << kHeader + "0,A\r\n" + row;
        QTest::newRow("another header: refused, left as it was")
            << true << std::string("when,what\r\n") << false << std::string("when,what\r\n");
    }
    void openThenAppend()
    {
        QFETCH(bool, exists);
        QFETCH(std::string, before);
        QFETCH(bool, opens);
        QFETCH(std::string, after);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("faults.csv");
        if (exists)
            Write(path, before);
        LogFile log("fault log");
        const std::string reason = log.open(path.toStdString(), kHeader);
        QCOMPARE(reason.empty(), opens);
        if (opens) {
            QVERIFY(log.append("1,GT-0001\r\n"));
            QCOMPARE(log.error(), std::string());
        } else {
            QVERIFY2(reason.find(path.toStdString()) != std::string::npos, reason.c_str());
            QVERIFY(!log.isOpen());
        }
        QCOMPARE(Read(path), after);
    }

    // A header that is not quite ours is refused with what tells it apart, where the two would
    // read alike: an older version's, and ours behind the byte order mark a spreadsheet saves.
    void refusedHeaderIsNamed_data()
    {
        QTest::addColumn<std::string>("before");
        QTest::addColumn<std::string>("says");
        QTest::newRow("an older version's")
            << std::string("time\r\n0\r\n") << std::string("it has no board column");
        QTest::newRow("ours behind a byte order mark") << "\xEF\xBB\xBF" + kHeader + "0,A\r\n"
                                                       << std::string("a byte order mark");
    }
    void refusedHeaderIsNamed()
    {
        QFETCH(std::string, before);
        QFETCH(std::string, says);
        QTemporaryDir dir;
        const QString path = dir.filePath("faults.csv");
        Write(path, before);
        LogFile log("fault log");
        const std::string reason =
            log.open(path.toStdString(), kHeader, {{"time\r\n", "it has no board column"}});
        QVERIFY2(reason.find(says) != std::string::npos, reason.c_str());
        QCOMPARE(Read(path), before);
    }

    // A FIFO would block the program and a device is no log: both refused at open.
    void onlyARegularFileIsALog()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo");
        QCOMPARE(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        LogFile log;
        QVERIFY(!log.open(fifo.toStdString(), kHeader).empty());
        QVERIFY(!log.open("/dev/null", kHeader).empty());
        QVERIFY(!log.isOpen());
    }

    // A log cut while it is open: emptied by a rotation's copytruncate, it gets its header
    // again; cut by hand inside a row, the open line is ended before the next row.
    void logCutWhileOpen_data()
    {
        QTest::addColumn<off_t>("cutTo");
        QTest::addColumn<std::string>("after");
        const off_t rowStart = static_cast<off_t>(kHeader.size());
        QTest::newRow("emptied: the header again") << off_t{0} << kHeader + "1,B\r\n";
        QTest::newRow("inside a row: the line ended first")
            << rowStart + 2 << kHeader + "0,\r\n1,B\r\n";
        QTest::newRow("between CR and LF: only the LF")
            << rowStart + 4 << kHeader + "0,A\r\n1,B\r\n";
        QTest::newRow("after a whole row: appended as it is")
            << rowStart + 5 << kHeader + "0,A\r\n1,B\r\n";
    }
    void logCutWhileOpen()
    {
        QFETCH(off_t, cutTo);
        QFETCH(std::string, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("faults.csv");
        LogFile log;
        QCOMPARE(log.open(path.toStdString(), kHeader), std::string());
        QVERIFY(log.append("0,A\r\n"));
        QCOMPARE(truncate(path.toLocal8Bit().constData(), cutTo), 0);
        QVERIFY(log.append("1,B\r\n"));
        QCOMPARE(Read(path), after);
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "test_logfile.moc"
