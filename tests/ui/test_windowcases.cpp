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
#include "windowjudge.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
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

// Limits each step and its waits for the listener and for the focus; a whole case gets ten times
// as much in play().
constexpr int kDeadlineMs = 60000; // a loaded machine; every wait ends at its event long before
constexpr int kPollMs = 10;

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

// The role's name as the reader prints it. It serves both for judging controls and for finding
// announcements in what the listener heard, so a name changed here changes both.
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
    // The order matters: spoken() fills these by position from fields 3 to 6 of a line the reader
    // prints.
    QString role, name, description, labelledBy;
};

// A case played from the event loop.
class Player : public QObject
{
public:
    // Keeps references only, so the case, both windows and the board must outlive the player. The
    // first step begins at once, so the case needs at least one step; its first act waits for the
    // first poll.
    Player(const WindowCase &c, TMainForm &form, Thelpabout &help, SimBoard &board)
        : m_case(c), m_form(form), m_help(help), m_board(board)
    {
        connect(&m_timer, &QTimer::timeout, this, &Player::poll);
        m_timer.start(kPollMs);
        beginStep();
    }
    // A case can end with a reading still under way, so both processes are ended and waited for
    // before their QProcess objects go.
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

    // Resets what belongs to one step: the acts still to do, both clocks, the reply count and what
    // was heard. With m_dumpedOnce cleared, spoken() returns nullptr until it has taken in another
    // output of the reader.
    void beginStep()
    {
        m_actsLeft = step().repeat;
        m_nextAct.start();
        m_stepTime.start();
        m_repliesAtStart = m_board.statusReplies();
        m_dumpedOnce = false;
        m_heard.clear();
        m_listenReady = false;
        m_meter.begin(m_repliesAtStart);
        // Started here and not in act(), as the listener needs time to get on the bus; poll()
        // holds the first act back until it says it is ready.
        if (expect().heard) {
            m_listen.start(QStringLiteral("python3"),
                           {Reader(), QStringLiteral("listen"),
                            QString::number(QCoreApplication::applicationPid()),
                            QString::number(kDeadlineMs / 1000)});
        }
    }

    // Steps are counted from 1 in the message. The target and the text go in with one arg() call,
    // so a %1 inside the target is not taken for a place to fill.
    void fail(const QString &what)
    {
        m_failures << QStringLiteral("step %1 (%2 %3): %4")
                          .arg(m_index + 1)
                          .arg(static_cast<int>(step().act))
                          .arg(Q(step().target), what);
    }

    // Whether the window that is to take the keys can take them now. A popup can at once; a modal
    // window must be active and have a focused widget; a help window shown without being modal
    // must be active. With none of these the main window takes them, and no wait is needed.
    bool keysReady() const
    {
        if (QApplication::activePopupWidget())
            return true;
        QWidget *modal = QApplication::activeModalWidget();
        if (modal)
            return modal->focusWidget() != nullptr && modal->isActiveWindow();
        return !m_help.isVisible() || m_help.isActiveWindow();
    }

