#pragma once

#include "boardprotocol.h"
#include "comport.h"
#include "replyledger.h"

#include <chrono>
#include <deque>
#include <string>
#include <vector>

// Why the search passed over a port.
enum class PortProblem {
    NoDevice,         // the port list names no device for this number
    NoSuchDevice,     // the device does not exist
    PermissionDenied, // the user may not open it
    InUse,            // another program holds it
    NotATerminal,     // not a serial device
    OwnTerminal,      // the terminal this program runs in, never probed
    OpenFailed,       // the system refused for another reason
    ProbeNotTaken,    // the device did not take the probe's byte (its line is stopped)
    NoAnswer,         // opened and probed, nothing came back in time
    AnsweredLate,     // the board's answer came, but only after the second wait
    WrongAnswer,      // something answered, but not "LED"
};

// One port the latest search tried and could not use.
struct PortAttempt {
    int number = 0;
    std::string path;
    PortProblem problem = PortProblem::NoAnswer;
    DeviceAccess access; // PermissionDenied: the device's owner, group and mode
};

// Whether a device that just appeared and was passed over for this is worth another look a
// little later: held by another program (ModemManager probing it), not yet open to us (udev not
// done), or a board that answered too late (its firmware not ready). Nothing else changes by
// waiting.
bool WorthAnotherLook(PortProblem problem);

// The attempt that best explains a search without result (a refused permission before a missing
// device), or nullptr when there were none.
const PortAttempt *MostTellingAttempt(const std::vector<PortAttempt> &attempts);

// What the latest status exchange saw, for saying why a reply did not count.
struct ExchangeRecord {
    bool requestSent = false; // false: the previous byte had not gone out, or this one did not
    // Not sent because an earlier request's reply can still be arriving: this tick only watched
    // the line for it.
    bool awaitingEarlier = false;
    std::string received; // every byte that arrived within the wait
    // Not valid while the board answers after its wait: how late its latest reply came after
    // its request (0 when none has been seen late since a reply was last taken).
    std::chrono::milliseconds lateBy{0};
};

// The board link: one channel, the search over COM1..COM32 and the exchanges with the board.
class BoardLink
{
public:
    // Ports are listed afresh on every search (GLIMTRACE_PORTS or the kernel's serial devices).
    BoardLink();
    // A fixed port list: entry 0 is COM1.
    explicit BoardLink(std::vector<std::string> ports);
    ~BoardLink();
    BoardLink(const BoardLink &) = delete;
    BoardLink &operator=(const BoardLink &) = delete;

    int OpenBoardPort(int n);
    // Ports that stay silent through the first wait are asked once more (see FindBoardPort).
    int ProbeBoard(int n);
    // The number of the first port that answered, left open; 0 when none did. Every port passed
    // over is recorded in lastSearch(), in COM order. Each port gets "?" and the probe wait; when
    // none answered, those that stayed silent get a second "?" together and the late wait, so a
    // board that answers late (firmware not ready) is found at the cost of one late wait, not
    // one a port. No port gets more than two "?" in one search.
    int FindBoardPort();
    // The same search over only the ports whose device path is among `paths` (devices that just
    // appeared), in COM order, on a fresh port list; the others are not touched.
    int ProbePaths(const std::vector<std::string> &paths);
    // `waitMs`: the longest wait for the reply. Returns as soon as the reply is complete.
    // On anything but Valid, `replyText` and `flags` are left untouched. BoardGone: the device hung
    // up and the port is closed. Which request a reply answers is the ledger's rule (ReplyLedger):
    // a tick goes unasked (lastExchange().awaitingEarlier) only while an earlier reply can still
    // be arriving. Nothing here waits beyond the request's own wait.
    Detection RunErrorDetection(int waitMs, std::string &replyText, LedFlags &flags);
    // Between ticks: reads what has arrived, so that a late reply is timed when it came rather
    // than at the next tick. NoteArrivals looks once (false: the port is closed or gone, left to
    // the next tick to say); WatchLine waits on the line until `until`, a stop or a hang-up.
    bool NoteArrivals();
    void WatchLine(std::chrono::steady_clock::time_point until);
    // A reply is owed that can still be arriving: worth watching the line for between ticks,
    // until owedUntil() at the latest.
    bool owesReply() const;
    std::chrono::steady_clock::time_point owedUntil() const;
    // 1 sent, 0 not sent (no port open, or no room within the write bound), -1 the board is gone.
    int SendKey(BoardKey key);
    int Close();

    bool isOpen() const { return comPort.isOpen(); }
    // The device path behind COM n in the latest port list, or "" when there is none.
    std::string PortPath(int n) const;
    // How many COM numbers the latest port list has (at most 32).
    int portCount() const;
    int openPortNumber() const { return m_openPort; }

    // How long the probe's answer may take (the board's own 10 ms unless set), how long the
    // second chance of silent ports lasts (50 ms, never less than the probe wait), and extra time
    // a status reply may take beyond the wait it is given (none unless set). For slow bridges,
    // and for tests on a loaded machine, where a simulated board's thread may be scheduled late:
    // they give it time where the timing is not what they test.
    void setProbeWait(std::chrono::milliseconds wait) { m_probeWait = wait; }
    void setLateProbeWait(std::chrono::milliseconds wait) { m_lateProbeWait = wait; }
    void setReplySlack(std::chrono::milliseconds slack) { m_replySlack = slack; }
    // True when the link was given its port list rather than listing the ports itself.
    bool fixedPorts() const { return m_fixedPorts; }
    const std::vector<PortAttempt> &lastSearch() const { return m_attempts; }
    const ExchangeRecord &lastExchange() const { return m_exchange; }

    ComPort comPort;
    int baudRate = kBaudRate;

private:
    struct Silent;
    // Bytes that may still be on their way after a reply or probe answer that did not complete
    // in time: until when, and how many at most (0: none expected, only a quiet line wanted).
    struct Unsettled {
        bool pending = false;
        std::chrono::steady_clock::time_point until;
        int bytes = 0;
    };

    int searchPorts(const std::vector<int> &numbers);
    // First probe of one port: 1 answered (open in comPort), 0 passed over (recorded), -1 silent
    // or answering slowly: kept open in `silent` for the second chance.
    int firstProbe(int n, std::vector<Silent> &silent);
    int secondChance(std::vector<Silent> &silent);
    // Reads and drops what arrives until the line has been quiet for a while and what was still
    // expected of a late probe answer is in or overdue; bounded. Nothing to do otherwise.
    void letLineGoQuiet();
    // Before a close: the replies still owed are let come (and dropped), so that the next program
    // to open the port does not take them; bounded, and cut short when the program is told to stop.
    void letOwedRepliesCome();
    // Reads what is queued now into the ledger, timed now; false when the line failed.
    bool readQueued();
    void refreshPorts();
    // Writes one byte. A board that stopped taking bytes costs one full write bound; after that,
    // writes only try, without waiting, until one goes through again.
    bool writeByte(char byte, std::chrono::milliseconds bound);
    bool closeIfGone();

    bool m_fixedPorts = false;
    std::vector<std::string> m_ports;
    int m_openPort = 0;
    bool m_stalled = false;
    std::chrono::milliseconds m_probeWait = kProbeWait;
    std::chrono::milliseconds m_lateProbeWait = kLateProbeWait;
    Unsettled m_unsettled;
    // Which request the bytes answer (see ReplyLedger).
    ReplyLedger m_ledger;
    std::chrono::milliseconds m_replySlack{0};
    std::vector<PortAttempt> m_attempts;
    ExchangeRecord m_exchange;
};
