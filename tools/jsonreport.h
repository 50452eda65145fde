#pragma once

#include "detectionrun.h"
#include "jsonout.h"

#include <string>

// glimtrace-cli's --json report: one object a line.

JsonObject &TextOrNull(JsonObject &j, const char *key, const std::string &value);
JsonObject &ComOrNull(JsonObject &j, int n);

// One detection's object, of kind "detection"; `run` counts the detections of this invocation
// from 1.
std::string RunJson(const Run &r, int run);

// A detection that never ran: no board to run it on. Of kind "error", with the members of a
// detection. `board`: the identity of the port's device, "" when there is none.
std::string NoBoardJson(int com, const std::string &path, const std::string &board, int status,
                        const std::string &error, const std::string &code);

// The failure in words and its code, both null on success.
JsonObject &ErrorAndCode(JsonObject &j, const std::string &error, const std::string &code);
