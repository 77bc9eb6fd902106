/*
 * Keeps one shared record of the link's state, its good and failed counts and its last good reply,
 * and emits changed whenever the status bars should redraw. The register access reports each
 * finished transaction through transactionEnded, which maps the outcome to a state with
 * StateAfter. The watched component's LineLost and LineRestored signals set the state directly.
 * lineText and address read the watched component each time they are called, so they follow it
 * without a stored copy.
 */
#include "LinkStatus.h"

#include "line/PortMap.h"
#include "shell/Buslink.h"

namespace kestrel2 {

QString LinkStateText(LinkState state)
{
    switch (state) {
    case LinkState::NotConnected: return QStringLiteral("not connected");
    case LinkState::Open: return QStringLiteral("line open");
    case LinkState::Answering: return QStringLiteral("ok");
    case LinkState::DamagedReply: return QStringLiteral("damaged reply");
    case LinkState::NoReply: return QStringLiteral("no reply");
    case LinkState::LineLost: return QStringLiteral("line lost");
    }
    // Reached only for a value outside the enumerators, and gives an empty text.
    return QString();
}

LinkState StateAfter(buslink::Outcome outcome, bool portClosed)
{
    using buslink::Outcome;
    switch (outcome) {
    case Outcome::Answered:
    case Outcome::Exception: return LinkState::Answering;
    case Outcome::ChecksumError:
    case Outcome::BadReply:
    case Outcome::OtherUnitOrFunction: return LinkState::DamagedReply;
    case Outcome::NoReply: return LinkState::NoReply;
    // A lost line on a port the tool had closed reads as NotConnected; otherwise the line really
    // is gone.
    case Outcome::LineLost: return portClosed ? LinkState::NotConnected : LinkState::LineLost;
    // Any other outcome leaves the link just open.
    default: return LinkState::Open;
    }
}

LinkStatus& LinkStatus::instance()
{
    // Allocated once and never deleted, so the object is never destroyed while the program runs.
    static LinkStatus* status = new LinkStatus;  // lives as long as the program
    return *status;
}

void LinkStatus::watch(buslink::Buslink* component)
{
    // Watching the same component again neither reconnects nor emits anything.
    if (watched == component) return;
    // Drops every connection from the old component to this object, so its later signals no longer
    // move the state.
    if (watched) disconnect(watched, nullptr, this, nullptr);
    watched = component;
    // A null component only ends the watch; both signals below still go out.
    if (component) {
        connect(component, &buslink::Buslink::LineLost, this, [this](const QString& why) {
            reason = why;
            setState(LinkState::LineLost);
        });
        connect(component, &buslink::Buslink::LineRestored, this, [this] {
            reason.clear();
            setState(LinkState::Open);
        });
    }
    emit componentChanged(component);
    emit changed();
}

void LinkStatus::connected()
{
    // Unlike setState, this always emits, because the counts change even when the state is already
    // Open.
    good = failed = 0;
    lastGood = QDateTime();
    reason.clear();
    current = LinkState::Open;
    emit changed();
}

void LinkStatus::disconnected() { setState(LinkState::NotConnected); }

void LinkStatus::transactionEnded(buslink::Outcome outcome, bool portClosed)
{
    // Requests that were never sent (refused, the line busy) say nothing about the link.
    if (outcome == buslink::Outcome::Refused || outcome == buslink::Outcome::Busy || outcome == buslink::Outcome::None)
        return;
    if (outcome == buslink::Outcome::Answered) {
        ++good;
        lastGood = QDateTime::currentDateTime();
    } else {
        // An exception reply counts as failed here, although StateAfter reports it as Answering.
        ++failed;
    }
    const LinkState next = StateAfter(outcome, portClosed);
    // The lost-line reason is kept only while the state stays LineLost.
    if (next != LinkState::LineLost) reason.clear();
    current = next;
    emit changed();
}

void LinkStatus::setState(LinkState state)
{
    if (current == state) return;
    current = state;
    emit changed();
}

QString LinkStatus::lineText() const
{
    if (!watched) return QString();
    // With no device path stored, the path is derived from the component's port number.
    const QString device =
        watched->devicePath().isEmpty() ? buslink::DevicePathForPort(watched->CommPort()) : watched->devicePath();
    return device + QStringLiteral(", ") + watched->Settings();
}

// 0 means no watched component, including one that has been destroyed, since the QPointer then
// reads null.
int LinkStatus::address() const { return watched ? watched->Address() : 0; }

}  // namespace kestrel2
