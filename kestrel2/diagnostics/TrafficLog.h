#pragma once
// The frames the component sent and received, decoded, as a table model for the
// communications window: time, direction, bytes, decoded line and verdict. It
// keeps the last `capacity` frames. Frames reach the table in batches (a few
// times a second), so a fast line costs the view one update per batch; while
// paused the table stands still and what arrives waits (bounded the same way).
// A request that got no answer within the component's reply time-out gets a
// "no reply after N ms" row of its own.
#include "protocol/FrameDecoder.h"
#include "shell/Buslink.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>
#include <deque>

namespace kestrel2 {

struct TrafficEntry {
    qint64 timestampMs = 0;
    bool sent = false;
    QByteArray bytes;
    QString verdict;
    QString bytesText;  // as the decoder shows them
    QString decoded;    // the decoder's line
    buslink::VerdictKind kind = buslink::VerdictKind::Other;
};

// How the component's frames are framed: MBAP on a Modbus TCP endpoint, else its mode's.
buslink::TraceFraming TraceFramingOf(buslink::Buslink& component);

class TrafficLog : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn, DirectionColumn, BytesColumn, DecodedColumn, VerdictColumn, ColumnCount };
    static constexpr int DefaultCapacity = 10000;

    explicit TrafficLog(QObject* parent = nullptr, int capacity = DefaultCapacity);
    ~TrafficLog() override;

    // Traces the component (nullptr: nothing) until detached; the trace is off otherwise.
    void attach(buslink::Buslink* component);
    void detach();
    bool isAttached() const { return !traced.isNull(); }

    // One traced frame, as the component reports it.
    void append(const buslink::FrameTraceEntry& frame, buslink::TraceFraming framing,
                buslink::TraceStation station = buslink::TraceStation::Master);
    // Moves what arrived into the table now (otherwise done a few times a second).
    void flush();
    void setPaused(bool on);
    bool isPaused() const { return paused; }
    void clear();

    int capacity() const { return limit; }
    // Frames held: in the table, and waiting for it (paused, or not yet flushed).
    int shownCount() const { return int(shown.size()); }
    int waitingCount() const { return int(waiting.size()); }
    const TrafficEntry& entry(int row) const { return shown.at(std::size_t(row)); }

    // The table's rows (all of them, or those listed) as CSV (Time,Direction,Bytes,Decoded,
    // Verdict; CRLF line ends) or as text, one frame a line.
    QString toCsv() const;
    QString toCsv(const QList<int>& rows) const;
    QString toText() const;
    QString toText(const QList<int>& rows) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // Frames came while paused; this many wait for the table.
    void waitingWhilePaused(int count);

private:
    void add(TrafficEntry entry);
    void noteNoReply(qint64 nowMs);
    void scheduleFlush();
    QList<int> allRows() const;

    int limit;
    std::deque<TrafficEntry> shown;
    std::deque<TrafficEntry> waiting;
    bool paused = false;
    QTimer flushTimer;
    QPointer<buslink::Buslink> traced;
    QMetaObject::Connection lineLostConnection;
    // The last request still waiting for its answer: when it went out, and how long the
    // component waits for the answer.
    qint64 awaitingSinceMs = -1;
    int awaitingTimeoutMs = 0;
};

}  // namespace kestrel2
