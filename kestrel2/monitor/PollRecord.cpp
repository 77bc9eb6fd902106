/*
 * Turns poll records into the lines of a recording CSV and finds the alarms that changed between
 * two polls. PollCsvHeader and PollCsvRow must list their columns in the same order: time, the
 * three gauges, status, alarms, relays, then the Poll result.
 */
#include "PollRecord.h"

#include "StatusMap.h"

#include <QStringList>

namespace kestrel2 {

namespace {

// Local time to the millisecond, with no zone offset in the text.
QString TimeText(const QDateTime& time) { return time.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")); }
QString Percent(double value) { return QString::number(value, 'f', 1); }

// Writes exactly count columns of "1" or "0". value(k) gives 0 past the end of a short list, so a
// short list never shifts the later columns.
void AddBits(QStringList& fields, const QList<qint32>& values, int count)
{
    for (int k = 0; k < count; ++k)
        fields << (IsActive(values.value(k)) ? QStringLiteral("1") : QStringLiteral("0"));
}

}  // namespace

QString PollCsvHeader()
{
    QStringList fields{QStringLiteral("Time"), QStringLiteral("Position (%)"), QStringLiteral("Torque (%)"),
                       QStringLiteral("Analog input (%)")};
    fields << StatusCaptions() << AlarmCaptions();
    for (int relay = 1; relay <= RelayCount; ++relay)
        fields << QStringLiteral("Relay #%1").arg(relay);
    fields << QStringLiteral("Poll");
    return fields.join(QLatin1Char(','));
}

QString PollCsvRow(const PollRecord& record)
{
    QStringList fields{TimeText(record.time)};
    if (!record.ok) {
        // One empty field for each gauge, status, alarm and relay column, so the failure text
        // lands in the header's Poll column.
        const int empty = 3 + StatusCount + AlarmCount + RelayCount;
        for (int k = 0; k < empty; ++k)
            fields << QString();
        QString why = record.failure;
        // CSV quoting: a failure such as disk "full" becomes "failed: disk ""full""" in a single
        // field.
        why.replace(QLatin1Char('"'), QLatin1String("\"\""));
        fields << QStringLiteral("\"failed: %1\"").arg(why);
        return fields.join(QLatin1Char(','));
    }
    fields << Percent(record.position) << Percent(record.torque) << Percent(record.analogInput);
    AddBits(fields, record.status, StatusCount);
    AddBits(fields, record.alarms, AlarmCount);
    AddBits(fields, record.relays, RelayCount);
    fields << QStringLiteral("ok");
    return fields.join(QLatin1Char(','));
}

// Compares only the first AlarmCount entries. value(k) reads 0 for entries missing from either
// list, which is how an empty before is handled.
QList<AlarmEdge> AlarmEdges(const QList<qint32>& before, const QList<qint32>& after, const QDateTime& at)
{
    QList<AlarmEdge> edges;
    for (int k = 0; k < AlarmCount; ++k) {
        const bool was = IsActive(before.value(k));
        const bool is = IsActive(after.value(k));
        if (was != is) edges.append(AlarmEdge{at, k, is});
    }
    return edges;
}

}  // namespace kestrel2
