#include "cli.h"

#include "commands.h"
#include "glimtrace_version.h"
#include "options.h"
#include "stopsignals.h"
#include "textreport.h"

#include <ostream>
#include <streambuf>

namespace
{

// Where the output of --quiet goes: every write succeeds and nothing is kept.
class NullBuffer : public std::streambuf
{
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

int ParseAndRun(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h") {
            out << UsageText();
            return kExitAllGood;
        }
        if (arg == "--version") {
            out << kProgram << " " << GLIMTRACE_VERSION << "\n" << GLIMTRACE_VERSION_NOTICE;
            return kExitAllGood;
        }
    }
    Options o;
    if (auto usage = Parse(argc, argv, o))
        return Fail(err, kExitUsage, UsageWords(usage->message));
    if (o.quiet) {
        NullBuffer nothing;
        std::ostream quiet(&nothing);
        return RunCommand(o, quiet, err);
    }
    return RunCommand(o, out, err);
}

} // namespace

int RunCli(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    // Signals end the command in order and the port is put back; the status then says which.
    StopOnSignals stop;
    const int status = ParseAndRun(argc, argv, out, err);
    // A result that never reached its reader is no success (a full disk, a closed pipe); but a
    // write cut short by the signal that ended the program is no failure of the output.
    const bool written = static_cast<bool>(out.flush());
    if (!written && (StopSignal() == 0 || status == kExitOutputError))
        return Fail(err, kExitOutputError, CannotWriteResultWords());
    return status;
}
