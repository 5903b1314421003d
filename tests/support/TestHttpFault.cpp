/*
 * Turns named server misbehaviours into settings on a response plan. The factories set the fields
 * their kind uses, the narrowing methods return changed copies and so can be chained, and
 * applyTo() checks those conditions before it writes to the plan. Nothing is sent here:
 * TestHttpConnection acts on the stalls, drip, trickle and hang-up, while
 * TestHttpResponsePlan::finish() works the rest into the headers and body length, so faults have
 * to be applied before it runs. Faults on one plan add up, and a later one overwrites a field it
 * shares with an earlier one.
 */
#include "TestHttpFault.h"

#include "TestHttpResponsePlan.h"

namespace {

TestHttpFault make(TestHttpFault::Kind kind)
{
    TestHttpFault fault;
    fault.kind = kind;
    return fault;
}

} // namespace

TestHttpFault TestHttpFault::ignoreRange() { return make(Kind::IgnoreRange); }

TestHttpFault TestHttpFault::wrongContentRange(qint64 startShift, qint64 totalDelta)
{
    TestHttpFault fault = make(Kind::WrongContentRange);
    fault.amount = startShift;
    fault.totalDelta = totalDelta;
    return fault;
}

TestHttpFault TestHttpFault::statusCode(int status)
{
    TestHttpFault fault = make(Kind::Status);
    fault.status = status;
    return fault;
}

TestHttpFault TestHttpFault::failFirst(int count, int status)
{
    TestHttpFault fault = make(Kind::FailFirst);
    fault.amount = count;
    fault.status = status;
    return fault;
}

TestHttpFault TestHttpFault::closeAfterBodyBytes(qint64 bytes)
{
    TestHttpFault fault = make(Kind::CloseAfterBodyBytes);
    fault.amount = bytes;
    return fault;
}

TestHttpFault TestHttpFault::stallBeforeHeaders(int milliseconds)
{
    TestHttpFault fault = make(Kind::StallBeforeHeaders);
    // A negative time holds for ever, and 0 means no hold at all.
    fault.milliseconds = milliseconds;
    return fault;
}

TestHttpFault TestHttpFault::stallAfterHeaders(int milliseconds)
{
    TestHttpFault fault = make(Kind::StallAfterHeaders);
    fault.milliseconds = milliseconds;
    return fault;
}

TestHttpFault TestHttpFault::neverAnswer() { return make(Kind::NeverAnswer); }

TestHttpFault TestHttpFault::drip(qint64 bytesPerSecond)
{
    TestHttpFault fault = make(Kind::Drip);
    // pump() limits the rate only for values above 0, so 0 would mean no drip.
    fault.amount = qMax<qint64>(1, bytesPerSecond);
    return fault;
}

TestHttpFault TestHttpFault::redirect(const QString &target, int status)
{
    TestHttpFault fault = make(Kind::Redirect);
    fault.target = target;
    fault.status = status;
    return fault;
}

TestHttpFault TestHttpFault::gzip() { return make(Kind::Gzip); }

TestHttpFault TestHttpFault::shortBody(qint64 missingBytes)
{
    TestHttpFault fault = make(Kind::ShortBody);
    // finish() reads 0 as nothing missing and would then not force the close.
    fault.amount = qMax<qint64>(1, missingBytes);
    return fault;
}

TestHttpFault TestHttpFault::noRanges() { return make(Kind::NoRanges); }

TestHttpFault TestHttpFault::stallAfterBodyBytes(qint64 bytes, int milliseconds)
{
    TestHttpFault fault = make(Kind::StallAfterBodyBytes);
    // 0 stalls before the first body byte; a negative count would switch the stall off.
    fault.amount = qMax<qint64>(0, bytes);
    fault.milliseconds = milliseconds;
    return fault;
}

TestHttpFault TestHttpFault::failEveryOther(int status)
{
    TestHttpFault fault = make(Kind::FailEveryOther);
    fault.status = status;
    return fault;
}

TestHttpFault TestHttpFault::hangUp() { return make(Kind::HangUp); }

TestHttpFault TestHttpFault::headLength(qint64 offBy)
{
    TestHttpFault fault = make(Kind::HeadLength);
    fault.amount = offBy;
    return fault;
}

TestHttpFault TestHttpFault::ignoreRangeEnd() { return make(Kind::IgnoreRangeEnd); }

TestHttpFault TestHttpFault::clampRange(qint64 bytes)
{
    TestHttpFault fault = make(Kind::ClampRange);
    // finish() takes 0 as no limit.
    fault.amount = qMax<qint64>(1, bytes);
    return fault;
}

TestHttpFault TestHttpFault::refuseRanges() { return make(Kind::RefuseRanges); }

TestHttpFault TestHttpFault::hugeHeader(qint64 bytes)
{
    TestHttpFault fault = make(Kind::HugeHeader);
    fault.amount = bytes;
    return fault;
}

TestHttpFault TestHttpFault::notHttp() { return make(Kind::NotHttp); }

TestHttpFault TestHttpFault::gzipAlways() { return make(Kind::GzipAlways); }

TestHttpFault TestHttpFault::cutWithoutLength(qint64 bytes)
{
    TestHttpFault fault = make(Kind::CutWithoutLength);
    // 0 closes right after the headers; a negative count would switch the cut off.
    fault.amount = qMax<qint64>(0, bytes);
    return fault;
}

