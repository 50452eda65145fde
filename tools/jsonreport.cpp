/*
 * Turns detections, port lists, board events and fault records into JSON text, chaining calls on a
 * JsonObject for each. Values that may be absent go through TextOrNull, ComOrNull or ErrorAndCode,
 * which keep the key and write null. Lists are built as text first and put in with raw(), which
 * adds them without quoting. Fault records share one path: AddTotals writes the members for a
 * single record, by way of AddRecordMembers, and for the sums that SummaryJson gathers over
 * several boards.
 */
#include "jsonreport.h"

#include "boardlinktext.h"
#include "program.h"
#include "reasoncodes.h"

#include <array>
#include <optional>

namespace
{

// One digit per flag in the array's own order, so flags set, clear, set give "101"; a '0' is a
// channel that FailedChannelsJson lists.
std::string FlagString(const LedFlags &flags)
{
    std::string text;
    for (auto f : flags)
        text += f ? '1' : '0';
    return text;
}

// [{"position":5,"colour":"red"}, ...] in channel order of position, then colour.
std::string FailedChannelsJson(const LedFlags &flags)
{
    std::string json = "[";
    for (int p = 0; p < kLedPositions; ++p)
        for (int c = 0; c < kLedColours; ++c)
            if (!flags[LedFlagIndex(p, c)]) {
                // The text holds just the opening bracket before the first object, so a size above
                // 1 means a comma is due.
                if (json.size() > 1)
                    json += ",";
                json += JsonObject().number("position", p).text("colour", kLedColourNames[c]).str();
            }
    return json + "]";
}

using ChannelRecords = std::array<ChannelRecord, kLedChannels>;

// since, detections, invalid and failed: one record's, or the totals of several.
void AddTotals(JsonObject &j, const std::optional<RecordTime> &since, int valid, int invalid,
               const ChannelRecords &channels)
{
    std::string failed = "[";
    for (int ch = 0; ch < kLedChannels; ++ch) {
        const ChannelRecord &c = channels[ch];
        // Besides keeping the list short, this guards the times below: they are dereferenced
        // unchecked, so a channel with failures must have both its first and its last set.
        if (c.failures == 0)
            continue;
        JsonObject channel;
        channel.number("channel", ch)
            .number("position", ChannelPosition(ch))
            .text("colour", ChannelColourName(ch))
            .number("failures", c.failures)
            .text("first", IsoTime(*c.firstFailure))
            .text("latest", IsoTime(*c.lastFailure));
        // Without the parentheses the object would belong to the empty-string branch alone, and
        // from the second channel on a bare comma would be added in its place.
        failed += (failed.size() > 1 ? "," : "") + channel.str();
    }
    if (since)
        j.text("since", IsoTime(*since));
    else
        j.null("since");
    j.number("detections", valid).number("invalid", invalid).raw("failed", failed + "]");
}

} // namespace

// An empty value becomes null, so a reader cannot tell an empty text from a missing one. Returns
// `j`, so calls chain on.
JsonObject &TextOrNull(JsonObject &j, const char *key, const std::string &value)
{
    return value.empty() ? j.null(key) : j.text(key, value);
}

// Port numbers start at 1 here: 5 gives "com":5, while 0 or less gives "com":null.
JsonObject &ComOrNull(JsonObject &j, int n)
{
    return n > 0 ? j.number("com", n) : j.null("com");
}

// The error decides for both members: with an empty error the code is dropped too, so a caller may
// pass its code along on success.
JsonObject &ErrorAndCode(JsonObject &j, const std::string &error, const std::string &code)
{
    TextOrNull(j, "error", error);
    return TextOrNull(j, "code", error.empty() ? std::string() : code);
}

std::string RunJson(const Run &r, int run)
{
    const bool valid = r.detection == Detection::Valid;
    JsonObject j;
    j.text("kind", "detection").text("time", IsoTime(r.time)).number("run", run);
    ComOrNull(j, r.com).text("path", r.path);
    TextOrNull(j, "board", r.board);
    j.flag("valid", valid).flag("gone", r.detection == Detection::BoardGone);
    // The reply text as the window shows it: what arrived, up to the first zero byte.
    j.number("bytes", static_cast<long long>(r.received.size()))
        .bytes("reply", r.received.substr(0, r.received.find('\0')));
    // Flags count only for a valid reply. A null "failed" therefore means nothing was measured,
    // while [] means a valid detection with no failed channel.
    if (valid)
        j.text("flags", FlagString(r.flags)).raw("failed", FailedChannelsJson(r.flags));
    else
        j.null("flags").null("failed");
    j.number("status", r.status);
    return ErrorAndCode(j, r.error, r.code).str();
}

// Writes the same keys in the same order as RunJson, so that a reader can treat both alike; a
// member added to one belongs in the other. There is no Run to take a time from, so the time is
// that of the call.
std::string NoBoardJson(int com, const std::string &path, const std::string &board, int status,
                        const std::string &error, const std::string &code)
{
    JsonObject j;
    j.text("kind", "error").text("time", IsoTime(std::chrono::system_clock::now())).null("run");
    ComOrNull(j, com);
    TextOrNull(j, "path", path);
    TextOrNull(j, "board", board);
    j.flag("valid", false).flag("gone", false).number("bytes", 0).null("reply");
    j.null("flags").null("failed").number("status", status);
    return ErrorAndCode(j, error, code).str();
}

