/*
 * Runs the main window's behaviour without any toolkit: clicks, timer ticks and device events come
 * in, the BoardLink does the talking, and the MainFormView is told what to show. Finding or losing
 * a board goes through showBoardFound and showBoardNotFound, which keep the label, the detection
 * button and the port watch in step with m_boardFound. A detection resets the diagram to its
 * waiting form, asks the board, and stores valid flags both for the diagram and in the record.
 * Tooltips, descriptions and held failures are derived from those two.
 */
#include "mainformlogic.h"

#include "boardlinktext.h"
#include "drawboard.h"
#include "portlist.h"

#include <cctype>

namespace
{

const std::string kFoundText = "Board found on COM";
const std::string kNotFoundText = "Board not found";

} // namespace

MainFormLogic::MainFormLogic(MainFormView &view, std::unique_ptr<BoardLink> link)
    : m_view(view), m_link(std::move(link))
{
}

// The found flag is cleared before the search so that findBoardClick closes no port. The search
// runs during creation, so the window starts with its outcome on the label.
void MainFormLogic::FormCreate()
{
    m_view.setDetectionEnabled(false);
    m_boardFound = false;
    findBoardClick();
    m_view.selectRate(Rate::None);
}

void MainFormLogic::findBoardClick()
{
    // The order matters: the waiting diagram is painted before the blocking search, and both
    // watches end before the port they concern is closed.
    showWaitingDiagram();
    m_view.watchBoardPort(false);
    m_view.watchForReply(false);
    if (m_boardFound) {
        m_link->Close();
        m_record.BoardLost(RecordClock::now());
    }
    m_view.forgetPendingDevices();
    // A result of 1 or more is the COM number found; anything lower means no board.
    const int n = m_link->FindBoardPort();
    if (n >= 1)
        showBoardFound(n);
    else
        showBoardNotFound(DescribeSearch(m_link->lastSearch()));
}

void MainFormLogic::RefreshLEDsClick()
{
    // The waiting form stays on screen unless the reply is valid, so an old result is not taken
    // for the new one.
    showWaitingDiagram();
    m_lastWaitMs = selectedWaitMs();
    std::string replyText;
    LedFlags flags{};
    switch (m_link->RunErrorDetection(m_lastWaitMs, replyText, flags)) {
    case Detection::Valid:
        m_record.RecordValid(flags, RecordClock::now());
        m_view.setMemoText(MemoTextOfReply(replyText));
        m_diagramBright = true;
        m_diagramFlags = flags;
        m_view.diagramChanged();
        break;
    // Clears m_boardFound, so showExchange below returns at once and the reply watch is switched
    // off.
    case Detection::BoardGone:
        showBoardGone();
        break;
    // Counted apart in the record; the flags are not used and the diagram keeps its waiting form.
    case Detection::NotValid:
        m_record.RecordInvalid();
        break;
    }
    showExchange();
    // A reply still owed is timed as it comes, not at the next tick.
    m_view.watchForReply(m_boardFound && m_link->owesReply());
}

void MainFormLogic::ReplyReadable()
{
    // NoteArrivals runs first, so owesReply is asked after the new bytes are taken in. The watch
    // ends when either says there is nothing more to wait for.
    if (!m_link->NoteArrivals() || !m_link->owesReply())
        m_view.watchForReply(false);
}

void MainFormLogic::showExchange()
{
    // Said on the green label's tooltip (which screen readers read as its description) while it
    // lasts: the board is there, but this tick could not ask it, or its replies come after the
    // wait and are not taken. In the command-line tool's words.
    if (!m_boardFound)
        return;
    const ExchangeRecord &e = m_link->lastExchange();
    std::string said;
    if (e.awaitingEarlier || (e.lateBy.count() > 0 && e.received.empty()))
        said = ExchangeText(e);
    // Ticks repeat, so the label is touched only when the message changes. When a message ends,
    // said is empty and the tooltip goes back to the bare port path.
    if (said == m_exchangeShown)
        return;
    m_exchangeShown = said;
    std::string tooltip = m_link->PortPath(m_foundPort);
    if (!said.empty()) {
        // toupper is undefined for negative values, hence the cast to unsigned char first.
        said[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(said[0])));
        tooltip += "\n" + said + ".";
    }
    m_view.showConnection(kFoundText + std::to_string(m_foundPort), true, tooltip);
}

void MainFormLogic::ResetRecord()
{
    // The repaint is needed because held failures are worked out from the record, so a reset
    // removes them from the diagram.
    m_record.Reset(RecordClock::now());
    m_view.diagramChanged();
}