TestHttpFault TestHttpFault::trickle(qint64 bytesFirst, int millisecondsPerByte)
{
    TestHttpFault fault = make(Kind::Trickle);
    // 0 trickles from the first byte on; a negative count would switch the trickle off.
    fault.amount = qMax<qint64>(0, bytesFirst);
    fault.milliseconds = qMax(1, millisecondsPerByte);
    return fault;
}

TestHttpFault TestHttpFault::onlyRangeFrom(qint64 first) const
{
    TestHttpFault fault = *this;
    // A negative start means any request in applyTo(), so it is raised to 0 to keep the condition
    // in force.
    fault.rangeStart = qMax<qint64>(0, first);
    return fault;
}

TestHttpFault TestHttpFault::forFirst(int requests) const
{
    TestHttpFault fault = *this;
    // 0 would lift the limit instead of blocking the fault.
    fault.forFirstRequests = qMax(1, requests);
    return fault;
}

TestHttpFault TestHttpFault::onlyGet() const
{
    TestHttpFault fault = *this;
    fault.getOnly = true;
    return fault;
}

void TestHttpFault::applyTo(TestHttpResponsePlan &plan, int hit) const
{
    // With forFirst(2), hits 1 and 2 go on and hit 3 leaves the plan as it is.
    if (forFirstRequests > 0 && hit > forFirstRequests)
        return;
    if (getOnly && plan.headOnly)
        return;
    // The dash is part of the match: a start of 100 takes "bytes=100-" and "bytes=100-199" but not
    // "bytes=1000-".
    if (rangeStart >= 0 && !plan.rangeHeader.trimmed().startsWith("bytes=" + QByteArray::number(rangeStart) + '-'))
        return;
    switch (kind) {
    case Kind::IgnoreRange:
        // Leaves advertiseRanges alone, unlike NoRanges, so the answer can still claim range
        // support.
        plan.honourRange = false;
        break;
    case Kind::WrongContentRange:
        plan.contentRangeStartShift = amount;
        plan.contentRangeTotalDelta = totalDelta;
        break;
    case Kind::Status:
        // Takes the content out of the plan, so the range and gzip settings of other faults no
        // longer matter in finish().
        plan.replaceWithError(status);
        break;
    case Kind::FailFirst:
        // For an amount of 2, hits 1 and 2 fail and hit 3 is served; 0 fails none.
        if (hit <= amount)
            plan.replaceWithError(status);
        break;
    case Kind::CloseAfterBodyBytes:
        // finish() shortens the body to this and marks the connection for closing, yet still
        // declares the full length.
        plan.closeAfterBodyBytes = amount;
        break;
    case Kind::StallBeforeHeaders:
        plan.stallBeforeHeadersMs = milliseconds;
        break;
    case Kind::StallAfterHeaders:
        plan.stallAfterHeadersMs = milliseconds;
        break;
    case Kind::NeverAnswer:
        // The connection takes a negative time as a hold without a timer to end it.
        plan.stallBeforeHeadersMs = -1;
        break;
    case Kind::Drip:
        plan.dripBytesPerSecond = amount;
        break;
    case Kind::Redirect:
        plan.replaceWithRedirect(status, target);
        break;
    case Kind::Gzip:
        plan.gzip = true;
        break;
    case Kind::ShortBody:
        plan.missingBytes = amount;
        break;
    case Kind::NoRanges:
        plan.honourRange = false;
        plan.advertiseRanges = false;
        break;
    case Kind::StallAfterBodyBytes:
        plan.stallAfterBodyBytes = amount;
        plan.stallAfterBodyMs = milliseconds;
        break;
    case Kind::FailEveryOther:
        // Hit 1 fails and hit 2 is served, so a single retry gets through. Status 0 selects the
        // hang-up instead of an error page.
        if (hit % 2 == 1 && status == 0)
            plan.hangUp = true;
        else if (hit % 2 == 1)
            plan.replaceWithError(status);
        break;
    case Kind::HangUp:
        plan.hangUp = true;
        break;
    case Kind::HeadLength:
        // finish() adds this for HEAD only, so a GET is not affected.
        plan.headLengthDelta = amount;
        break;
    case Kind::IgnoreRangeEnd:
        plan.ignoreRangeEnd = true;
        break;
    case Kind::ClampRange:
        plan.maxRangeBytes = amount;
        break;
    case Kind::RefuseRanges:
        plan.refuseRanges = true;
        break;
    case Kind::HugeHeader:
        // This is a target size for the whole header, not an amount to add.
        plan.headerPadding = amount;
        break;
    case Kind::NotHttp:
        plan.notHttp = true;
        break;
    case Kind::GzipAlways:
        plan.gzip = true;
        // finish() encodes only when both flags are set, so the client's offer is forced here.
        plan.clientOffersGzip = true;
        break;
    case Kind::CutWithoutLength:
        // Without a length only the close marks the end of the body, so the client cannot tell
        // from the headers that it was cut.
        plan.omitLength = true;
        plan.closeAfterBodyBytes = amount;
        break;
    case Kind::Trickle:
        plan.trickleAfterBytes = amount;
        plan.trickleIntervalMs = milliseconds;
        break;
    }
}
