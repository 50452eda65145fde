// What the CLI's test programs share: the real glimtrace-cli in a child process, simulated boards
// on pseudo-terminals in the test's own, the port list handed over in GLIMTRACE_PORTS.
#pragma once

#include "cli.h"
#include "clicases.h"
#include "commands.h"
#include "fakeusbsysfs.h"
#include "glimtrace_version.h"
#include "loadallowance.h"
#include "options.h"
#include "portkinds.h"
#include "portlist.h"
#include "reasoncodes.h"
#include "simboard.h"
#include "textreport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr int kProcessTimeoutMs = 20000;
const QString kMissingPath = QStringLiteral("/nonexistent/glimtrace-missing-port");

struct CliRun {
    int exitCode = -1; // -1: did not finish, -2: crashed
    QByteArray out;
    QByteArray err;
};

// On a loaded machine the simulated boards' threads may answer late: the probe and the reply
// get time, unless a test sets the wait itself.
inline QStringList WithLoadAllowance(const QStringList &args)
{
    std::vector<std::string> plain;
    for (const QString &a : args)
        plain.push_back(a.toStdString());
    QStringList given;
    for (const std::string &a : ::WithLoadAllowance(plain))
        given << QString::fromStdString(a);
    return given;
}

// How the program is started: as is, as an ordinary user (nobody, when the tests run as root),
// in a terminal of its own (`extra` names the device that becomes its controlling terminal),
// with its output going to a full disk, with files it writes limited to `extra` bytes (the
// disk fills up while it runs, as a user's `ulimit -f` sets it: its signal left as it is),
// with `extra` as the port list's raw bytes (any byte, not only what a QString carries), or
// with the standard descriptors whose numbers `extra` lists ("01") closed.
enum class Start {
    Plain,
    OrdinaryUser,
    InTerminal,
    OutputToFullDevice,
    FileSizeLimit,
    RawPorts,
    ClosedDescriptors
};

inline CliRun RunCli(const QStringList &args, const QString &ports, Start how = Start::Plain,
                     const std::string &extra = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIMTRACE_PORTS"), ports);
    const std::string &terminal = extra;
    if (how == Start::RawPorts) {
        // Set in the child itself, which then inherits it: an environment handed to QProcess
        // is text, and some bytes would not survive it.
        p.setChildProcessModifier([extra] {
            if (setenv("GLIMTRACE_PORTS", extra.c_str(), 1) != 0)
                _exit(96);
        });
    } else {
        p.setProcessEnvironment(env);
    }
    if (how == Start::FileSizeLimit) {
        const rlim_t limit = std::stoull(extra);
        p.setChildProcessModifier([limit] {
            // The signal a write past the limit raises at its default, which ends the program
            // unless it takes the failed write as a full disk.
            const rlimit fileSize{limit, limit};
            if (signal(SIGXFSZ, SIG_DFL) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                _exit(95);
        });
    }
    if (how == Start::ClosedDescriptors) {
        p.setChildProcessModifier([extra] {
            for (char fd : extra)
                close(fd - '0');
        });
    }
    if (how == Start::OrdinaryUser && geteuid() == 0) {
        p.setChildProcessModifier([] {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(99);
        });
    } else if (how == Start::InTerminal) {
        p.setChildProcessModifier([terminal] {
            // A new session takes the first terminal it opens as its controlling terminal.
            if (setsid() < 0 || open(terminal.c_str(), O_RDWR) < 0)
                _exit(98);
        });
    } else if (how == Start::OutputToFullDevice) {
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
    }
    p.start(QStringLiteral(GLIMTRACE_CLI_PATH), WithLoadAllowance(args));
    CliRun run;
    if (!p.waitForFinished(kProcessTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

inline QStringList Lines(const QByteArray &text)
{
    return QString::fromLatin1(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Each line of the output parsed as one JSON object; an empty list if any line is not one.
inline QList<QJsonObject> JsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return {};
        objects << doc.object();
    }
    return objects;
}

// The time of a run: ISO 8601 with milliseconds and the offset, between `before` and `after`.
inline bool TimeIsWithin(const QJsonValue &value, const QDateTime &before, const QDateTime &after)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    const QString text = value.toString();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return form.match(text).hasMatch() && time.isValid() && time >= before.addMSecs(-1) &&
           time <= after.addMSecs(1);
}

// glimtrace-cli started in the background, for watch; as an ordinary user if asked.
inline void StartCli(QProcess &p, const QStringList &args, const QString &ports,
                     Start how = Start::Plain)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIMTRACE_PORTS"), ports);
    p.setProcessEnvironment(env);
    if (how == Start::OrdinaryUser && geteuid() == 0) {
        p.setChildProcessModifier([] {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(99);
        });
    }
    p.start(QStringLiteral(GLIMTRACE_CLI_PATH), WithLoadAllowance(args));
}

// The 16 table rows as "position colour" for every FAILED cell, and whether all 16 were there.
inline QStringList FailedCells(const QByteArray &out, int &rows)
{
    static const QRegularExpression row(
        QStringLiteral("^\\s*(\\d+)\\s+(good|FAILED)\\s+(good|FAILED)\\s+(good|FAILED)$"));
    static const char *colours[] = {"red", "green", "blue"};
    QStringList failed;
    rows = 0;
    for (const QString &line : Lines(out)) {
        auto m = row.match(line);
        if (!m.hasMatch())
            continue;
        if (m.captured(1).toInt() != rows)
            return {QStringLiteral("row %1 out of order").arg(line)};
        for (int c = 0; c < 3; ++c)
            if (m.captured(2 + c) == QLatin1String("FAILED"))
                failed << QStringLiteral("%1 %2").arg(rows).arg(QLatin1String(colours[c]));
        ++rows;
    }
    return failed;
}

inline QString FlagsLine(const QByteArray &out)
{
    for (const QString &line : Lines(out))
        if (line.startsWith(QLatin1String("flags: ")))
            return line.mid(7);
    return {};
}

inline QString Path(const SimBoard &board)
{
    return QString::fromStdString(board.path());
}

// A silent device, one that answers the probe wrongly and a path with nothing behind it.
struct Decoys {
    SimBoard silent{SimFaults{}, SimPersonality::Silent};
    SimBoard wrong{SimFaults{}, SimPersonality::WrongAnswer};
    bool start() { return silent.start() && wrong.start(); }
    QStringList paths() const { return {Path(silent), Path(wrong), kMissingPath}; }
};

// The <desc> of the SVG picture `svg` (what it says of the run); "(unreadable)" when the file
// cannot be opened, "(not well-formed) ..." when it is not XML.
inline QString PictureDescription(const QString &svg)
{
    QFile picture(svg);
    if (!picture.open(QIODevice::ReadOnly))
        return QStringLiteral("(unreadable)");
    QXmlStreamReader xml(&picture);
    QString desc;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("desc"))
            desc = xml.readElementText();
    }
    if (xml.hasError())
        return QStringLiteral("(not well-formed) ") + xml.errorString();
    return desc;
}

// The lines of a fault log, each checked to be a whole row: six fields and its line end.
inline QList<QByteArray> LogRows(const QByteArray &log)
{
    QList<QByteArray> rows = log.split('\n');
    if (rows.isEmpty() || !rows.last().isEmpty())
        return {"(the last line has no line end)"};
    rows.removeLast();
    for (const QByteArray &row : rows)
        if (!row.endsWith('\r') || row.count(',') != 5)
            return {"(not a whole row) " + row};
    return rows;
}

} // namespace
