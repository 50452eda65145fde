/*
 * Ties each reason a command can fail for to a stable code word through one table, which CodeOf
 * searches. InvalidReplyOutcome picks the Outcome for an exchange without a valid reply, and
 * CodeOf can then turn it into its word.
 */
#include "reasoncodes.h"

const std::vector<ReasonCode> &ReasonCodes()
{
    // A new reason is one row here and one entry in the manual's list of codes.
    static const std::vector<ReasonCode> codes = {
        {PortProblem::NoDevice, "no-device"},
        {PortProblem::NoSuchDevice, "no-such-device"},
        {PortProblem::PermissionDenied, "permission-denied"},
        {PortProblem::InUse, "in-use"},
        {PortProblem::NotATerminal, "not-a-serial-device"},
        {PortProblem::OwnTerminal, "own-terminal"},
        {PortProblem::OpenFailed, "open-failed"},
        {PortProblem::ProbeNotTaken, "probe-not-taken"},
        {PortProblem::NoAnswer, "no-answer"},
        {PortProblem::AnsweredLate, "answered-late"},
        {PortProblem::WrongAnswer, "wrong-answer"},
        {Outcome::NoPorts, "no-ports"},
        {Outcome::RequestNotTaken, "request-not-taken"},
        {Outcome::NoValidReply, "no-valid-reply"},
        {Outcome::LateReply, "late-reply"},
        {Outcome::BoardGone, "board-gone"},
    };
    return codes;
}

const char *CodeOf(Reason reason)
{
    // Variants compare equal only when they hold the same type and value, so a PortProblem never
    // matches an Outcome with the same underlying number.
    for (const ReasonCode &c : ReasonCodes())
        if (c.reason == reason)
            return c.code;
    return "unknown";
}

Outcome InvalidReplyOutcome(const ExchangeRecord &exchange)
{
    // Tested first: while an earlier reply is still awaited, neither lateness nor an unsent
    // request changes the outcome.
    if (exchange.awaitingEarlier)
        return Outcome::NoValidReply;
    // Any received bytes rule out LateReply, however late the board was.
    if (exchange.lateBy.count() > 0 && exchange.received.empty())
        return Outcome::LateReply;
    if (!exchange.requestSent)
        return Outcome::RequestNotTaken;
    return Outcome::NoValidReply;
}
