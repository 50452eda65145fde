// The main window's table of cases (tests/common/windowcases.h), played against the Qt window: the
// real main and help windows on a virtual X screen, the simulated board behind two decoys, and what
// a screen reader reads taken from the accessibility bus by atspi_reader.py.
//
// The steps run from the event loop, one poll at a time, never from a wait of the test's own: the
// help window's modal loop then runs the steps that follow its opening, as a user's would.
#include "comport.h"
#include "formhelpabout.h"
#include "leddimmer.h"
#include "loadallowance.h"
#include "simbench.h"
#include "windowcases.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>

namespace
{

constexpr int kDeadlineMs = 60000; // a loaded machine; every wait ends at its event long before
constexpr int kPollMs = 10;

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

QString Expand(const std::string &text, const std::string &flags)
{
    QString s = Q(text);
    s.replace(Q(kReplyMemo), QStringLiteral("START") + Q(flags) + QStringLiteral("\n0\n"));
    s.replace(Q(kHelpText), HelpAboutLines().join(QLatin1Char('\n')));
    return s;
}

QString RoleName(AccessibleRole role)
{
    switch (role) {
    case AccessibleRole::PushButton:
        return QStringLiteral("push button");
    case AccessibleRole::Text:
        return QStringLiteral("text");
    case AccessibleRole::RadioButton:
        return QStringLiteral("radio button");
    case AccessibleRole::Grouping:
        return QStringLiteral("panel");
    case AccessibleRole::Status:
        return QStringLiteral("notification");
    case AccessibleRole::Label:
        return QStringLiteral("label");
    case AccessibleRole::Graphic:
        return QStringLiteral("image");
    }
    return {};
}

QString Reader()
{
    return QStringLiteral(GLIMTRACE_TESTS_DIR "/ui/atspi_reader.py");
}

// One control as the accessibility bus shows it.
struct Spoken {
    QString role, name, description, labelledBy;
};

// A case played from the event loop.
class Player : public QObject
{
public:
    Player(const WindowCase &c, TMainForm &form, Thelpabout &help, SimBoard &board)
        : m_case(c), m_form(form), m_help(help), m_board(board)
    {
        connect(&m_timer, &QTimer::timeout, this, &Player::poll);
        m_timer.start(kPollMs);
        beginStep();
    }
    ~Player() override
    {
        for (QProcess *p : {&m_dump, &m_listen}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
    }

    bool done() const { return m_done; }
    const QStringList &failures() const { return m_failures; }

private:
    const WindowStep &step() const { return m_case.steps[m_index]; }
    const WindowExpect &expect() const { return step().then; }

    void beginStep()
    {
        m_actsLeft = step().repeat;
        m_nextAct.start();
        m_stepTime.start();
        m_repliesAtStart = m_board.statusReplies();
        m_replyTimes.clear();
        m_lastReplies = m_repliesAtStart;
        m_dumpedOnce = false;
        m_heard.clear();
        m_listenReady = false;
        m_quietFrom = -1;
        m_quietCount = -1;
        if (expect().heard) {
            m_listen.start(QStringLiteral("python3"),
                           {Reader(), QStringLiteral("listen"),
                            QString::number(QCoreApplication::applicationPid()),
                            QString::number(kDeadlineMs / 1000)});
        }
    }

    void fail(const QString &what)
    {
        m_failures << QStringLiteral("step %1 (%2 %3): %4")
                          .arg(m_index + 1)
                          .arg(static_cast<int>(step().act))
                          .arg(Q(step().target), what);
    }

    QWidget *focusTarget() const
    {
        if (QWidget *modal = QApplication::activeModalWidget())
            return modal->focusWidget() ? modal->focusWidget() : modal;
        if (m_help.isVisible())
            return m_help.Memo1;
        return m_form.focusWidget() ? m_form.focusWidget() : &m_form;
    }

    void act()
    {
        const WindowStep &s = step();
        switch (s.act) {
        case WindowAct::Look:
            break;
        case WindowAct::Click: {
            auto *w = m_form.findChild<QWidget *>(Q(s.target));
            if (!w) {
                fail(QStringLiteral("no such component"));
                break;
            }
            // The indicator of a radio button, the middle of anything else.
            const QPoint at = qobject_cast<QRadioButton *>(w) ? QPoint(8, 8) : w->rect().center();
            // Later: the help window's modal loop must not run inside this poll.
            QTimer::singleShot(0, w, [w, at] { QTest::mouseClick(w, Qt::LeftButton, {}, at); });
            break;
        }
        case WindowAct::Key: {
            const bool shift = s.target.starts_with("shift+");
            const std::string key = shift ? s.target.substr(6) : s.target;
            const Qt::Key k = key == "Tab"      ? (shift ? Qt::Key_Backtab : Qt::Key_Tab)
                              : key == "Return" ? Qt::Key_Return
                                                : Qt::Key_Space;
            QWidget *w = focusTarget();
            QTimer::singleShot(0, w, [w, k, shift] {
                QTest::keyClick(w, k, shift ? Qt::ShiftModifier : Qt::NoModifier);
            });
            break;
        }
        case WindowAct::Type: {
            QWidget *w = focusTarget();
            const QString text = Q(s.text);
            QTimer::singleShot(0, w, [w, text] { QTest::keyClicks(w, text); });
            break;
        }
        case WindowAct::Tick:
            m_form.Timer1Timer();
            break;
        case WindowAct::BoardAnswer: {
            SimFaults faults = m_board.faults();
            faults.truncateTo = s.target == "short" ? 40 : s.target == "none" ? 0 : -1;
            m_board.setFaults(faults);
            break;
        }
        case WindowAct::PullBoard:
            m_board.hangUp();
            break;
        case WindowAct::CloseHelp:
            m_help.close();
            break;
        case WindowAct::CloseWindow:
            m_form.close();
            break;
        }
    }

    bool portOpens() const
    {
        ComPort other;
        if (OpenComPort(other, m_board.path().c_str(), 1600, 1600, 2400) != 1)
            return false;
        CloseComPort(other);
        return true;
    }

    QColor formPixel(QPoint p) const { return QColor(m_form.grab().toImage().pixel(p)); }

    // The windows as the accessibility bus read them last (nullptr before the first reading is
    // in), and a new reading started: what is read changes while the window does.
    const std::map<QString, Spoken> *spoken()
    {
        if (m_dump.state() != QProcess::NotRunning)
            return m_dumpedOnce ? &m_dumped : nullptr;
        if (m_dumpStarted) {
            m_dumped.clear();
            m_rawDump = QString::fromUtf8(m_dump.readAllStandardOutput());
            for (const QString &line : m_rawDump.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QStringList f = line.split(QLatin1Char('\t'));
                if (f.size() < 7)
                    continue;
                const std::string caption = f[0].toStdString();
                const int x = f[1].toInt(), y = f[2].toInt();
                QString name;
                if (caption == kHelpAboutForm.caption) {
                    name = QStringLiteral("helpabout.Memo1");
                } else if (f[4] == QStringLiteral("Board diagram")) {
                    name = QStringLiteral("diagram");
                } else {
                    for (const Component &c : kMainFormComponents)
                        if (c.left == x && c.top == y)
                            name = Q(std::string(c.name));
                }
                m_dumped[name] = {
                    f[3], f[4], QString(f[5]).replace(QStringLiteral("\\n"), QStringLiteral("\n")),
                    f[6]};
            }
            m_dumpedOnce = true;
        }
        m_dumpStarted = true;
        m_dump.start(QStringLiteral("python3"),
                     {Reader(), QStringLiteral("dump"),
                      QString::number(QCoreApplication::applicationPid())});
        return m_dumpedOnce ? &m_dumped : nullptr;
    }

    // What is still not as expected; empty when everything is.
    QStringList pending()
    {
        const WindowExpect &e = expect();
        QStringList not_;
        const std::string flags = m_board.flagString();
        auto check = [&](bool ok, const QString &what) {
            if (!ok)
                not_ << what;
        };
        if (e.label)
            check(m_form.labelExists->text() == Q(*e.label),
                  QStringLiteral("label \"%1\"").arg(m_form.labelExists->text()));
        if (e.labelFound) {
            const QColor c = m_form.labelExists->palette().color(QPalette::Window);
            check(c == (*e.labelFound ? QColor(0, 255, 0) : QColor(255, 0, 0)),
                  QStringLiteral("label colour %1").arg(c.name()));
        }
        if (e.detectionEnabled)
            check(m_form.RefreshLEDs->isEnabled() == *e.detectionEnabled,
                  QStringLiteral("detection enabled %1").arg(m_form.RefreshLEDs->isEnabled()));
        if (e.memo)
            check(m_form.Memo1->toPlainText() == Expand(*e.memo, flags),
                  QStringLiteral("memo \"%1\"").arg(m_form.Memo1->toPlainText()));
        if (e.memoEditable)
            check(!m_form.Memo1->isReadOnly() == *e.memoEditable,
                  QStringLiteral("memo read-only %1").arg(m_form.Memo1->isReadOnly()));
        if (e.memoOnFace) {
            const Component *memo = FindComponent(kMainFormComponents, "Memo1");
            const QColor inside = formPixel(QPoint(memo->left + memo->width - 8, memo->top + 8));
            const QColor face = formPixel(QPoint(8, kMainForm.clientHeight - 8));
            check((inside == face) == *e.memoOnFace,
                  QStringLiteral("memo %1 on a face of %2").arg(inside.name(), face.name()));
        }
        if (e.helpShown)
            check(m_help.isVisible() == *e.helpShown,
                  QStringLiteral("help shown %1").arg(m_help.isVisible()));
        if (e.helpText)
            check(m_help.Memo1->toPlainText() == Expand(*e.helpText, flags),
                  QStringLiteral("help text \"%1\"").arg(m_help.Memo1->toPlainText().left(40)));
        if (e.helpCaretAtStart) {
            const QTextCursor cursor = m_help.Memo1->textCursor();
            check((cursor.position() == 0 && !cursor.hasSelection()) == *e.helpCaretAtStart,
                  QStringLiteral("help caret at %1, selection of %2")
                      .arg(cursor.position())
                      .arg(cursor.selectedText().size()));
        }
        if (e.diagram)
            check(m_form.diagramBright() == (*e.diagram == DiagramState::Result),
                  QStringLiteral("diagram bright %1").arg(m_form.diagramBright()));
        if (e.received)
            check(m_board.receivedLog() == *e.received,
                  QStringLiteral("board received \"%1\"").arg(Q(m_board.receivedLog())));
        if (e.requestsAtLeast)
            check(m_board.statusReplies() - m_repliesAtStart >= *e.requestsAtLeast,
                  QStringLiteral("%1 requests").arg(m_board.statusReplies() - m_repliesAtStart));
        if (e.requestsWhileActing && m_repliesWhileActing < *e.requestsWhileActing)
            fail(QStringLiteral("%1 requests while clicking").arg(m_repliesWhileActing));
        if (e.everyMs) {
            // The first request after the click comes at the timer's own phase: measure from it.
            if (m_board.statusReplies() != m_lastReplies) {
                m_lastReplies = m_board.statusReplies();
                m_replyTimes.push_back(m_stepTime.elapsed());
            }
            if (m_replyTimes.size() < 4) {
                not_ << QStringLiteral("%1 requests timed").arg(m_replyTimes.size());
            } else {
                const qint64 each = (m_replyTimes[3] - m_replyTimes[0]) / 3;
                if (each < *e.everyMs * 8 / 10 || each > *e.everyMs * 18 / 10)
                    fail(QStringLiteral("a request every %1 ms").arg(each));
            }
        }
        if (e.quiet) {
            // A request already under way when the timer stopped may still end.
            if (m_quietFrom < 0 && m_stepTime.elapsed() > 300) {
                m_quietFrom = m_stepTime.elapsed();
                m_quietCount = m_board.statusReplies();
            }
            if (m_quietFrom < 0 || m_stepTime.elapsed() < m_quietFrom + 2000)
                not_ << QStringLiteral("quiet for two seconds");
            else if (m_board.statusReplies() != m_quietCount)
                fail(QStringLiteral("%1 requests after the timer stopped")
                         .arg(m_board.statusReplies() - m_quietCount));
        }
        if (e.focus) {
            QWidget *focus = m_form.focusWidget();
            const QString name = focus ? focus->objectName() : QStringLiteral("-");
            check(name == Q(*e.focus), QStringLiteral("focus on %1").arg(name));
        }
        if (e.exitStatus) {
            // The program's loop ends, and it returns 0, once no window that ends it is left
            // (test_command runs the program itself and checks the status it ends with).
            bool windowLeft = false;
            for (QWidget *w : QApplication::topLevelWidgets())
                windowLeft |= w->isVisible() && w->testAttribute(Qt::WA_QuitOnClose);
            check(!windowLeft && m_form.testAttribute(Qt::WA_QuitOnClose) && *e.exitStatus == 0,
                  QStringLiteral("a window is still open"));
        }
        if (e.portReleased)
            check(portOpens() == *e.portReleased,
                  QStringLiteral("port released %1").arg(!*e.portReleased));
        if (!e.accessible.empty() || e.diagramDescription) {
            if (const auto *read = spoken()) {
                for (const AccessibleRow &row : e.accessible) {
                    const auto it = read->find(Q(row.component));
                    if (it == read->end()) {
                        not_ << QStringLiteral("%1 not on the bus, which has: %2")
                                    .arg(Q(row.component), m_rawDump);
                        continue;
                    }
                    const Spoken &s = it->second;
                    check(s.role == RoleName(row.role) && s.name == Q(row.name),
                          QStringLiteral("%1 read as %2 \"%3\"")
                              .arg(Q(row.component), s.role, s.name));
                    if (!row.group.empty())
                        check(s.labelledBy == Q(row.group),
                              QStringLiteral("%1 labelled by \"%2\"")
                                  .arg(Q(row.component), s.labelledBy));
                }
                if (e.diagramDescription) {
                    const auto it = read->find(QStringLiteral("diagram"));
                    const QString d = it == read->end() ? QString() : it->second.description;
                    check(d == Q(*e.diagramDescription),
                          QStringLiteral("diagram described \"%1\"").arg(d));
                }
            } else {
                not_ << QStringLiteral("reading the accessibility bus");
            }
        }
        if (e.heard) {
            m_heard += QString::fromUtf8(m_listen.readAllStandardOutput());
            const QString wanted = QStringLiteral("object:state-changed:showing\t%1\t%2")
                                       .arg(RoleName(AccessibleRole::Status), Q(*e.heard));
            check(m_heard.contains(wanted),
                  QStringLiteral("heard: %1").arg(QString(m_heard).replace('\n', " / ")));
        }
        return not_;
    }

    void poll()
    {
        if (m_done)
            return;
        if (m_actsLeft > 0) {
            // A listener must be on the bus before the act it is to hear.
            if (expect().heard && !m_listenReady) {
                m_heard += QString::fromUtf8(m_listen.readAllStandardOutput());
                m_listenReady = m_heard.startsWith(QStringLiteral("ready"));
                if (!m_listenReady && m_stepTime.elapsed() < kDeadlineMs)
                    return;
            }
            if (m_nextAct.elapsed() < (m_actsLeft == step().repeat ? 0 : step().pauseMs))
                return;
            if (m_actsLeft == step().repeat)
                m_repliesAtFirstAct = m_board.statusReplies();
            --m_actsLeft;
            m_nextAct.start();
            act();
            if (m_actsLeft == 0)
                m_repliesWhileActing = m_board.statusReplies() - m_repliesAtFirstAct;
            return;
        }
        const QStringList notYet = pending();
        if (!notYet.isEmpty() && m_stepTime.elapsed() < kDeadlineMs)
            return;
        if (!notYet.isEmpty())
            fail(notYet.join(QStringLiteral("; ")));
        if (m_listen.state() != QProcess::NotRunning) {
            m_listen.kill();
            m_listen.waitForFinished();
        }
        if (++m_index >= static_cast<int>(m_case.steps.size()) || !m_failures.isEmpty()) {
            m_done = true;
            m_timer.stop();
            // A failure with the help window open: close it, so that the test's loop goes on.
            if (m_help.isVisible())
                m_help.close();
            return;
        }
        beginStep();
    }

    const WindowCase &m_case;
    TMainForm &m_form;
    Thelpabout &m_help;
    SimBoard &m_board;
    QTimer m_timer;
    int m_index = 0;
    int m_actsLeft = 0;
    QElapsedTimer m_nextAct, m_stepTime;
    int m_repliesAtStart = 0, m_lastReplies = 0, m_repliesAtFirstAct = 0, m_repliesWhileActing = 0;
    std::vector<qint64> m_replyTimes;
    qint64 m_quietFrom = -1;
    int m_quietCount = -1;
    QProcess m_dump, m_listen;
    bool m_dumpStarted = false, m_dumpedOnce = false, m_listenReady = false;
    QString m_rawDump;
    std::map<QString, Spoken> m_dumped;
    QString m_heard;
    QStringList m_failures;
    bool m_done = false;
};

} // namespace

class TestWindowCases : public QObject
{
    Q_OBJECT
private slots:
    void play_data();
    void play();
};

void TestWindowCases::play_data()
{
    QTest::addColumn<int>("row");
    const std::vector<WindowCase> cases = WindowCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name.c_str()) << static_cast<int>(i);
}

void TestWindowCases::play()
{
    QFETCH(int, row);
    const WindowCase c = WindowCases()[static_cast<std::size_t>(row)];
    SimFaults faults;
    faults.failedChannels = c.failed;
    Bench bench(faults);
    QVERIFY(bench.silent.start() && bench.wrong.start());
    if (c.board)
        QVERIFY(bench.board.start());
    // Without the board, COM3 names no device.
    std::vector<std::string> ports{bench.silent.path(), bench.wrong.path(),
                                   c.board ? bench.board.path() : std::string()};
    auto link = std::make_unique<BoardLink>(std::move(ports));
    AllowForLoad(*link, true);
    TMainForm form(std::move(link));
    Thelpabout help(&form);
    helpabout = &help;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    Player player(c, form, help, bench.board);
    QTRY_VERIFY_WITH_TIMEOUT(player.done(), 10 * kDeadlineMs);
    helpabout = nullptr;
    QVERIFY2(player.failures().isEmpty(), qPrintable(player.failures().join('\n')));
}

QTEST_MAIN(TestWindowCases)
#include "test_windowcases.moc"
