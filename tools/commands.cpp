#include "commands.h"

#include "cli.h"
#include "jsonreport.h"
#include "monitor.h"
#include "portlist.h"
#include "reasoncodes.h"
#include "recordreport.h"
#include "stopsignals.h"
#include "textreport.h"
#include "watchwait.h"
#include "widetext.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Why a command could not go on: its exit status, the failure line's words and their code.
struct Failure {
    int status = kExitAllGood;
    std::string message;
    std::string code;
};

Failure Failed(int status, const std::string &message, Reason reason)
{
    return {status, message, CodeOf(reason)};
}

// What a search that found nothing says: the port that best explains it and why.
Failure NoBoardFound(int count, const std::vector<PortAttempt> &attempts, const std::string &when)
{
    const PortAttempt *telling = count == 0 ? nullptr : MostTellingAttempt(attempts);
    const Reason reason = count == 0 ? Reason(Outcome::NoPorts)
                          : telling  ? Reason(telling->problem)
                                     : Reason(PortProblem::NoDevice);
    return Failed(kExitNoBoard, NoBoardFoundWords(count, when, telling), reason);
}

// The port --port names: `probe` is its number in `link`'s list, `shown` the COM number to show
// (0 for a device path the port list does not have). Leaves the board open in `link`.
Failure ConnectChosen(BoardLink &link, int probe, int shown)
{
    const std::string path = link.PortPath(probe);
    if (path.empty()) {
        const int count = link.portCount();
        return Failed(kExitNoBoard, NoSuchPortWords(probe, count),
                      count == 0 ? Reason(Outcome::NoPorts) : Reason(PortProblem::NoDevice));
    }
    if (link.ProbeBoard(probe))
        return {};
    const PortAttempt &attempt = link.lastSearch().back();
    const PortProblem problem = attempt.problem;
    const bool opened = problem == PortProblem::NoAnswer || problem == PortProblem::WrongAnswer ||
                        problem == PortProblem::ProbeNotTaken ||
                        problem == PortProblem::AnsweredLate;
    return Failed(kExitNoBoard, ChosenPortWords(opened, shown, path, attempt), problem);
}

Failure Search(BoardLink &link)
{
    if (link.FindBoardPort() > 0)
        return {};
    return NoBoardFound(link.portCount(), link.lastSearch(), "");
}

int SayFailure(std::ostream &err, const Failure &f)
{
    return Fail(err, f.status, f.message);
}

} // namespace

Run RunDetection(BoardLink &link, int com, const std::string &board, int waitMs,
                 const std::string &which)
{
    Run r;
    r.com = com;
    r.path = link.PortPath(link.openPortNumber());
    r.board = board;
    r.time = std::chrono::system_clock::now();
    r.detection = link.RunErrorDetection(waitMs, r.text, r.flags);
    r.received = link.lastExchange().received;
    switch (r.detection) {
    case Detection::Valid:
        r.status = std::all_of(r.flags.begin(), r.flags.end(), [](auto f) { return f != 0; })
                       ? kExitAllGood
                       : kExitSomeFailed;
        break;
    case Detection::BoardGone:
        r.status = kExitBoardGone;
        r.error = "the board on " + PortInWords(r.com, r.path) + " went away" + which;
        r.code = CodeOf(Outcome::BoardGone);
        break;
    case Detection::NotValid:
        r.status = kExitNoValidReply;
        r.error = "no valid reply from " + PortInWords(r.com, r.path) + " within " +
                  std::to_string(waitMs) + " ms" + which + ": " +
                  InvalidReplyInWords(link.lastExchange());
        r.code = CodeOf(InvalidReplyOutcome(link.lastExchange()));
        break;
    }
    return r;
}

