/*
 * Collects traced bus frames and synthetic "no reply" and "line lost" rows into a bounded table
 * model, and exports selected rows as CSV or text. attach installs a frame-trace callback on a
 * component that feeds append, which decodes each frame into a TrafficEntry. add queues each entry
 * in the waiting deque and starts a short single-shot timer, and flush moves the whole queue into
 * the shown deque in one insert. Both deques are trimmed to the same limit. The awaitingSinceMs
 * and awaitingTimeoutMs pair tracks the last unanswered request, so both append and flush can emit
 * a no-reply row once its time-out has passed.
 */
#include "TrafficLog.h"

#include "base/BuslinkTypes.h"
#include "base/CsvField.h"

#include <QColor>
#include <QDateTime>
#include <QStringList>

namespace kestrel2 {

namespace {

constexpr int FlushIntervalMs = 150;

// The table shows the time of day only; the tooltip and the exports use FullTimeText, which adds
// the date.
QString TimeText(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("hh:mm:ss.zzz")); }
QString FullTimeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QString DirectionText(const TrafficEntry& entry)
{
    // Rows with no bytes are the synthetic "no reply" and "line lost" rows, so their Direction
    // cell stays empty.
    if (entry.bytes.isEmpty()) return QString();
    return entry.sent ? QStringLiteral("sent") : QStringLiteral("received");
}

template <typename Entries>
void Trim(Entries& entries, int limit)
{
    // Drops from the front, so the oldest entries go first.
    while (int(entries.size()) > limit)
        entries.pop_front();
}

}  // namespace

buslink::TraceFraming TraceFramingOf(buslink::Buslink& component)
{
    // A TCP endpoint means MBAP framing whatever the mode; otherwise ASCII and slave ASCII map to
    // ASCII, and every other mode maps to RTU.
    if (component.port().endpoint().kind == buslink::Endpoint::Tcp) return buslink::TraceFraming::Mbap;
    const qint16 mode = component.ModBusMode();
    return mode == buslink::Ascii || mode == buslink::SlaveAscii ? buslink::TraceFraming::Ascii
                                                                 : buslink::TraceFraming::Rtu;
}

// A capacity of 0 or less becomes 1, so limit is never below 1. The timer is single-shot and is
// only started when idle, so a burst of frames within 150 ms costs one flush.
TrafficLog::TrafficLog(QObject* parent, int capacity) : QAbstractTableModel(parent), limit(qMax(1, capacity))
{
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(FlushIntervalMs);
    connect(&flushTimer, &QTimer::timeout, this, &TrafficLog::flush);
}

TrafficLog::~TrafficLog() { detach(); }

void TrafficLog::attach(buslink::Buslink* component)
{
    // Any earlier component stops being traced first, which also clears a pending no-reply wait.
    detach();
    traced = component;
    if (!component) return;
    const QPointer<TrafficLog> self(this);
    component->setFrameTrace([self, component](const buslink::FrameTraceEntry& frame) {
        // The callback may run after the log is gone, and the guarded pointer turns that call into
        // a no-op.
        if (!self) return;
        const qint16 mode = component->ModBusMode();
        // The station follows the component's mode at the moment of each frame, so a mode change
        // takes effect without re-attaching.
        const buslink::TraceStation station = mode == buslink::SlaveRtu || mode == buslink::SlaveAscii
                                                  ? buslink::TraceStation::Slave
                                                  : buslink::TraceStation::Master;
        self->append(frame, TraceFramingOf(*component), station);
    });
    // A lost line cancels the pending wait, so the same request is not also reported as "no
    // reply".
    lineLostConnection = connect(component, &buslink::Buslink::LineLost, this, [this](const QString& why) {
        awaitingSinceMs = -1;
        TrafficEntry entry;
        entry.timestampMs = QDateTime::currentMSecsSinceEpoch();
        entry.verdict = QStringLiteral("line lost: ") + why;
        entry.kind = buslink::VerdictKind::Other;
        add(std::move(entry));
    });
}

