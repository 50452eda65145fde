#include "boardpoller.h"

#include "detectionrun.h"
#include "portlist.h"
#include "rack.h"
#include "stopsignals.h"
#include "textreport.h"
#include "watchwait.h"

#include <algorithm>
#include <chrono>

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class Between { Next, Quit, Gone };

// Where the system cannot wait on the port and the monitor's end at once, how often the line is
// looked at while a reply is owed: as often as the window's timer looks on Windows.
constexpr milliseconds kOwedLook{10};

// Waits for the board's next detection. On Linux a board pulled out meanwhile is noticed at once
// (its port hangs up), not at its next detection, however long the interval. While a reply is
// owed, the line is watched for it, so that its lateness is measured when it comes.
Between WaitForNext(Rack &rack, BoardLink &link, Clock::time_point next)
{
    if (const auto end =
            WaitForHangUp(link, rack.quitHandle(), next, [&rack] { return rack.quitting(); }))
        return *end == PortWaitEnd::Quit     ? Between::Quit
               : *end == PortWaitEnd::HungUp ? Between::Gone
                                             : Between::Next;
    // A port that went is left for the next detection to tell.
    while (link.owesReply() && link.owedUntil() > Clock::now()) {
        const auto look = std::min({next, link.owedUntil(), Clock::now() + kOwedLook});
        if (!rack.waitUntil(look))
            return Between::Quit;
        if (!link.NoteArrivals() || look >= next)
            break;
    }
    return rack.waitUntil(next) ? Between::Next : Between::Quit;
}

} // namespace

void Poll(Rack &rack, Poller &p, std::vector<std::string> ports, int com, const Options &o,
          const std::function<void()> &ended)
{
    // The port list as it was when the device was seen, so that its COM number is the one shown.
    int probe = com;
    if (com <= 0 || com > static_cast<int>(ports.size()) || ports[com - 1] != p.path) {
        ports = {p.path};
        probe = 1;
        com = 0;
    }
    BoardLink link(ports);
    link.setProbeWait(milliseconds(o.probeWaitMs));
    if (link.ProbeBoard(probe) <= 0) {
        if (!link.lastSearch().empty())
            p.attempt = link.lastSearch().back();
        p.attempt.path = p.path;
        p.done = true;
        ended();
        return;
    }
    p.wasBoard = true;
    const std::string id = rack.found(DescribePort(p.path), com, p.path);
    auto next = Clock::now();
    const auto interval = milliseconds(o.intervalMs);
    const std::string which = " (board " + PrintableBytes(id) + ")";
    while (!rack.quitting()) {
        const Run r = RunDetection(link, com, id, o.waitMs, which);
        if (r.detection == Detection::BoardGone) {
            rack.lost(id);
            break;
        }
        // A wait cut short by the monitor's end says nothing about the board.
        if (r.detection == Detection::NotValid && (StopSignal() != 0 || rack.quitting()))
            break;
        rack.detection(id, r, !link.lastExchange().awaitingEarlier);
        // Start to start; a detection that overran does not make the next ones bunch up.
        next = std::max(next + interval, Clock::now());
        const Between between = WaitForNext(rack, link, next);
        if (between == Between::Quit)
            break;
        if (between == Between::Gone) {
            rack.lost(id);
            break;
        }
    }
    link.Close();
    p.done = true;
    ended();
}