void MainFormLogic::DiagramMenuClick(DiagramCommand command)
{
    switch (command) {
    case DiagramCommand::HoldFailures:
        HoldFailuresClick();
        break;
    case DiagramCommand::CopyFaultLog:
        m_view.copyText(faultLog());
        break;
    case DiagramCommand::SaveFaultLog: {
        const std::string path = m_view.askSavePath(kSaveFaultLogTitle, kFaultLogFileName);
        // An empty path means no file was chosen, so nothing is saved and no warning appears.
        if (path.empty())
            break;
        const SaveResult result = SaveFaultLog(path);
        if (!result.saved())
            m_view.showWarning(kSaveFaultLogTitle, SaveFailureText(path, result));
        break;
    }
    case DiagramCommand::ResetRecord:
        ResetRecord();
        break;
    }
}

DiagramMenuState MainFormLogic::diagramMenuState(DiagramCommand command) const
{
    return {true, command == DiagramCommand::HoldFailures && m_holdFailures};
}

SaveResult MainFormLogic::SaveFaultLog(const std::string &path) const
{
    return SaveTextFile(path, faultLog());
}

// Routes a click by component name, so a front-end needs one handler for its controls. A name
// found in none of the tables does nothing.
void MainFormLogic::ComponentClick(std::string_view name)
{
    if (name == "findBoard")
        findBoardClick();
    else if (name == "RefreshLEDs")
        RefreshLEDsClick();
    else if (name == "Exitapp")
        ExitappClick();
    else if (name == "btnhelpabout")
        btnhelpaboutClick();
    for (const KeyButton &button : kKeyButtons)
        if (name == button.name)
            KeyClick(button.key);
    // Clicking the rate already in force is ignored, so it does not set the timer again.
    for (const RateChoice &button : kRateButtons)
        if (name == button.name && button.rate != m_rate)
            RateClick(button.rate);
}

void MainFormLogic::HoldFailuresClick()
{
    m_holdFailures = !m_holdFailures;
    m_view.diagramChanged();
}

LedFlags MainFormLogic::heldFailures() const
{
    LedFlags held{};
    // Without a shown result there is nothing to hold against, so the waiting diagram has no held
    // LEDs.
    if (!m_holdFailures || !m_diagramBright)
        return held;
    // Both must be true: the channel failed at some time since the record began, and its flag in
    // the shown result is set.
    for (int ch = 0; ch < kLedChannels; ++ch)
        held[ch] = m_record.everFailed(ch) && m_diagramFlags[ch] ? 1 : 0;
    return held;
}

std::string MainFormLogic::diagramToolTip(int position) const
{
    std::string text = LedGroupStatusText(position, m_diagramBright, m_diagramFlags);
    // Without a valid detection the record lines would have no total to refer to, so the status
    // stands alone.
    if (m_record.validDetections() == 0)
        return text;
    const LedFlags held = heldFailures();
    for (int colour = 0; colour < 3; ++colour) {
        const int ch = LedFlagIndex(position, colour);
        text += std::string("\n") + ChannelColourName(ch) + ": " + ChannelRecordText(m_record, ch);
        if (held[ch])
            text += " (held)";
    }
    return text;
}

std::string MainFormLogic::diagramDescription() const
{
    std::string text = FailedChannelsText(m_diagramBright, m_diagramFlags);
    const int total = m_record.validDetections();
    if (total == 0)
        return text;
    text += " Record: " + std::to_string(total) + (total == 1 ? " detection" : " detections");
    if (m_record.channelsEverFailed() == 0)
        return text + ", no channel failed.";
    // The first failed channel opens the list and later ones follow a comma. With 12 detections
    // and two channels failing 1 and 4 times, the text ends "Record: 12 detections; failed:
    // position ... 1 time, position ... 4 times."
    std::string failed;
    for (int ch = 0; ch < kLedChannels; ++ch) {
        const int n = m_record.channel(ch).failures;
        if (n == 0)
            continue;
        failed += failed.empty() ? "; failed: " : ", ";
        failed += "position " + std::to_string(ChannelPosition(ch)) + " " + ChannelColourName(ch) +
                  " " + std::to_string(n) + (n == 1 ? " time" : " times");
    }
    return text + failed + ".";
}

void MainFormLogic::Timer1Timer()
{
    // Ticks run the detection whether or not the button is enabled.
    RefreshLEDsClick();
}

void MainFormLogic::RateClick(Rate rate)
{
    // Stored first because selectedWaitMs reads it: the next detection waits for the time that
    // belongs to this rate.
    m_rate = rate;
    switch (rate) {
    case Rate::Every1000:
        m_view.setTimer(kRate1000, true);
        break;
    case Rate::Every500:
        m_view.setTimer(kRate500, true);
        break;
    case Rate::None:
        // The timer is switched off here; the interval is passed just to fill the argument.
        m_view.setTimer(kRate1000, false);
        break;
    }
}

