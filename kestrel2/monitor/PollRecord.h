#pragma once
// One poll of the monitor window as a record: when it ran, whether it got every
// value, and the values (position, torque and analog input in percent, the
// status and alarm inputs, the relays). What a recording writes and what the
// trends and the alarm history are made of. Pure.
#include <QDateTime>
#include <QList>
#include <QString>

namespace kestrel2 {

struct PollRecord {
    QDateTime time;
    bool ok = false;
    QString failure;           // a failed poll: what the last read ran into
    double position = 0.0;     // percent open
    double torque = 0.0;       // percent rated
    double analogInput = 0.0;  // percent
    QList<qint32> status;      // 10001 to 10008
    QList<qint32> alarms;      // 10009 to 10024
    QList<qint32> relays;      // relays 1 to 4 (coils 5 to 8)
};

// The recording's first line: Time, the three gauges, a column for each status
// and alarm caption, Relay #1 to #4, Poll.
QString PollCsvHeader();
// One line (without its line end). A failed poll is a gap: its time, empty values
// and "failed: <why>" in the Poll column, never zeros that would pass for readings.
QString PollCsvRow(const PollRecord& record);

// An alarm rising or falling between two good polls.
struct AlarmEdge {
    QDateTime time;
    int alarm = 0;  // 0 to 15, the index of its caption
    bool raised = false;
};
// The edges from `before` to `after` (16 values each; an empty `before`: the first
// reading, whose active alarms count as raised).
QList<AlarmEdge> AlarmEdges(const QList<qint32>& before, const QList<qint32>& after, const QDateTime& at);

}  // namespace kestrel2
