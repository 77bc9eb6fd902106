#pragma once
// What the monitor window's polls leave behind: the last minutes of readings for
// the trend chart, each alarm's rise and fall, and an optional recording that
// appends every poll to a CSV file until it is stopped. One for the tool, fed by
// the monitor window; the trends window shows it.
#include "PollRecord.h"

#include <QFile>
#include <QObject>
#include <deque>

namespace kestrel2 {

class MonitorHistory : public QObject {
    Q_OBJECT
public:
    static MonitorHistory& instance();

    static constexpr int TrendMinutes = 10;  // readings older than this are dropped
    static constexpr int MaxRecords = 1000;  // and never more than this many
    static constexpr int MaxAlarmEvents = 1000;

    // A poll ended (good or failed).
    void record(const PollRecord& poll);
    const std::deque<PollRecord>& records() const { return readings; }
    const std::deque<AlarmEdge>& alarmEvents() const { return edges; }
    void clear();

    // Appends every poll to `path` (the header first when the file is new or empty) until
    // stopped. False with the reason when the file cannot be opened.
    bool startRecording(const QString& path, QString* why = nullptr);
    void stopRecording();
    bool isRecording() const { return file.isOpen(); }
    QString recordingPath() const { return file.fileName(); }
    int rowsRecorded() const { return rows; }

signals:
    void recorded(const PollRecord& poll);
    void alarmChanged(const AlarmEdge& edge);
    void recordingChanged();
    // A row could not be written; the recording has stopped.
    void recordingFailed(const QString& why);

private:
    MonitorHistory() = default;
    void write(const PollRecord& poll);

    std::deque<PollRecord> readings;
    std::deque<AlarmEdge> edges;
    QList<qint32> lastAlarms;  // of the last good poll; empty before the first
    QFile file;
    int rows = 0;
};

}  // namespace kestrel2
