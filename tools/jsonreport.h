#pragma once

#include "closingsummary.h"
#include "detectionrun.h"
#include "jsonout.h"
#include "portlist.h"

#include "faultrecord.h"

#include <string>
#include <vector>

// glimtrace-cli's --json report: one object a line. Every object of every kind is built here.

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

// "[a,b]" from the objects' text.
std::string JsonArray(const std::vector<std::string> &objects);

// ports: one port in the list, and the list's object of kind "ports" (`objects` from PortJson).
std::string PortJson(int com, const PortInfo &p);
std::string PortsJson(const std::vector<std::string> &objects, bool noPorts,
                      const std::string &noPortsError, const std::string &noPortsCode);

// find: the port found (com 0: none), the ports passed over, of kind "find".
std::string FindJson(int com, const std::string &path, const std::string &board, int status,
                     const std::string &error, const std::string &code,
                     const std::vector<PortAttempt> &passedOver);

// monitor: a board found, lost ("event"), or a port another program holds ("busy", with the
// problem's code and words), of kind "board".
std::string BoardEventJson(const char *event, const std::string &board, int com,
                           const std::string &path, const std::string &serial,
                           const PortAttempt *busy = nullptr);
// The closing summary of detect --repeat, watch and monitor, one shape for all three, of kind
// "summary": when it was written (time); the totals of its boards' records (since: the earliest,
// detections, invalid, failed: each channel's failures added up, its first and latest over all
// boards); boards_seen and boards, each board with its record's members; and `status`, the exit
// status as the summary is written.
std::string SummaryJson(const std::vector<SummaryBoard> &boards, int status);
// A record's members (since, detections, invalid, failed) added to `j`, for an object of another
// kind.
void AddRecordMembers(JsonObject &j, const FaultRecord &record);