    // Looks in the same order as keysReady(): popup, modal window, help window, main window. Keep
    // the two in step, or keys go to a window whose readiness was not checked. A window with no
    // focused widget gets the keys itself.
    QWidget *focusTarget() const
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            return popup;
        if (QWidget *modal = QApplication::activeModalWidget())
            return modal->focusWidget() ? modal->focusWidget() : modal;
        if (m_help.isVisible())
            return m_help.Memo1;
        return m_form.focusWidget() ? m_form.focusWidget() : &m_form;
    }

    // Does the step's act once. Clicks, keys and typing are posted to the event loop with their
    // widget as the context, so they run after this poll has returned and are dropped if the
    // widget is gone by then. The remaining acts run directly, within the poll.
    void act()
    {
        const WindowStep &s = step();
        switch (s.act) {
        case WindowAct::Look:
            break;
        case WindowAct::Click: {
            auto *w = m_form.findChild<QWidget *>(Q(s.target));
            // The failure is recorded, but the step is still judged; poll() then ends the case
            // because the list of failures is not empty.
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
            // "shift+F10" gives the key F10 with the Shift modifier. "shift+Tab" gives
            // Key_Backtab, which is what Qt reports for that combination. A name not in the list
            // is taken as a lower-case letter by its first character: "c" is Key_A + 2, Key_C.
            const bool shift = s.target.starts_with("shift+");
            const std::string key = shift ? s.target.substr(6) : s.target;
            const Qt::Key k = key == "Tab"        ? (shift ? Qt::Key_Backtab : Qt::Key_Tab)
                              : key == "Return"   ? Qt::Key_Return
                              : key == "Escape"   ? Qt::Key_Escape
                              : key == "KP_Enter" ? Qt::Key_Enter
                              : key == "Up"       ? Qt::Key_Up
                              : key == "Down"     ? Qt::Key_Down
                              : key == "Left"     ? Qt::Key_Left
                              : key == "Right"    ? Qt::Key_Right
                              : key == "F10"      ? Qt::Key_F10
                              : key == "Menu"     ? Qt::Key_Menu
                              : key == "space"    ? Qt::Key_Space
                                                  : Qt::Key(Qt::Key_A + (key[0] - 'a'));
            QWidget *w = focusTarget();
            // Qt tells the keypad's Enter from Return by its key code and also marks it with the
            // keypad modifier, so both are sent.
            const Qt::KeyboardModifiers modifiers =
                (shift ? Qt::ShiftModifier : Qt::NoModifier) |
                (key == "KP_Enter" ? Qt::KeypadModifier : Qt::NoModifier);
            QTimer::singleShot(0, w, [w, k, modifiers] { QTest::keyClick(w, k, modifiers); });
            break;
        }
        case WindowAct::RightClick: {
            // As the system delivers a right click: a context menu event at its place, to the
            // widget under it, which passes it on to the window when it has no menu of its own.
            QWidget *w = s.target == "diagram" ? &m_form : m_form.findChild<QWidget *>(Q(s.target));
            if (!w) {
                fail(QStringLiteral("no such component"));
                break;
            }
            // The diagram is not looked up as a widget: its event goes to the form itself, at the
            // diagram's middle in the form's coordinates.
            const QPoint at = s.target == "diagram" ? QPoint(DiagramMiddle().x, DiagramMiddle().y)
                                                    : w->rect().center();
            QTimer::singleShot(0, w, [w, at] {
                QContextMenuEvent click(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
                QApplication::sendEvent(w, &click);
            });
            break;
        }
        case WindowAct::Type: {
            QWidget *w = focusTarget();
            const QString text = Q(s.text);
            QTimer::singleShot(0, w, [w, text] { QTest::keyClicks(w, text); });
            break;
        }
        // Calls the timer's handler directly, so the step does not wait for the timer's interval.
        case WindowAct::Tick:
            m_form.Timer1Timer();
            break;
        case WindowAct::BoardAnswer: {
            // Changes a copy of the present faults, so failed channels and flicker stay as they
            // are. Both values are set each time: "late" also undoes an earlier "short", and a
            // target that is none of the three names undoes them all.
            SimFaults faults = m_board.faults();
            faults.truncateTo = s.target == "short" ? 40 : s.target == "none" ? 0 : -1;
            faults.replyDelay = std::chrono::milliseconds(s.target == "late" ? 3000 : 0);
            m_board.setFaults(faults);
            break;
        }
        // The target is the channel's number in decimal; a text other than "failed" makes the
        // channel good again.
        case WindowAct::BoardChannel:
            m_board.setChannelFailed(std::stoi(s.target), s.text == "failed");
            break;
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

    // Tries the board's port as another user of it would. The port is closed again at once, since
    // look() may ask on each poll and a port left open here would spoil the next try.
    bool portOpens() const
    {
        ComPort other;
        if (OpenComPort(other, m_board.path().c_str(), 1600, 1600, 2400) != 1)
            return false;
        CloseComPort(other);
        return true;
    }

    static SeenRgb ToRgb(QRgb c) { return {qRed(c), qGreen(c), qBlue(c)}; }

    // The windows as the accessibility bus read them last (nullptr before the first reading is
    // in), and a new reading started: what is read changes while the window does.
    const std::map<QString, Spoken> *spoken()
    {
        // A reading takes longer than a poll may wait, so the last one is handed out while the
        // next is under way.
        if (m_dump.state() != QProcess::NotRunning)
            return m_dumpedOnce ? &m_dumped : nullptr;
        // False only before the first start, when there is no output to take in yet.
        if (m_dumpStarted) {
            // Emptied first, so that a control that has left the screen does not stay from an
            // earlier reading.
            m_dumped.clear();
            m_rawDump = QString::fromUtf8(m_dump.readAllStandardOutput());
            for (const QString &line : m_rawDump.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QStringList f = line.split(QLatin1Char('\t'));
                // A line holds the window's caption, x, y, role, name, description and label,
                // parted by tabs; a line with fewer fields is passed over.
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
                    // The bus gives no component names, so a control is known by its place: its x
                    // and y must equal the left and top in the component table. A control that
                    // moves in the window without its table entry is no longer found.
                    for (const Component &c : kMainFormComponents)
                        if (c.left == x && c.top == y)
                            name = Q(std::string(c.name));
                }
                // The reader prints one control per line, so line breaks within a description
                // arrive as a backslash and an n and are turned back here.
                m_dumped[name] = {
                    f[3], f[4], QString(f[5]).replace(QStringLiteral("\\n"), QStringLiteral("\n")),
                    f[6]};
            }
            m_dumpedOnce = true;
        }
        // Each reading taken in is followed by a new one, so a step that is not settled yet gets
        // to see later changes.
        m_dumpStarted = true;
        m_dump.start(QStringLiteral("python3"),
                     {Reader(), QStringLiteral("dump"),
                      QString::number(QCoreApplication::applicationPid())});
        return m_dumpedOnce ? &m_dumped : nullptr;
    }

    // What the window shows of what the step expects.
    WindowSeen look()
    {
        // Fills only what the step expects something of. It starts afresh on each poll, so a value
        // that has not arrived yet simply stays unset for this round.
        const WindowExpect &e = expect();
        WindowSeen seen;
        seen.stepMs = m_stepTime.elapsed();
        seen.replies = m_board.statusReplies();
        seen.repliesAtStep = m_repliesAtStart;
        seen.repliesWhileActing = m_repliesWhileActing;
        if (e.label)
            seen.label = m_form.labelExists->text().toStdString();
        if (e.labelFound)
            seen.labelColour = ToRgb(m_form.labelExists->palette().color(QPalette::Window).rgb());
        if (e.detectionEnabled)
            seen.detectionEnabled = m_form.RefreshLEDs->isEnabled();
        if (e.memo)
            seen.memo = m_form.Memo1->toPlainText().toStdString();
        if (e.memoEditable)
            seen.memoReadOnly = m_form.Memo1->isReadOnly();
        // One picture serves all the pixel checks of a poll, so the colours compared come from the
        // same moment. It is left out when no check needs it, as grabbing renders the whole
        // window.
        const bool pixels = e.memoOnFace || !e.leds.empty() || e.focusShown;
        const QImage shot = pixels ? m_form.grab().toImage() : QImage();
        if (pixels) {
            const PixelPoint face = FaceSpot(kMainForm.clientHeight);
            seen.face = ToRgb(shot.pixel(face.x, face.y));
        }
        // Counts the pixels within the focused component's rectangle that differ from the picture
        // taken before the first act. The component must be in the table, since the result of the
        // search is used unchecked.
        if (e.focusShown && e.focus) {
            const Component *c = FindComponent(kMainFormComponents, *e.focus);
            int changed = 0;
            for (int y = c->top; y < c->top + c->height; ++y)
                for (int x = c->left; x < c->left + c->width; ++x)
                    changed += shot.pixel(x, y) != m_before.pixel(x, y);
            seen.focusPlaceChanged = changed;
        }
        if (e.memoOnFace) {
            const Component *memo = FindComponent(kMainFormComponents, "Memo1");
            seen.memoInside = ToRgb(shot.pixel(memo->left + memo->width - 8, memo->top + 8));
        }
        for (const LedLook &led : e.leds) {
            const LedSpots spots = LedSpotsOf(led.position, led.colour);
            seen.leds[{led.position, led.colour}] = {
                ToRgb(shot.pixel(spots.centre.x, spots.centre.y)),
                ToRgb(shot.pixel(spots.inside.x, spots.inside.y))};
        }
        if (e.helpShown)
            seen.helpShown = m_help.isVisible();
        if (e.helpText)
            seen.helpText = m_help.Memo1->toPlainText().toStdString();
        // The caret's position and the length of the selection: a caret at the start with nothing
        // selected gives 0 and 0.
        if (e.helpCaretAtStart) {
            const QTextCursor cursor = m_help.Memo1->textCursor();
            seen.helpCaret = {cursor.position(), static_cast<int>(cursor.selectedText().size())};
        }
        if (e.diagram)
            seen.diagram = m_form.diagramBright() ? DiagramState::Result : DiagramState::Waiting;
        if (e.received)
            seen.received = m_board.receivedLog();
        // "-" stands for no focused widget, so that losing the focus can be told from a focus not
        // looked at; the rate below uses it for no button checked.
        if (e.focus) {
            QWidget *focus = m_form.focusWidget();
            seen.focus = focus ? focus->objectName().toStdString() : "-";
        }
        if (e.rate) {
            seen.rate = "-";
            for (QRadioButton *r :
                 {m_form.RadioButton1000, m_form.RadioButton500, m_form.RadioButtonNone})
                if (r->isChecked())
                    seen.rate = r->objectName().toStdString();
        }
        if (e.exitStatus) {
            // The program's loop ends, and it returns 0, once no window that ends it is left
            // (test_command runs the program itself and checks the status it ends with).
            bool windowLeft = false;
            // The help window counts too if it is visible and has the attribute, so the status
            // stays unset until each such window has gone.
            for (QWidget *w : QApplication::topLevelWidgets())
                windowLeft |= w->isVisible() && w->testAttribute(Qt::WA_QuitOnClose);
            if (!windowLeft && m_form.testAttribute(Qt::WA_QuitOnClose))
                seen.exitStatus = 0;
        }
        if (e.portReleased)
            seen.portOpens = portOpens();
        if (e.labelTipHas) {
            // The tooltip comes from the widget, its spoken description from the bus; the
            // description is left unset until a reading holds the label.
            seen.labelTip = m_form.labelExists->toolTip().toStdString();
            // As a screen reader reads it.
            if (const auto *read = spoken()) {
                const auto it = read->find(QStringLiteral("labelExists"));
                if (it != read->end())
                    seen.labelDescription = it->second.description.toStdString();
            }
        }
        if (!e.accessible.empty() || e.diagramDescription || e.diagramDescriptionHas) {
            if (const auto *read = spoken()) {
                // Set as soon as a reading is in, even an empty one, which tells "nothing is
                // spoken" from "not read yet".
                seen.spoken.emplace();
                for (const auto &[name, s] : *read) {
                    // The group a rate button is spoken with is what labels it.
                    const bool grouped = name.startsWith(QStringLiteral("RadioButton"));
                    (*seen.spoken)[name.toStdString()] = {
                        s.role.toStdString(), s.name.toStdString(),
                        grouped ? s.labelledBy.toStdString() : std::string()};
                }
                if (const auto it = read->find(QStringLiteral("diagram")); it != read->end())
                    seen.diagramDescription = it->second.description.toStdString();
            }
        }
        if (e.heard) {
            // Output comes in pieces, so it is gathered over the whole step and searched again
            // from the start on each poll, as seen is new each time. What follows the prefix on a
            // line is the announced text.
            m_heard += QString::fromUtf8(m_listen.readAllStandardOutput());
            const QString prefix = QStringLiteral("object:state-changed:showing\t%1\t")
                                       .arg(RoleName(AccessibleRole::Status));
            for (const QString &line : m_heard.split(QLatin1Char('\n')))
                if (line.startsWith(prefix))
                    seen.announced.push_back(line.mid(prefix.size()).toStdString());
        }
        if (e.menuOpen)
            seen.menuOpen = m_form.diagramMenu() && m_form.diagramMenu()->isVisible();
        if (e.dialog) {
            QWidget *modal = QApplication::activeModalWidget();
            // An empty title means that no modal window is open; the field is set either way, so a
            // step can expect a dialog to have closed.
            seen.dialog = modal ? modal->windowTitle().toStdString() : std::string();
        }
        if (!e.clipboard.empty())
            seen.clipboard = QApplication::clipboard()->text().toStdString();
        return seen;
    }

    // The context holds what the table cannot know beforehand: the board's flags, the help text
    // and how often the flickering channel has failed so far. A negative flicker means that the
    // case has no such channel.
    WindowVerdict judge()
    {
        WindowContext context;
        context.flags = m_board.flagString();
        context.helpText = HelpAboutLines().join(QLatin1Char('\n')).toStdString();
        if (m_case.flicker >= 0)
            context.flickered = m_board.flickered(m_case.flicker);
        return Judge(expect(), look(), context, m_meter,
                     [](AccessibleRole role) { return RoleName(role).toStdString(); });
    }

    // Plays a step in two stages: first its acts, at most one in each poll, then a judgement on
    // each poll until the verdict is settled or the deadline is reached. Waiting is done by
    // returning, which leaves the event loop free to run the windows.
    void poll()
    {
        if (m_done)
            return;
        if (m_actsLeft > 0) {
            // A listener must be on the bus before the act it is to hear.
            if (expect().heard && !m_listenReady) {
                // The listener's first output must be "ready". After the deadline the act is done
                // all the same, so the step ends with a verdict instead of hanging.
                m_heard += QString::fromUtf8(m_listen.readAllStandardOutput());
                m_listenReady = m_heard.startsWith(QStringLiteral("ready"));
                if (!m_listenReady && m_stepTime.elapsed() < kDeadlineMs)
                    return;
            }
            // The first act needs no pause. With a repeat of 3 and a pauseMs of 500, the acts come
            // at about 0, 500 and 1000 ms.
            if (m_nextAct.elapsed() < (m_actsLeft == step().repeat ? 0 : step().pauseMs))
                return;
            // Keys go where the focus is, once the window that is to take them has it: a dialog
            // just opened may not have it yet on a loaded machine.
            if ((step().act == WindowAct::Key || step().act == WindowAct::Type) && !keysReady() &&
                m_stepTime.elapsed() < kDeadlineMs)
                return;
            // Taken just before the first act, after the waits above, so that replies and changes
            // on screen during those waits are not put down to the act.
            if (m_actsLeft == step().repeat) {
                m_repliesAtFirstAct = m_board.statusReplies();
                if (expect().focusShown)
                    m_before = m_form.grab().toImage();
            }
            // Counted before act() runs, so a poll arriving from an event loop inside it would not
            // do the same act again.
            --m_actsLeft;
            m_nextAct.start();
            act();
            // Covers the time from the first act to the last. A posted click has not run yet at
            // this point, so the replies it brings are not in this number.
            if (m_actsLeft == 0)
                m_repliesWhileActing = m_board.statusReplies() - m_repliesAtFirstAct;
            return;
        }
        const WindowVerdict verdict = judge();
        // An expectation not met yet is no failure before the deadline; after it, whatever is
        // still in notYet is reported with the real failures.
        if (!verdict.settled() && m_stepTime.elapsed() < kDeadlineMs)
            return;
        if (!verdict.notYet.empty() || !verdict.failed.empty())
            fail(Q(verdict.text()));
        // The next step that listens starts this same QProcess again, which it can do only once
        // the old run has ended.
        if (m_listen.state() != QProcess::NotRunning) {
            m_listen.kill();
            m_listen.waitForFinished();
        }
        // The steps build on each other, so the first failure ends the case instead of letting
        // later steps fail after it.
        if (++m_index >= static_cast<int>(m_case.steps.size()) || !m_failures.isEmpty()) {
            m_done = true;
            m_timer.stop();
            // A failure with a menu, a dialog or the help window open: closed, so that the
            // test's loop goes on.
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
            // The help window is left to the lines below, which close it whether it is modal or
            // not.
            if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != &m_help)
                modal->close();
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
    int m_repliesAtStart = 0, m_repliesAtFirstAct = 0, m_repliesWhileActing = 0;
    StepMeter m_meter;
    QImage m_before; // the window before the step's first act
    QProcess m_dump, m_listen;
    // m_dumpStarted stays true once the first reading has started; the other two are reset for
    // each step.
    bool m_dumpStarted = false, m_dumpedOnce = false, m_listenReady = false;
    QString m_rawDump;
    std::map<QString, Spoken> m_dumped;
    QString m_heard;
    QStringList m_failures;
    bool m_done = false;
};

} // namespace

// Runs each window case as a test row of its own, with fresh windows and a fresh simulated board,
// so no state passes from one case to the next.
class TestWindowCases : public QObject
{
    Q_OBJECT
private slots:
    void play_data();
    void play();
};

void TestWindowCases::play_data()
{
    // The column holds only the case's index. play() builds the table again and looks the case up
    // there, so WindowCases() must return the same cases in the same order each time.
    QTest::addColumn<int>("row");
    const std::vector<WindowCase> cases = WindowCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name.c_str()) << static_cast<int>(i);
}

void TestWindowCases::play()
{
    QFETCH(int, row);
    // A copy that lives until the end of the function, because the player keeps a reference to it.
    const WindowCase c = WindowCases()[static_cast<std::size_t>(row)];
    SimFaults faults;
    faults.failedChannels = c.failed;
    if (c.flicker >= 0) {
        // The fixed seed is there to make the flicker come out the same in each run.
        faults.flicker[c.flicker] = 3;
        faults.flickerSeed = kFlickerSeed;
    }
    Bench bench(faults);
    // The two decoys run in every case, also without the board, and stand before it in the list of
    // ports below.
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
    // The help window is published through this global for the time of the case and taken back
    // before the local window is destroyed.
    helpabout = &help;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // Declared last and so destroyed first, before the windows and the board it refers to.
    Player player(c, form, help, bench.board);
    // This wait runs the event loop in which the player's timer fires. The limit is 600 seconds
    // for the whole case, as each step has a deadline of its own.
    QTRY_VERIFY_WITH_TIMEOUT(player.done(), 10 * kDeadlineMs);
    helpabout = nullptr;
    QVERIFY2(player.failures().isEmpty(), qPrintable(player.failures().join('\n')));
}

QTEST_MAIN(TestWindowCases)
#include "test_windowcases.moc"