namespace
{

int Ports(const Options &o, std::ostream &out, std::ostream &err)
{
    const std::vector<PortInfo> ports = ListComPorts();
    // A port's own COM number where the system gives one (Windows), else its place in the list.
    auto numberOf = [&](std::size_t i) {
        return ports[i].number > 0 ? ports[i].number : static_cast<int>(i) + 1;
    };
    std::size_t beyond = 0;
    std::vector<std::string> list;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const int n = numberOf(i);
        if (n > kMaxPorts) {
            ++beyond;
            continue;
        }
        const PortInfo &p = ports[i];
        if (!o.json) {
            out << FormatPortLine(n, p) << "\n";
            continue;
        }
        list.push_back(PortJson(n, p));
    }
    if (o.json)
        out << PortsJson(list, ports.empty(), NoPortsMessage(), CodeOf(Outcome::NoPorts)) << "\n";
    if (ports.empty())
        return Fail(err, kExitNoBoard, NoPortsMessage());
    // A remark, not an error: --quiet keeps it back.
    if (beyond > 0 && !o.quiet)
        err << kProgram << ": " << beyond
            << (beyond == 1 ? " further port comes after COM32 and is never searched\n"
                            : " further ports come after COM32 and are never searched\n");
    return kExitAllGood;
}

// Ports passed over, each once, as they were last seen: a later look replaces an earlier one.
void Remember(std::vector<PortAttempt> &passedOver, const std::vector<PortAttempt> &attempts)
{
    for (const PortAttempt &a : attempts) {
        auto same = std::find_if(passedOver.begin(), passedOver.end(),
                                 [&](const PortAttempt &p) { return p.number == a.number; });
        if (same != passedOver.end())
            *same = a;
        else
            passedOver.push_back(a);
    }
    std::sort(passedOver.begin(), passedOver.end(),
              [](const PortAttempt &x, const PortAttempt &y) { return x.number < y.number; });
}

} // namespace

