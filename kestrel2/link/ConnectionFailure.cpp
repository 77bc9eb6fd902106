/*
 * Builds the one-line cause shown under a failed connection's message. An open failure is reduced
 * to the component's reason and then to plain wording. A failed transaction is described by its
 * outcome and exception code. The helpers share the Where text for the address, port, device and
 * settings.
 */
#include "ConnectionFailure.h"

#include "shell/Buslink.h"

namespace kestrel2 {

namespace {

// The component's reason, without its "Cannot open port 1 (/dev/ttyUSB1): " lead.
QString ReasonOf(const QString& device, const QString& componentError)
{
    // The reason is found after the device plus "): ". For example, "Cannot open port 1
    // (/dev/ttyUSB1): Permission denied." gives "Permission denied", with the trailing dots
    // stripped. Without that lead, the whole text is used.
    const QString lead = device + QStringLiteral("): ");
    const int at = componentError.indexOf(lead);
    QString reason = at >= 0 ? componentError.mid(at + lead.size()) : componentError;
    reason = reason.trimmed();
    while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
    return reason;
}

// The system's wording of the usual failures, in the words an engineer looks for.
QString PlainReason(const QString& reason)
{
    // The checks run in order, so a text containing both "busy" and "access" is reported as in
    // use.
    const QString lower = reason.toLower();
    if (lower.contains(QLatin1String("no such file")) || lower.contains(QLatin1String("no such device")) ||
        lower.contains(QLatin1String("not found")))
        return QStringLiteral("no such device");
    if (lower.contains(QLatin1String("lock")) || lower.contains(QLatin1String("busy")) ||
        lower.contains(QLatin1String("already open")) || lower.contains(QLatin1String("in use")))
        return QStringLiteral("the device is in use by another program");
    if (lower.contains(QLatin1String("permission")) || lower.contains(QLatin1String("access")))
        return QStringLiteral("permission denied (your user needs access to the device)");
    if (reason.isEmpty()) return QStringLiteral("unknown error");
    // An unrecognised reason is kept, with only its first letter lowercased so it reads on after
    // the colon.
    return reason.left(1).toLower() + reason.mid(1);
}

QString Where(const LinkDescription& link)
{
    // Device and settings are substituted in one multi-argument arg call, so a '%' in either is
    // not taken as a placeholder.
    return QStringLiteral("address %1 on port %2 (%3, %4)")
        .arg(link.address)
        .arg(link.port)
        .arg(link.device, link.settings);
}

} // namespace

QString PortOpenCause(const QString& device, bool deviceExists, const QString& componentError)
{
    // When the device is missing, the component's text is ignored.
    const QString reason =
        deviceExists ? PlainReason(ReasonOf(device, componentError)) : QStringLiteral("no such device");
    return QStringLiteral("cannot open %1: %2").arg(device, reason);
}

QString NoReplyCause(const LinkDescription& link, buslink::Outcome outcome, int exceptionCode)
{
    using buslink::Outcome;
    // A positive exception code wins even when the outcome is not Exception.
    if (exceptionCode > 0 || outcome == Outcome::Exception)
        return Where(link) + QStringLiteral(" answered with exception %1 (%2)")
                                 .arg(exceptionCode)
                                 .arg(buslink::Buslink::ExceptionText(exceptionCode));
    switch (outcome) {
    case Outcome::ChecksumError:
    case Outcome::BadReply:
    // A checksum error, a malformed reply and a reply from another unit or function are all
    // reported as a damaged reply.
    case Outcome::OtherUnitOrFunction: return QStringLiteral("a damaged reply from ") + Where(link);
    case Outcome::LineLost: return QStringLiteral("the serial line %1 is gone").arg(link.device);
    default: return QStringLiteral("no reply from ") + Where(link);
    }
}

QString PortClosedCause(const LinkDescription& link)
{
    return QStringLiteral("the port %1 is closed; OK in the Connection window opens it").arg(link.device);
}

} // namespace kestrel2