void TrafficLog::detach()
{
    // Passing an empty callback stops the trace; traced is a guarded pointer, so a component that
    // has already been destroyed is skipped.
    if (traced) traced->setFrameTrace({});
    disconnect(lineLostConnection);
    traced = nullptr;
    awaitingSinceMs = -1;
}

void TrafficLog::append(const buslink::FrameTraceEntry& frame, buslink::TraceFraming framing,
                        buslink::TraceStation station)
{
    // The overdue check runs first, so the no-reply row lands before the frame that revealed it.
    noteNoReply(frame.timestampMs);
    TrafficEntry entry;
    entry.timestampMs = frame.timestampMs;
    entry.sent = frame.sent;
    // A copy of just the frame: the traced bytes may share the serial port's whole read
    // buffer (16 kB), which ten thousand kept frames would otherwise hold on to.
    entry.bytes = QByteArray(frame.bytes.constData(), frame.bytes.size());
    entry.verdict = frame.verdict;
    const buslink::DecodedFrame decoded =
        buslink::DecodeFrame(framing, frame.bytes, frame.sent, frame.verdict, station);
    entry.bytesText = decoded.bytes;
    entry.decoded = decoded.line;
    entry.kind = buslink::KindOfVerdict(frame.sent, frame.verdict);
    // Only a master's sent frame is a request. In slave mode the sent frames are replies and start
    // no wait.
    const bool request = frame.sent && station == buslink::TraceStation::Master;
    if (request) {
        // A broadcast is answered by nobody.
        awaitingSinceMs = decoded.unit == 0 ? -1 : frame.timestampMs;
        // Without an attached component, for example when append is called directly, the wait
        // defaults to 2000 ms.
        awaitingTimeoutMs = traced ? traced->ReplyTimeout() : 2000;
    } else if (!frame.sent && station == buslink::TraceStation::Master) {
        awaitingSinceMs = -1;
    }
    add(std::move(entry));
}

void TrafficLog::noteNoReply(qint64 nowMs)
{
    if (awaitingSinceMs < 0 || nowMs - awaitingSinceMs < awaitingTimeoutMs) return;
    TrafficEntry entry;
    // The row is stamped when the time-out expired, not when it was noticed. For example, a
    // request at 1000 with a 2000 ms time-out, followed by a frame at 3500, gives a row at 3000
    // reading "no reply after 2000 ms".
    entry.timestampMs = awaitingSinceMs + awaitingTimeoutMs;
    entry.verdict = QStringLiteral("no reply after %1 ms").arg(awaitingTimeoutMs);
    entry.kind = buslink::VerdictKind::NoReply;
    awaitingSinceMs = -1;
    add(std::move(entry));
}

void TrafficLog::add(TrafficEntry entry)
{
    waiting.push_back(std::move(entry));
    Trim(waiting, limit);
    // While paused the table stands still, and the signal reports how many entries are queued,
    // capped at limit.
    if (paused) emit waitingWhilePaused(int(waiting.size()));
    scheduleFlush();
}

void TrafficLog::scheduleFlush()
{
    if (!flushTimer.isActive()) flushTimer.start();
}

void TrafficLog::flush()
{
    // A request whose time-out has passed with nothing traced since: its row comes now.
    if (awaitingSinceMs >= 0 && QDateTime::currentMSecsSinceEpoch() - awaitingSinceMs >= awaitingTimeoutMs)
        noteNoReply(QDateTime::currentMSecsSinceEpoch());
    // Keeps polling even while paused or with nothing queued, so a silent line still produces its
    // no-reply row.
    if (awaitingSinceMs >= 0) scheduleFlush();  // look again until it is answered or overdue
    if (paused || waiting.empty()) return;
    const int arriving = int(waiting.size());
    // waiting never holds more than limit entries, so dropping this many old rows keeps shown
    // within limit after the insert. For example, with a limit of 10000, 9990 rows shown and 20
    // arriving, the first 10 rows are removed.
    const int overflow = int(shown.size()) + arriving - limit;
    if (overflow > 0) {
        const int drop = qMin(overflow, int(shown.size()));
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        shown.erase(shown.begin(), shown.begin() + drop);
        endRemoveRows();
    }
    const int first = int(shown.size());
    beginInsertRows(QModelIndex(), first, first + arriving - 1);
    for (TrafficEntry& e : waiting)
        shown.push_back(std::move(e));
    waiting.clear();
    endInsertRows();
}