// The elements are joined as they stand and must already be JSON; an empty vector gives "[]".
std::string JsonArray(const std::vector<std::string> &objects)
{
    std::string list = "[";
    for (const std::string &o : objects)
        list += (list.size() > 1 ? "," : "") + o;
    return list + "]";
}

std::string PortJson(int com, const PortInfo &p)
{
    JsonObject j;
    j.number("com", com);
    TextOrNull(j, "path", p.path).flag("usb", p.usb);
    TextOrNull(j, "vendor", p.vendorId);
    TextOrNull(j, "product", p.productId);
    TextOrNull(j, "name", p.productName);
    TextOrNull(j, "serial", p.serial).text("board", BoardIdentity(p));
    return j.str();
}

// `noPorts` alone decides status and error; it is not derived from `objects`. When it is false,
// the error passed in is ignored and both "error" and "code" come out null.
std::string PortsJson(const std::vector<std::string> &objects, bool noPorts,
                      const std::string &noPortsError, const std::string &noPortsCode)
{
    JsonObject j;
    j.text("kind", "ports").text("time", IsoTime(std::chrono::system_clock::now()));
    j.raw("ports", JsonArray(objects));
    j.number("status", noPorts ? kExitNoBoard : kExitAllGood);
    ErrorAndCode(j, noPorts ? noPortsError : "", noPortsCode);
    return j.str();
}

std::string FindJson(int com, const std::string &path, const std::string &board, int status,
                     const std::string &error, const std::string &code,
                     const std::vector<PortAttempt> &passedOver)
{
    // Attempts keep the order they were passed in, and with none of them "passed_over" is [] and
    // not null.
    std::vector<std::string> attempts;
    for (const PortAttempt &a : passedOver) {
        JsonObject attempt;
        attempt.number("com", a.number);
        TextOrNull(attempt, "path", a.path).text("problem", PortProblemText(a.problem));
        attempt.text("code", CodeOf(a.problem));
        attempts.push_back(attempt.str());
    }
    JsonObject j;
    j.text("kind", "find").text("time", IsoTime(std::chrono::system_clock::now()));
    ComOrNull(j, com);
    TextOrNull(j, "path", path);
    TextOrNull(j, "board", board).number("status", status);
    ErrorAndCode(j, error, code).raw("passed_over", JsonArray(attempts));
    return j.str();
}

std::string BoardEventJson(const char *event, const std::string &board, int com,
                           const std::string &path, const std::string &serial,
                           const PortAttempt *busy)
{
    JsonObject j;
    j.text("kind", "board").text("event", event);
    j.text("time", IsoTime(std::chrono::system_clock::now())).text("board", board);
    ComOrNull(j, com).text("path", path);
    TextOrNull(j, "serial", serial);
    // Without `busy` these two members are left out altogether, not written as null as absent
    // values are elsewhere.
    if (busy)
        j.text("code", CodeOf(busy->problem)).text("problem", PortProblemText(busy->problem));
    return j.str();
}

// One pass over the boards both adds up the totals and builds the list of board objects. Each
// board's `record` is dereferenced without a check, so it must not be null.
std::string SummaryJson(const std::vector<SummaryBoard> &boards, int status)
{
    std::optional<RecordTime> since;
    int valid = 0;
    int invalid = 0;
    ChannelRecords channels{};
    std::vector<std::string> list;
    for (const SummaryBoard &b : boards) {
        const FaultRecord &r = *b.record;
        // A record without a start time leaves the total alone; otherwise the earliest wins.
        if (r.since() && (!since || *r.since() < *since))
            since = r.since();
        valid += r.validDetections();
        invalid += r.invalidReplies();
        for (int ch = 0; ch < kLedChannels; ++ch) {
            const ChannelRecord &c = r.channel(ch);
            // A channel without failures may have no times, and the comparisons below dereference
            // them.
            if (c.failures == 0)
                continue;
            ChannelRecord &all = channels[ch];
            all.failures += c.failures;
            // The total's times start empty, so the first board with a failure sets them and later
            // boards only widen the span. Two failures on one board and one on another give 3,
            // with the earlier first time and the later last time.
            if (!all.firstFailure || *c.firstFailure < *all.firstFailure)
                all.firstFailure = c.firstFailure;
            if (!all.lastFailure || *c.lastFailure > *all.lastFailure)
                all.lastFailure = c.lastFailure;
        }
        JsonObject one;
        one.text("board", b.board);
        TextOrNull(one, "path", b.path);
        TextOrNull(one, "serial", b.serial);
        one.flag("present", b.present).number("found", b.found).number("lost", b.lost);
        AddRecordMembers(one, r);
        list.push_back(one.str());
    }
    JsonObject j;
    j.text("kind", "summary").text("time", IsoTime(std::chrono::system_clock::now()));
    AddTotals(j, since, valid, invalid, channels);
    j.number("boards_seen", static_cast<long long>(list.size()));
    j.raw("boards", JsonArray(list)).number("status", status);
    return j.str();
}

void AddRecordMembers(JsonObject &j, const FaultRecord &record)
{
    // Needs no initial values, since the loop assigns every entry. The copy brings a record into
    // the array form that AddTotals also takes from SummaryJson.
    ChannelRecords channels;
    for (int ch = 0; ch < kLedChannels; ++ch)
        channels[ch] = record.channel(ch);
    AddTotals(j, record.since(), record.validDetections(), record.invalidReplies(), channels);
}