namespace
{

// The search, and with --timeout more of it until the board answers or the time runs out: on
// each device that appears meanwhile and, a settle time apart, on each port it could not use
// (held by another program, not yet open to us, a board not ready); or, where the system does
// not tell of new devices, on every port once a second. Returns the failure (status 0: found),
// and in `stopSignal` the signal that ended the wait early.
Failure SearchUntil(BoardLink &link, const Options &o, std::vector<PortAttempt> &passedOver,
                    int &stopSignal)
{
    const auto deadline = Clock::now() + milliseconds(o.timeoutMs);
    // Watching starts before the first search, so that a board plugged in meanwhile is not missed.
    std::optional<WatchWaiter> waiter;
    if (o.timeoutMs > 0)
        waiter.emplace(link, kLookAgainUntilDeadline);
    Failure f = Search(link);
    passedOver = link.lastSearch();
    if (f.status == kExitAllGood || o.timeoutMs == 0)
        return f;
    if (waiter->problem().empty() && waiter->nothingCanAppear()) {
        // Waiting could not change anything: said at once, as watch does. The code, as without
        // a timeout, says why the search found nothing.
        return {kExitNothingToWatch, NothingToWatch(), f.code};
    }
    // Where appearing cannot be seen at all, every port is searched again once a second.
    const bool searchEverySecond = !waiter->problem().empty() || waiter->watchesNothing();
    if (!searchEverySecond)
        waiter->lookAgainAt(link.lastSearch());
    while (f.status != kExitAllGood) {
        if (Clock::now() >= deadline) {
            const Failure last = NoBoardFound(link.portCount(), passedOver,
                                              " within " + SecondsInWords(o.timeoutMs));
            // The status says the time ran out; the code, as without a timeout, says why.
            return {kExitTimedOut, last.message, last.code};
        }
        if (searchEverySecond) {
            if (!WaitUnlessStopped(std::min(deadline, Clock::now() + std::chrono::seconds(1)))) {
                stopSignal = StopSignal();
                return f;
            }
            if (Clock::now() < deadline) {
                f = Search(link);
                passedOver = link.lastSearch();
            }
            continue;
        }
        std::vector<std::string> appeared;
        switch (waiter->wait(link, appeared, deadline)) {
        case WatchEvent::Stop:
            stopSignal = waiter->stopSignal();
            return f;
        case WatchEvent::HungUp:
        case WatchEvent::TimedOut:
            break;
        case WatchEvent::Appeared:
            if (link.ProbePaths(appeared) > 0)
                f = {};
            Remember(passedOver, link.lastSearch());
            waiter->lookAgainAt(link.lastSearch());
            break;
        }
    }
    std::erase_if(passedOver,
                  [&](const PortAttempt &a) { return a.number == link.openPortNumber(); });
    return f;
}

int Find(const Options &o, std::ostream &out, std::ostream &err)
{
    BoardLink link;
    link.setProbeWait(milliseconds(o.probeWaitMs));
    std::vector<PortAttempt> passedOver;
    int stopSignal = 0;
    const Failure f = SearchUntil(link, o, passedOver, stopSignal);
    // A search cut short by a signal has no result to tell.
    if (stopSignal == 0)
        stopSignal = StopSignal();
    if (stopSignal != 0)
        return ExitStatusForSignal(stopSignal);
    if (f.status != kExitAllGood)
        SayFailure(err, f);
    const int n = f.status == kExitAllGood ? link.openPortNumber() : 0;
    if (!o.json) {
        if (n > 0)
            out << PortLabel(n, link.PortPath(n)) << "\n";
        return f.status;
    }
    out << FindJson(n, link.PortPath(n), IdentityOf(link.PortPath(n)), f.status, f.message, f.code,
                    passedOver)
        << "\n";
    return f.status;
}

// One detection's result: its JSON line, or the heading and the table; a failure as its line on
// standard error. Returns the run's exit status.
int Report(const Run &r, int run, const std::string &heading, const Options &o, std::ostream &out,
           std::ostream &err)
{
    if (o.json) {
        out << RunJson(r, run) << "\n";
    } else {
        out << heading;
        if (r.detection == Detection::Valid)
            out << FormatDetection(r.text, r.flags);
    }
    out.flush();
    if (!r.error.empty())
        Fail(err, r.status, r.error);
    return r.status;
}

// Where the run's record goes besides the report: the log opened and the picture's place
// checked before the board is opened, so that a file that cannot be used costs no detection.
int StartRecord(RunRecord &record, const Options &o, std::ostream &err)
{
    std::string error;
    if (!o.logPath.empty() && !record.openLog(o.logPath, error))
        return Fail(err, kExitOutputError, error);
    if (!o.svgPath.empty()) {
        if (const std::string problem = PicturePlaceProblem(o.svgPath); !problem.empty())
            return Fail(err, kExitOutputError, problem);
        // The picture written at the end would put an end to the log.
        std::error_code ec;
        if (!o.logPath.empty() &&
            std::filesystem::equivalent(PathFromUtf8(o.logPath), PathFromUtf8(o.svgPath), ec))
            return Fail(err, kExitOutputError,
                        "the picture " + PrintableBytes(o.svgPath) + " is the fault log " +
                            PrintableBytes(o.logPath) + "; give another file");
    }
    return kExitAllGood;
}

// A run ends at the first row of the log that could not be written.
bool LogKept(const RunRecord &record, std::ostream &err, int &status)
{
    if (record.logGood())
        return true;
    status = std::max(status, Fail(err, kExitOutputError, record.logError()));
    return false;
}

// The summary and the picture at the end of several detections; `status` is the run's so far.
// The picture is written however the run ended, an output closed by its reader too.
int FinishRecord(const RunRecord &record, bool summary, const Options &o, std::ostream &out,
                 std::ostream &err, int status)
{
    if (summary && out) {
        out << (o.json ? SummaryJson(record.record()) + "\n" : "\n" + SummaryText(record.record()));
        out.flush();
    }
    if (!o.svgPath.empty()) {
        // Looked at again: a link to the log made while the run went on would have the picture
        // put an end to the log.
        std::error_code ec;
        if (!o.logPath.empty() && std::filesystem::equivalent(o.logPath, o.svgPath, ec))
            status = std::max(status, Fail(err, kExitOutputError,
                                           "the picture " + PrintableBytes(o.svgPath) +
                                               " is now the fault log " +
                                               PrintableBytes(o.logPath) + "; it was not written"));
        else if (const std::string problem = WritePicture(o.svgPath, RecordSvg(record));
                 !problem.empty())
            status = std::max(status, Fail(err, kExitOutputError, problem));
    }
    return status;
}

int Detect(BoardLink &link, int com, RunRecord &record, const Options &o, std::ostream &out,
           std::ostream &err)
{
    if (!o.json)
        out << PortLabel(com, link.PortPath(link.openPortNumber())) << "\n";
    const std::string board = IdentityOf(link.PortPath(link.openPortNumber()));
    record.boardFound(board, std::chrono::system_clock::now());
    // Results that cannot be written are not worth asking the board for; the picture still
    // tells where the board was.
    if (!out.flush())
        return FinishRecord(record, false, o, out, err, kExitOutputError);
    const auto interval = milliseconds(o.intervalMs);
    auto next = Clock::now();
    int worst = kExitAllGood;
    for (int run = 1; run <= o.repeat && StopSignal() == 0; ++run) {
        if (run > 1) {
            // Start to start; a detection that overran does not make the next ones bunch up.
            next = std::max(next + interval, Clock::now());
            // A late reply is timed as it comes, not when the next run reads it.
            link.WatchLine(next);
            if (!WaitUnlessStopped(next))
                break;
            if (!o.json)
                out << "\n";
        }
        const std::string which =
            o.repeat > 1 ? " (run " + std::to_string(run) + " of " + std::to_string(o.repeat) + ")"
                         : std::string();
        const Run r = RunDetection(link, com, board, o.waitMs, which);
        // A wait cut short by a signal says nothing about the board.
        if (r.detection == Detection::NotValid && StopSignal() != 0)
            break;
        const std::string heading = o.repeat > 1 ? "run " + std::to_string(run) + " of " +
                                                       std::to_string(o.repeat) + " at " +
                                                       IsoTime(r.time) + "\n"
                                                 : std::string();
        worst = std::max(worst, Report(r, run, heading, o, out, err));
        record.add(r);
        if (r.detection == Detection::BoardGone) {
            worst = kExitBoardGone;
            break;
        }
        if (!record.logGood())
            break;
        if (!out) {
            worst = kExitOutputError;
            break;
        }
    }
    LogKept(record, err, worst);
    return FinishRecord(record, o.repeat > 1, o, out, err, worst);
}

// Boards one after another: each found when it is plugged in, detected once, and let go when it
// is pulled out. Only devices that just appeared are probed.
int Watch(const Options &o, std::ostream &out, std::ostream &err)
{
    RunRecord record;
    if (int status = StartRecord(record, o, err); status != kExitAllGood)
        return status;
    BoardLink link;
    link.setProbeWait(milliseconds(o.probeWaitMs));
    std::optional<Clock::time_point> deadline;
    if (o.timeoutMs > 0)
        deadline = Clock::now() + milliseconds(o.timeoutMs);
    // Watching starts before the first search, so that a board plugged in meanwhile is not missed.
    // A port it could not use is looked at again until the --timeout, if there is one.
    WatchWaiter waiter(link, deadline ? kLookAgainUntilDeadline : kMaxLookAgain);
    // Said at once: a watch that cannot see a device appear would otherwise wait in silence.
    if (int status = SayWhatCannotBeWatched(err, waiter.problem(), waiter.unwatched(),
                                            waiter.watchesNothing());
        status != kExitAllGood)
        return status;
    int boards = 0;
    int worst = kExitAllGood;
    auto detectBoard = [&] {
        ++boards;
        // The record follows the board, not its port: a board back under another name keeps
        // it, another board on the same port starts its own.
        const std::string path = link.PortPath(link.openPortNumber());
        const std::string board = IdentityOf(path);
        record.boardFound(board, std::chrono::system_clock::now());
        const Run r = RunDetection(link, link.openPortNumber(), board, o.waitMs,
                                   " (board " + std::to_string(boards) + ")");
        record.add(r);
        const std::string heading =
            std::string(boards > 1 ? "\n" : "") + "board " + std::to_string(boards) + " on " +
            PortLabel(r.com, r.path) + " at " + IsoTime(r.time) +
            (board != path ? " (" + PrintableBytes(board) + ")" : std::string()) + "\n";
        worst = std::max(worst, Report(r, boards, heading, o, out, err));
    };
    if (link.FindBoardPort() > 0)
        detectBoard();
    else
        waiter.lookAgainAt(link.lastSearch());
    while ((o.count == 0 || boards < o.count) && out.good() && record.logGood()) {
        std::vector<std::string> appeared;
        switch (waiter.wait(link, appeared, deadline)) {
        case WatchEvent::Stop:
            return FinishRecord(record, true, o, out, err, kExitAllGood);
        case WatchEvent::TimedOut:
            return FinishRecord(
                record, true, o, out, err,
                Fail(err, kExitTimedOut,
                     "the --timeout of " + SecondsInWords(o.timeoutMs) + " ran out after " +
                         std::to_string(boards) +
                         (o.count > 0 ? " of " + std::to_string(o.count) : std::string()) +
                         (boards == 1 && o.count == 0 ? " board" : " boards")));
        case WatchEvent::HungUp:
            link.Close();
            record.boardLost(std::chrono::system_clock::now());
            break;
        case WatchEvent::Appeared:
            // Devices that appear while a board is connected are not this run's business.
            if (link.isOpen())
                break;
            if (link.ProbePaths(appeared) > 0) {
                detectBoard();
                break;
            }
            waiter.lookAgainAt(link.lastSearch());
            break;
        }
    }
    LogKept(record, err, worst);
    return FinishRecord(record, true, o, out, err, worst);
}

int Key(BoardLink &link, int com, BoardKey key, const std::string &name, std::ostream &out,
        std::ostream &err)
{
    const std::string path = link.PortPath(link.openPortNumber());
    const std::string where = PortInWords(com, path);
    // The line goes out before the key: a key whose line cannot be written is not sent, so that
    // a script that tries again on a failure does not press it twice (toggling a channel back).
    out << "key " << name << " sent to " << PortLabel(com, path) << "\n";
    if (!out.flush())
        return Fail(err, kExitOutputError, "the key was not sent: its line could not be written");
    switch (link.SendKey(key)) {
    case 1:
        return kExitAllGood;
    case -1:
        return Fail(err, kExitBoardGone, "the board on " + where + " went away");
    default:
        // A write cut short by a signal says nothing about the board.
        if (StopSignal() != 0)
            return kExitNoValidReply;
        return Fail(err, kExitNoValidReply,
                    "the board on " + where + " did not take the key within " +
                        std::to_string(kWriteTimeout.count()) + " ms");
    }
}

int RunItsCommand(const Options &o, std::ostream &out, std::ostream &err)
{
    if (o.command == "ports")
        return Ports(o, out, err);
    if (o.command == "find")
        return Find(o, out, err);
    if (o.command == "watch")
        return Watch(o, out, err);
    if (o.command == "monitor")
        return Monitor(o, out, err);

    std::optional<BoardKey> key;
    if (o.command == "key") {
        key = KeyNamed(o.operands.front());
        if (!key)
            return Fail(err, kExitUsage,
                        "unknown key '" + PrintableBytes(o.operands.front()) +
                            "': use left, right, ok or esc (try 'glimtrace-cli --help')");
    }

    RunRecord record;
    if (int status = StartRecord(record, o, err); status != kExitAllGood)
        return status;

    // A chosen port needs the list up front; a search lists the ports itself, as the window does.
    // A device path the list has is shown with its COM number; one it has not is opened alone.
    std::optional<BoardLink> link;
    int probe = o.port, shown = o.port;
    if (!o.portPath.empty()) {
        const std::vector<std::string> ports = ListComPortPaths();
        if (const int n = ComNumberOf(ports, o.portPath); n > 0) {
            link.emplace(ports);
            probe = shown = n;
        } else {
            link.emplace(std::vector<std::string>{o.portPath});
            probe = 1;
            shown = 0;
        }
    } else if (o.port > 0) {
        link.emplace(ListComPortPaths());
    } else {
        link.emplace();
    }
    link->setProbeWait(milliseconds(o.probeWaitMs));
    const Failure f = probe > 0 ? ConnectChosen(*link, probe, shown) : Search(*link);
    if (StopSignal() != 0)
        return kExitAllGood; // stopped while searching: the port is put back unused
    if (f.status != kExitAllGood) {
        SayFailure(err, f);
        if (o.json) {
            const std::string path = probe > 0 ? link->PortPath(probe) : std::string();
            out << NoBoardJson(shown, path, IdentityOf(path), f.status, f.message, f.code) << "\n";
        }
        return f.status;
    }
    const int com = probe > 0 ? shown : link->openPortNumber();
    if (key)
        return Key(*link, com, *key, o.operands.front(), out, err);
    return Detect(*link, com, record, o, out, err);
}

} // namespace

int RunCommand(const Options &o, std::ostream &out, std::ostream &err)
{
    const int status = RunItsCommand(o, out, err);
    const int signal = StopSignal();
    if (signal == 0)
        return status;
    // Ending a plain watch or a monitor is what SIGINT and SIGTERM are for: their normal end.
    const bool normalEnd = ((o.command == "watch" && o.count == 0) || o.command == "monitor") &&
                           (signal == SIGINT || signal == SIGTERM);
    return normalEnd ? status : ExitStatusForSignal(signal);
}
