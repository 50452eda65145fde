#pragma once

// What the main window does, toolkit-free: the program state and every handler's logic. A front-end
// (Qt on Linux, Win32 on Windows) makes the controls, forwards their events here and carries out
// what the view interface asks of it.
#include "boardlink.h"
#include "controltables.h"
#include "diagrammenu.h"
#include "faultrecord.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How long a detection waits for the reply at each rate, and the rates themselves.
constexpr std::chrono::milliseconds kWaitAt1000{200};
constexpr std::chrono::milliseconds kWaitAt500{100};
constexpr std::chrono::milliseconds kWaitSingle{200};
constexpr std::chrono::milliseconds kRate1000{1000};
constexpr std::chrono::milliseconds kRate500{500};

// What the logic asks of the window. Texts are UTF-8.
class MainFormView
{
public:
    virtual ~MainFormView() = default;
    // The connection label: its text, whether it shows a board (lime) or none (red), and its
    // tooltip (one line per reason, "\n" between them).
    virtual void showConnection(const std::string &text, bool found,
                                const std::string &tooltip) = 0;
    virtual void setDetectionEnabled(bool enabled) = 0;
    virtual void setMemoText(const std::string &text) = 0;
    // The diagram changed: paint it now (before a call that blocks) or when the window next may.
    virtual void paintDiagramNow() = 0;
    virtual void diagramChanged() = 0;
    virtual void setTimer(std::chrono::milliseconds interval, bool running) = 0;
    // Selects the rate button as the program's choice; selecting it runs RateClick, as a user's
    // selection does.
    virtual void selectRate(Rate rate) = 0;
    // Shows the help window and returns once it is closed; ticks go on meanwhile.
    virtual void showHelpModal() = 0;
    virtual void closeWindow() = 0;
    // The board that was shown as found is lost: news wherever the focus is, so the front-end
    // has assistive technology announce the connection label.
    virtual void announceBoardLost() {}
    // The diagram's menu: put text on the clipboard; ask where to save (the native dialog, with
    // these defaults), "" when cancelled; warn of a failure.
    virtual void copyText(const std::string & /*text*/) {}
    virtual std::string askSavePath(std::string_view /*title*/, std::string_view /*fileName*/)
    {
        return {};
    }
    virtual void showWarning(std::string_view /*title*/, const std::string & /*text*/) {}

    // Plug and play, where the front-end has it: report a hang-up of the open board's port
    // (link().comPort) while nothing is exchanged, or stop; forget devices still settling (a full
    // search has looked at every port); look again later at the ports a search passed over that
    // are worth it (DeviceWatch::lookAgainAt).
    virtual void watchBoardPort(bool /*watch*/) {}
    // While a reply is owed between ticks: call ReplyReadable when the board's port
    // (link().comPort) has bytes to read, so that a late reply is timed as it comes; or stop.
    virtual void watchForReply(bool /*watch*/) {}
    virtual void forgetPendingDevices() {}
    virtual void lookAgainAt(const std::vector<PortAttempt> & /*passedOver*/) {}
};

class MainFormLogic
{
public:
    MainFormLogic(MainFormView &view, std::unique_ptr<BoardLink> link);
    MainFormLogic(const MainFormLogic &) = delete;
    MainFormLogic &operator=(const MainFormLogic &) = delete;

    // The handlers, by the names of the window's events.
    void FormCreate();
    void findBoardClick();
    void RefreshLEDsClick();
    void Timer1Timer();
    void RateClick(Rate rate);   // RadioButton1000Click, RadioButton500Click, RadioButtonNoneClick
    void KeyClick(BoardKey key); // bthRightClick, btnLeftClick, btnOkClick, btnEscClick
    void btnhelpaboutClick();
    void ExitappClick();
    void FormClose();
    // A click on the component of that name (kMainFormComponents): its handler. A click on the
    // rate button already selected selects nothing new, and the timer runs on undisturbed.
    void ComponentClick(std::string_view name);

    // Plug and play: devices that appeared and settled while no board is connected, searched on
    // their own; the board lost while nothing was being exchanged (its port hung up, or the system
    // says its port went away).
    void SearchAppeared(const std::vector<std::string> &paths);
    void BoardLost();
    void PortRemoved(const std::string &path);
    // Between ticks, while the view watches for a reply still owed: bytes came.
    void ReplyReadable();

    bool boardFound() const { return m_boardFound; }
    BoardLink &link() { return *m_link; }
    Rate rate() const { return m_rate; }
    // The wait handed to the latest detection, 0 before the first.
    int lastWaitMs() const { return m_lastWaitMs; }
    // What the diagram shows now: the waiting form (not bright, all lit) or the latest result.
    bool diagramBright() const { return m_diagramBright; }
    const LedFlags &diagramFlags() const { return m_diagramFlags; }

    // The board's record since it was found: every valid detection, the invalid ones counted.
    const FaultRecord &record() const { return m_record; }
    // The diagram's menu: hold failures (an LED that failed since the record began stays
    // crossed), the fault log as CSV, and a fresh record.
    void HoldFailuresClick();
    bool holdFailures() const { return m_holdFailures; }
    std::string faultLog() const { return FaultLogCsv(m_record); }
    void ResetRecord();
    // The menu's items by command: what each does, and whether it is enabled and checked now.
    void DiagramMenuClick(DiagramCommand command);
    DiagramMenuState diagramMenuState(DiagramCommand command) const;
    // Writes the fault log to `path`: what it came to, with the reason.
    SaveResult SaveFaultLog(const std::string &path) const;

    // The LEDs drawn as held failures now: failed before, good in the result on screen (none
    // unless failures are held and a result is shown).
    LedFlags heldFailures() const;
    // The diagram in words: a group's tooltip (its three LEDs, and each one's record), and the
    // description for assistive technology (the failed channels and the record's counts).
    std::string diagramToolTip(int position) const;
    std::string diagramDescription() const;

    // Where the kernel tells of devices, for the board's identity (a fake tree in tests).

private:
    void showWaitingDiagram();
    void showBoardFound(int n);
    void showBoardNotFound(const std::string &why);
    void showBoardGone();
    void showExchange();
    int selectedWaitMs() const;

    MainFormView &m_view;
    std::unique_ptr<BoardLink> m_link;
    bool m_boardFound = false;
    Rate m_rate = Rate::None;
    int m_lastWaitMs = 0;
    bool m_diagramBright = false;
    LedFlags m_diagramFlags = AllLedsOn();
    std::string m_connectedPort; // "COM3 /dev/ttyACM0" while connected
    int m_foundPort = 0;
    std::string m_exchangeShown; // what the label's tooltip tells of the latest tick
    FaultRecord m_record;
    bool m_holdFailures = false;
    bool m_labelShowsBoard = false;
};

// The text a status reply shows in the memo, as UTF-8: one character per byte (bytes read as
// Latin-1), every CR LF, lone CR or lone LF a line break ("\n").
std::string MemoTextOfReply(const std::string &replyText);
