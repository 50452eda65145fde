// Builds without prometheus-cpp (Windows, or a build that left it out): monitor runs without
// metrics, and --metrics is refused when the command line is read.
#include "metrics.h"

std::unique_ptr<MonitorMetrics> StartMetrics(const std::string &, std::string &error)
{
    error = "this build of glimtrace-cli has no metrics";
    return nullptr;
}
