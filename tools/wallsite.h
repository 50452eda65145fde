#pragma once

// What monitor's web server answers, path by path: the wall ("/"), its script and style sheet,
// /boards.json, /boards/ID.svg and /metrics. A path that names nothing is 404, whatever it holds.
#include "boardwall.h"
#include "webserver.h"

#include <functional>
#include <string>

// `path` as civetweb gives it: %-escapes decoded, the query left out. A board's identity may
// hold "/" (a device path): everything between "/boards/" and ".svg" is the identity.
HttpReply WallSite(const std::string &path, const WallSource &snapshot, WallDiagrams &diagrams,
                   const std::function<std::string()> &metrics);
