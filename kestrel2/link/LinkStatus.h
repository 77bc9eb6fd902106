#pragma once
// The state of the tool's link to the actuator, for the status bar of every
// window: which line and address, when the last good reply came, how many
// transactions succeeded and failed since the connection window's OK, and
// whether the line answers, stays silent or is gone. Fed by the register access
// (which sees the end of every transaction the tool makes) and by the
// component's line loss and return.
#include "base/TransactionOutcome.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include "shell/Buslink.h"

namespace kestrel2 {

enum class LinkState {
    NotConnected,  // the port is closed (before OK, or while the connection window is active)
    Open,          // the port is open; no transaction has ended since
    Answering,     // the last transaction got an answer (an exception is an answer too)
    DamagedReply,  // the last answer was damaged: a bad check, too short, another unit's
    NoReply,       // nothing answered the last transaction
    LineLost,      // the line is gone
};

// The words the status bar shows for a state: "ok", "no reply", "line lost", ...
QString LinkStateText(LinkState state);

// The state a transaction's end leaves; `portClosed`: the tool had closed the port.
LinkState StateAfter(buslink::Outcome outcome, bool portClosed);

class LinkStatus : public QObject {
    Q_OBJECT
public:
    static LinkStatus& instance();

    // Follows this component (the tool's Buslink1, made anew when the connection window is).
    void watch(buslink::Buslink* component);
    buslink::Buslink* component() const { return watched.data(); }

    // The connection window's OK opened the port: the counts start again.
    void connected();
    // The tool closed the port.
    void disconnected();
    // The component's line or address changed: the status bars show it.
    void refresh() { emit changed(); }
    // A transaction of the register access ended.
    void transactionEnded(buslink::Outcome outcome, bool portClosed);

    LinkState state() const { return current; }
    // "/dev/ttyUSB0, 9600,e,8,1" (or the endpoint), from the component.
    QString lineText() const;
    int address() const;
    QDateTime lastGoodReply() const { return lastGood; }
    int goodCount() const { return good; }
    int failedCount() const { return failed; }
    // Why the line is lost, as the component said it.
    QString lostReason() const { return reason; }

signals:
    void changed();
    // A component was made (the connection window's); hosts that trace it attach here.
    void componentChanged(buslink::Buslink* component);

private:
    LinkStatus() = default;
    void setState(LinkState state);

    QPointer<buslink::Buslink> watched;
    LinkState current = LinkState::NotConnected;
    QDateTime lastGood;
    int good = 0;
    int failed = 0;
    QString reason;
};

}  // namespace kestrel2
