/*
 * Keeps the poll history for the whole tool. record appends each poll, trims old or surplus
 * readings, turns the alarm changes of good polls into edges, appends a CSV row while recording,
 * then emits recorded.
 */
#include "MonitorHistory.h"

namespace kestrel2 {

MonitorHistory& MonitorHistory::instance()
{
    // Allocated once and never deleted, so it outlives every window connected to its signals.
    static MonitorHistory* history = new MonitorHistory;  // lives as long as the program
    return *history;
}

void MonitorHistory::record(const PollRecord& poll)
{
    readings.push_back(poll);
    // A poll at 12:10:00 with TrendMinutes 10 drops the readings before 12:00:00. Trimming only
    // looks at the front, so readings are taken to arrive in time order.
    const QDateTime oldest = poll.time.addSecs(-60 * TrendMinutes);
    while (!readings.empty() && (int(readings.size()) > MaxRecords || readings.front().time < oldest))
        readings.pop_front();
    // A failed poll leaves lastAlarms alone, so edges are always found by comparing two good
    // polls.
    if (poll.ok) {
        for (const AlarmEdge& edge : AlarmEdges(lastAlarms, poll.alarms, poll.time)) {
            edges.push_back(edge);
            if (int(edges.size()) > MaxAlarmEvents) edges.pop_front();
            emit alarmChanged(edge);
        }
        lastAlarms = poll.alarms;
    }
    if (isRecording()) write(poll);
    emit recorded(poll);
}

// Leaves any recording and its row count untouched.
void MonitorHistory::clear()
{
    readings.clear();
    edges.clear();
    lastAlarms.clear();
}

// Any open recording is stopped first, with its recordingChanged signal. Append mode keeps the
// existing rows, and the header is written only when the file is empty.
bool MonitorHistory::startRecording(const QString& path, QString* why)
{
    stopRecording();
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (why) *why = file.errorString();
        return false;
    }
    rows = 0;
    if (file.size() == 0) file.write((PollCsvHeader() + QStringLiteral("\r\n")).toUtf8());
    file.flush();
    emit recordingChanged();
    return true;
}

void MonitorHistory::stopRecording()
{
    if (!file.isOpen()) return;
    file.close();
    emit recordingChanged();
}

void MonitorHistory::write(const PollRecord& poll)
{
    // Each row reaches the file at once: a recording cut short by a crash keeps its rows.
    const QByteArray line = (PollCsvRow(poll) + QStringLiteral("\r\n")).toUtf8();
    // A short write or a failed flush ends the recording. The error text is taken before
    // stopRecording closes the file.
    if (file.write(line) != line.size() || !file.flush()) {
        const QString why = file.errorString();
        stopRecording();
        emit recordingFailed(why);
        return;
    }
    ++rows;
}

}  // namespace kestrel2
