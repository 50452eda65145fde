#include "cli.h"

#include "commands.h"
#include "glimtrace_version.h"
#include "options.h"
#include "textreport.h"

#include <ostream>

namespace
{

int ParseAndRun(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--help") {
            out << UsageText();
            return kExitAllGood;
        }
        if (arg == "--version") {
            out << kProgram << " " << GLIMTRACE_VERSION << "\n";
            return kExitAllGood;
        }
    }
    Options o;
    if (auto usage = Parse(argc, argv, o))
        return Fail(err, kExitUsage, usage->message + " (try 'glimtrace-cli --help')");
    return RunCommand(o, out, err);
}

} // namespace

int RunCli(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    const int status = ParseAndRun(argc, argv, out, err);
    // A result that never reached its reader is no success (a full disk, a closed pipe).
    if (!out.flush())
        return Fail(err, kExitOutputError, "cannot write the output");
    return status;
}