void TrafficLog::setPaused(bool on)
{
    paused = on;
    // Unpausing delivers everything that queued up at once rather than waiting for the timer.
    if (!paused) flush();
}

void TrafficLog::clear()
{
    beginResetModel();
    shown.clear();
    // Discards queued entries too; a pending no-reply wait is kept.
    waiting.clear();
    endResetModel();
}

int TrafficLog::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown.size()); }
int TrafficLog::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TrafficLog::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(shown.size())) return {};
    const TrafficEntry& e = shown.at(std::size_t(index.row()));
    // Qt::UserRole exposes the verdict kind as an int for any column.
    if (role == Qt::UserRole) return int(e.kind);
    if (role == Qt::ForegroundRole && index.column() == VerdictColumn) {
        // Ok verdicts are shown in green and every other kind except Sent in red; Sent keeps the
        // default colour.
        if (e.kind == buslink::VerdictKind::Ok) return QColor(0x2e, 0x7d, 0x32);
        if (e.kind != buslink::VerdictKind::Sent) return QColor(0xc6, 0x28, 0x28);
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
    // The tooltip repeats the displayed text except in the time column, where it shows the full
    // date.
    case TimeColumn: return role == Qt::ToolTipRole ? FullTimeText(e.timestampMs) : TimeText(e.timestampMs);
    case DirectionColumn: return DirectionText(e);
    case BytesColumn: return e.bytesText;
    case DecodedColumn: return e.decoded;
    case VerdictColumn: return e.verdict;
    default: return {};
    }
}

QVariant TrafficLog::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const QStringList names{QStringLiteral("Time"), QStringLiteral("Direction"), QStringLiteral("Bytes"),
                                   QStringLiteral("Decoded"), QStringLiteral("Verdict")};
    // value() yields an empty string for any section past the five names.
    return names.value(section);
}

QList<int> TrafficLog::allRows() const
{
    QList<int> rows;
    for (int r = 0; r < int(shown.size()); ++r)
        rows.append(r);
    return rows;
}

QString TrafficLog::toCsv() const { return toCsv(allRows()); }
QString TrafficLog::toText() const { return toText(allRows()); }

QString TrafficLog::toCsv(const QList<int>& rows) const
{
    QString csv = QStringLiteral("Time,Direction,Bytes,Decoded,Verdict\r\n");
    for (const int row : rows) {
        // Each listed row must be a valid index into shown, because at() throws otherwise. Only
        // the free-text columns go through CsvField; the time and direction texts contain no
        // commas.
        const TrafficEntry& e = shown.at(std::size_t(row));
        csv += QStringList{FullTimeText(e.timestampMs), DirectionText(e), buslink::CsvField(e.bytesText), buslink::CsvField(e.decoded),
                           buslink::CsvField(e.verdict)}
                   .join(QLatin1Char(',')) +
               QStringLiteral("\r\n");
    }
    return csv;
}

QString TrafficLog::toText(const QList<int>& rows) const
{
    QString text;
    for (const int row : rows) {
        const TrafficEntry& e = shown.at(std::size_t(row));
        // The direction is padded to 8 characters, the length of "received", so the byte columns
        // line up.
        QString line = FullTimeText(e.timestampMs) + QStringLiteral("  ") + DirectionText(e).leftJustified(8) +
                       QStringLiteral("  ") + e.bytesText;
        if (!e.decoded.isEmpty()) line += QStringLiteral("  | ") + e.decoded;
        if (!e.verdict.isEmpty()) line += QStringLiteral("  [") + e.verdict + QLatin1Char(']');
        text += line + QLatin1Char('\n');
    }
    return text;
}

}  // namespace kestrel2