int MainFormLogic::selectedWaitMs() const
{
    switch (m_rate) {
    case Rate::Every500:
        return static_cast<int>(kWaitAt500.count());
    case Rate::Every1000:
        return static_cast<int>(kWaitAt1000.count());
    case Rate::None:
        break;
    }
    return static_cast<int>(kWaitSingle.count());
}

void MainFormLogic::KeyClick(BoardKey key)
{
    // Without a board the byte is lost; a board that hung up is shown as gone.
    if (m_link->SendKey(key) < 0)
        showBoardGone();
}

void MainFormLogic::btnhelpaboutClick()
{
    m_view.showHelpModal();
}

void MainFormLogic::ExitappClick()
{
    m_view.closeWindow();
}

void MainFormLogic::FormClose()
{
    // The watch ends before the port is closed.
    m_view.watchForReply(false);
    if (m_boardFound)
        m_link->Close();
}

void MainFormLogic::SearchAppeared(const std::vector<std::string> &paths)
{
    // A board in use is not disturbed by other devices that turn up. Otherwise the new paths alone
    // are probed, not the whole system.
    if (m_boardFound || paths.empty())
        return;
    showWaitingDiagram();
    const int n = m_link->ProbePaths(paths);
    if (n >= 1) {
        showBoardFound(n);
        return;
    }
    // Held by another program (ModemManager probing it) or not yet open to us, or a board not
    // ready yet: it is looked at again rather than given up on.
    m_view.lookAgainAt(m_link->lastSearch());
}

void MainFormLogic::BoardLost()
{
    // A second report of the same loss ends here, so the record and the label are updated once.
    if (!m_boardFound)
        return;
    m_link->Close();
    showBoardGone();
}

void MainFormLogic::PortRemoved(const std::string &path)
{
    // The removed device matters only if it is the port now open; a number below 1 means there is
    // none.
    const int n = m_link->openPortNumber();
    if (m_boardFound && n >= 1 && m_link->PortPath(n) == path)
        BoardLost();
}

void MainFormLogic::showWaitingDiagram()
{
    m_diagramBright = false;
    m_diagramFlags = AllLedsOn();
    // The search and the exchange block the window: paint now so the waiting diagram is on
    // screen while they run.
    m_view.paintDiagramNow();
}

void MainFormLogic::showBoardFound(int n)
{
    m_boardFound = true;
    m_foundPort = n;
    // Forgets the last board's message, so the first one about this board is compared with an
    // empty text.
    m_exchangeShown.clear();
    const std::string path = m_link->PortPath(n);
    // Kept as text so that showBoardGone can still name the port once the board has left.
    m_connectedPort = "COM" + std::to_string(n) + " " + path;
    // The record follows the board, not the port's name: a board back under another name keeps
    // it, another board on the same port starts its own.
    m_record.BoardFound(IdentityOf(path), RecordClock::now());
    m_view.showConnection(kFoundText + std::to_string(n), true, path);
    m_labelShowsBoard = true;
    m_view.setDetectionEnabled(true);
    m_view.watchBoardPort(true);
}

void MainFormLogic::showBoardNotFound(const std::string &why)
{
    m_boardFound = false;
    m_view.watchBoardPort(false);
    m_view.watchForReply(false);
    m_view.showConnection(kNotFoundText, false, why);
    // m_labelShowsBoard follows the label, not the link, so the loss is announced once when the
    // label turns from found to not found; further failed searches stay quiet.
    if (m_labelShowsBoard)
        m_view.announceBoardLost();
    m_labelShowsBoard = false;
    m_view.setDetectionEnabled(false);
}

void MainFormLogic::showBoardGone()
{
    m_record.BoardLost(RecordClock::now());
    showBoardNotFound(m_connectedPort +
                      ": the board went away (unplugged?). It is found again when it is plugged "
                      "back in.");
}

// Turns the reply's bytes, read as Latin-1, into UTF-8 and its line ends into "\n". A CR and a CR
// LF pair each give one line end, and a lone LF passes through unchanged.
std::string MemoTextOfReply(const std::string &replyText)
{
    std::string text;
    text.reserve(replyText.size());
    for (std::size_t i = 0; i < replyText.size(); ++i) {
        const auto c = static_cast<unsigned char>(replyText[i]);
        if (c == '\r') {
            text += '\n';
            if (i + 1 < replyText.size() && replyText[i + 1] == '\n')
                ++i;
        } else if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // Latin-1 values from 0x80 up take two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9, its top
            // two bits in the first and its low six in the second.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}
