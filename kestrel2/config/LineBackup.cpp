/*
 * Reads each actuator's configuration block over the bus, keeps it as a document of its own, and
 * writes and reads back the summary CSV. The free functions name files, build the document record
 * and turn results to and from CSV, and the engine relies on them. start saves the component's
 * settings, time-out and port state. step then runs once per target from the event loop and calls
 * backUp, which switches line settings, reads the block with retries, finds the format and writes
 * the document. finish restores the component and writes the summary, and the cancelled flag set
 * by cancel or the destructor is checked by step, readBlock and backUp.
 */
#include "LineBackup.h"

#include "ParameterComparison.h"
#include "ParameterMap.h"
#include "base/EventWait.h"
#include "link/ActuatorSearch.h"
#include "search/UnitSearch.h"
#include "shell/Buslink.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <exception>

namespace kestrel2 {

namespace {

const QString LineBreak = QStringLiteral("\r\n");

// Quotes a field only when a CSV reader could misread it: for a comma, a quote, a line break, or
// blanks at either end. Quotes inside are doubled, so say "hi" becomes "say ""hi""" in quotes.
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')) && text.trimmed() == text)
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

QStringList fixedHeader()
{
    return {QStringLiteral("Address"),  QStringLiteral("Settings"),        QStringLiteral("Tag name"),
            QStringLiteral("MK format"), QStringLiteral("Document"),       QStringLiteral("Time of reading"),
            QStringLiteral("Error")};
}

// A heading such as "Stroke (mm)", or the bare caption when the unit is empty. ReadSummaryCsv
// builds the same headings to recognise a summary.
QString parameterHeading(const Parameter& p)
{
    return p.unit.isEmpty() ? p.caption : QStringLiteral("%1 (%2)").arg(p.caption, p.unit);
}

// Splits CSV text into records of fields (quoted fields may hold commas, quotes and line breaks).
QList<QStringList> parseCsv(const QString& text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool any = false;
    // In a quoted field, a doubled quote stands for one quote and a single quote ends the quoting.
    // Outside quotes, a comma ends a field and CR, LF or CRLF ends a record. For a,"b,c" the
    // record is ["a", "b,c"].
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
            any = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
            // A blank line holds no field and is skipped, while a line holding only "" or "," is
            // kept as [""] or ["", ""].
            if (any || !field.isEmpty()) {
                record << field;
                records << record;
            }
            record.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // The last record needs no closing line break.
    if (any || !field.isEmpty()) {
        record << field;
        records << record;
    }
    return records;
}

}  // namespace

// ---- Pure parts -------------------------------------------------------------------

bool ParseAddressList(const QString& text, QList<int>& units, QString* why)
{
    QList<int> found;
    const QStringList parts = text.split(QLatin1Char(','));
    // Each address is kept once, at its first place: "3, 7, 3-5" gives 3, 7, 4, 5.
    for (const QString& part : parts) {
        int first = 0;
        int last = 0;
        if (!buslink::ParseUnitRange(part, first, last)) {
            if (why)
                *why = QStringLiteral("\"%1\" is not an address or a range of addresses from 1 to 247 (write 3, 7, 12-14)")
                           .arg(part.trimmed());
            return false;
        }
        for (int unit = first; unit <= last; ++unit)
            if (!found.contains(unit)) found << unit;
    }
    // units is set only on success and is left as it was when any part fails.
    units = found;
    return true;
}

QString BackupFileName(const QString& tagName, int unit)
{
    // Letters, digits, '-' and '.' stay; anything else (blanks, slashes, colons, other
    // scripts) becomes '_'; runs of '_' become one and none lead or end; no leading dot.
    QString safe;
    for (const QChar c : tagName.trimmed()) {
        // The unicode() test keeps letters and digits from other scripts out, so "FV 101/Inlet" at
        // address 3 becomes "FV_101_Inlet_003.avc".
        const bool plain = c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.'));
        safe += plain ? c : QLatin1Char('_');
    }
    static const QRegularExpression runs(QStringLiteral("_+"));
    safe.replace(runs, QStringLiteral("_"));
    while (safe.startsWith(QLatin1Char('_')) || safe.startsWith(QLatin1Char('.'))) safe.remove(0, 1);
    while (safe.endsWith(QLatin1Char('_')) || safe.endsWith(QLatin1Char('.'))) safe.chop(1);
    if (safe.isEmpty()) safe = QStringLiteral("unit");
    // The address is padded with zeros to three digits, so 7 gives "007".
    return QStringLiteral("%1_%2.avc").arg(safe).arg(unit, 3, 10, QLatin1Char('0'));
}

QString FreeFileName(const QString& name, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name)) return name;
    // A name without ".avc" keeps its whole text as the stem, and ".avc" is still added to each
    // candidate.
    const QString stem = name.endsWith(QLatin1String(".avc")) ? name.chopped(4) : name;
    // The loop runs until taken answers false, so it ends only when some candidate is free.
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2).avc").arg(stem).arg(n);
        if (!taken(candidate)) return candidate;
    }
}

ConfigurationRecord BackupRecord(const BackupResult& result, const QString& site, const QString& engineer)
{
    ConfigurationRecord record;
    // Every document field is put in first, empty, so the record has all of them even when a
    // parameter was not read.
    for (const DocumentField& f : DocumentFields()) record.insert(f.field, QString());
    for (auto it = result.values.cbegin(); it != result.values.cend(); ++it) {
        const QString field = DocumentFieldOf(it.key());
        // A code without a list entry leaves the field empty, as an upload leaves the list.
        if (!field.isEmpty() && !it.value().startsWith(QLatin1String("code "))) record.insert(field, it.value());
    }
    // These three are set last and so win over any parameter mapped to the same field.
    record.insert(QStringLiteral("Site"), site);
    record.insert(QStringLiteral("Service Engineer"), engineer);
    record.insert(QStringLiteral("Date"), FormatDateStamp(result.readAt));
    return record;
}

QByteArray SummaryCsv(const QList<BackupResult>& results)
{
    QStringList header = fixedHeader();
    for (const Parameter& p : ParameterMap()) header << parameterHeading(p);
    QStringList lines{header.join(QLatin1Char(','))};
    for (const BackupResult& r : results) {
        // The document column holds only the file name, and the time is empty for an actuator that
        // was never read.
        QStringList fields{QString::number(r.unit),
                           r.settings,
                           r.tagName,
                           r.format,
                           r.document.isEmpty() ? QString() : QFileInfo(r.document).fileName(),
                           r.readAt.isValid() ? r.readAt.toString(Qt::ISODate) : QString(),
                           r.error};
        // Columns follow ParameterMap's order, and a parameter with no value writes an empty cell.
        for (const Parameter& p : ParameterMap()) fields << r.values.value(p.control);
        for (QString& f : fields) f = csvField(f);
        lines << fields.join(QLatin1Char(','));
    }
    // Every line ends with CRLF, the last one too, and the text is UTF-8.
    return (lines.join(LineBreak) + LineBreak).toUtf8();
}

QString SummaryFileName(const QDateTime& when)
{
    return QStringLiteral("backup-summary-%1.csv").arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

bool ReadSummaryCsv(const QByteArray& text, QList<BackupResult>& results, QString* error)
{
    const QList<QStringList> records = parseCsv(QString::fromUtf8(text));
    QStringList header = fixedHeader();
    for (const Parameter& p : ParameterMap()) header << parameterHeading(p);
    // The heading must match exactly, parameter columns included, so a CSV whose columns differ
    // from the current parameter map is rejected.
    if (records.isEmpty() || records.first() != header) {
        if (error) *error = QStringLiteral("it is not a backup summary (its first line is not the expected heading)");
        return false;
    }
    // results is cleared only after the heading matches. A later bad line returns false and leaves
    // the records read so far in results.
    results.clear();
    for (int i = 1; i < records.size(); ++i) {
        const QStringList& f = records.at(i);
        if (f.size() != header.size()) {
            if (error) *error = QStringLiteral("line %1 has %2 fields, not %3").arg(i + 1).arg(f.size()).arg(header.size());
            return false;
        }
        BackupResult r;
        // toInt gives 0 for an address cell that is not a number.
        r.unit = f.at(0).toInt();
        r.settings = f.at(1);
        r.tagName = f.at(2);
        r.format = f.at(3);
        r.document = f.at(4);
        r.readAt = QDateTime::fromString(f.at(5), Qt::ISODate);
        r.error = f.at(6);
        int column = int(fixedHeader().size());
        for (const Parameter& p : ParameterMap()) {
            // A failed actuator's empty cells stay out of values, while a good one gets every
            // parameter, empty ones too.
            if (!f.at(column).isEmpty() || r.ok()) r.values.insert(p.control, f.at(column));
            ++column;
        }
        results << r;
    }
    return true;
}

// ---- The engine -------------------------------------------------------------------

LineBackup::LineBackup(buslink::Buslink& component, QObject* parent) : QObject(parent), link(component) {}

LineBackup::~LineBackup()
{
    // finish then restores the component, writes the summary of what was done and emits
    // finished(true).
    if (running) {
        cancelled = true;
        finish();
    }
}

int LineBackup::failures() const
{
    int n = 0;
    for (const BackupResult& r : outcomes) n += r.ok() ? 0 : 1;
    // Targets never reached count as failures: with 5 planned and 3 done, 1 of them failed, the
    // result is 1 + 2 = 3.
    return n + int(plan.size() - outcomes.size());
}

void LineBackup::start(const QList<BackupTarget>& targets)
{
    // A second start while one is running is ignored.
    if (running) return;
    plan = targets;
    outcomes.clear();
    summary.clear();
    failureText.clear();
    cancelled = false;
    running = true;
    startedAt = clock ? clock() : QDateTime::currentDateTime();
    // These are what finish puts back, whatever happens to the backup.
    savedSettings = link.Settings();
    savedTimeoutMs = link.ReplyTimeout();
    savedPortOpen = link.port().portOpen();
    if (!QFileInfo(targetFolder).isDir() && !QDir().mkpath(targetFolder))
        failureText = QStringLiteral("Cannot make the folder %1").arg(QDir::toNativeSeparators(targetFolder));
    if (failureText.isEmpty()) {
        try {
            if (replyTimeoutMs > 0) link.setReplyTimeout(replyTimeoutMs);
            if (!savedPortOpen) link.setPortOpen(true);
        } catch (const std::exception& e) {
            failureText = QString::fromLocal8Bit(e.what());
        }
    }
    // Both paths are queued, so start returns first and even a failure to begin is reported
    // through finished from the event loop.
    QTimer::singleShot(0, this, failureText.isEmpty() ? &LineBackup::step : &LineBackup::finish);
}

bool LineBackup::run(const QList<BackupTarget>& targets)
{
    start(targets);
    while (running) buslink::LetPendingEventsRun(50);
    // A summary that could not be written sets failureText and so makes this false too.
    return failureText.isEmpty() && !cancelled && failures() == 0;
}

void LineBackup::cancel()
{
    if (!running) return;
    // step, readBlock and backUp check this flag between their steps.
    cancelled = true;
    try {
        // Exceptions are swallowed so that cancelling never throws to its caller.
        link.setCommBusy(false);  // ends the wait for the answer under way at once
    } catch (...) {
    }
}

void LineBackup::step()
{
    if (!running) return;
    if (cancelled || outcomes.size() >= plan.size()) {
        finish();
        return;
    }
    // Each finished actuator adds one outcome, so the count of outcomes is the index of the next
    // target.
    const int index = int(outcomes.size());
    emit unitStarted(index, int(plan.size()), plan.at(index).unit);
    BackupResult result = backUp(plan.at(index));
    // Leaving the result out of outcomes makes failures() count this actuator as not reached.
    if (cancelled && !result.ok()) {
        // The read under way was cut short: nothing was learnt of this actuator.
        finish();
        return;
    }
    outcomes << result;
    emit unitDone(result);
    // Each actuator gets its own event-loop turn, so other events run between actuators.
    QTimer::singleShot(0, this, &LineBackup::step);
}

void LineBackup::finish()
{
    if (!running) return;
    // Each restore has its own try, so one that throws does not stop the others.
    try {
        link.setReplyTimeout(savedTimeoutMs);
    } catch (...) {
    }
    try {
        if (link.Settings() != savedSettings) link.setSettings(savedSettings);
    } catch (...) {
    }
    try {
        // The port is closed only if start opened it.
        if (!savedPortOpen && link.port().portOpen()) link.setPortOpen(false);
    } catch (...) {
    }
    if (failureText.isEmpty() && !outcomes.isEmpty()) {
        const QString path = QDir(targetFolder).filePath(
            FreeFileName(SummaryFileName(startedAt), [this](const QString& n) { return QDir(targetFolder).exists(n); }));
        QSaveFile file(path);
        // QSaveFile writes to a temporary file and puts it in place only on commit.
        if (file.open(QIODevice::WriteOnly) && file.write(SummaryCsv(outcomes)) >= 0 && file.commit())
            summary = path;
        else
            failureText = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    }
    // running is cleared before the signal, so handlers see the backup ended and may start
    // another.
    running = false;
    emit finished(cancelled);
}

bool LineBackup::readBlock(int unit, QList<int>& block, QString& error)
{
    // The address text is the unit and the block's first register joined by ';': unit 12 gives
    // "12;" followed by ConfigurationBlockStart.
    const QVariant address(QStringLiteral("%1;%2").arg(unit).arg(ConfigurationBlockStart));
    for (int attempt = 0; attempt < attempts && !cancelled; ++attempt) {
        // values is read from index 1 to ConfigurationBlockSize below, and a status of -1 is taken
        // as a good read.
        buslink::VariantArray values(1, ConfigurationBlockSize);
        QVariant size(ConfigurationBlockSize);
        qint16 status = 0;
        try {
            // A component still waiting for an answer that will not come (the last unit's) is
            // put back first, as the register access does before its tries.
            if (link.CommBusy().toBool()) {
                link.setCommBusy(false);
                link.ClearCommPort();
                link.Refresh();
                link.setCommBusy(false);
            }
            link.ClearCommPort();
            status = link.ReadPLC(address, values, size);
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
            // An exception from the component uses up one attempt and the loop tries again.
            continue;
        }
        if (status == -1) {
            block.clear();
            for (int i = 1; i <= ConfigurationBlockSize; ++i) block << values[i].toInt();
            return true;
        }
        error = link.LastResult().text;
        if (error.isEmpty()) error = QStringLiteral("the read failed");
        // An exception is the actuator's answer: asking again gives the same.
        if (link.LastResult().outcome == buslink::Outcome::Exception) break;
    }
    // After a cancel, "cancelled" replaces whatever an earlier attempt reported.
    if (cancelled) error = QStringLiteral("cancelled");
    return false;
}

BackupResult LineBackup::backUp(const BackupTarget& target)
{
    BackupResult result;
    result.unit = target.unit;
    // An empty settings string means the component's settings as they are now, and settings are
    // changed only when they differ.
    result.settings = target.settings.isEmpty() ? link.Settings() : target.settings;
    try {
        if (link.Settings() != result.settings) link.setSettings(result.settings);
    } catch (const std::exception& e) {
        result.error = QString::fromLocal8Bit(e.what());
        return result;
    }
    QList<int> block;
    if (!readBlock(target.unit, block, result.error)) return result;
    // readAt is set only after a good read, so failed actuators leave the summary's time empty.
    result.readAt = clock ? clock() : QDateTime::currentDateTime();
    result.values = ActuatorValues(block);
    // The tag name's registers sit inside the block, starting TagNameReference -
    // ConfigurationBlockStart places from its start.
    result.tagName = DecodeTagName(block.mid(TagNameReference - ConfigurationBlockStart, TagNameRegisters));
    while (result.tagName.endsWith(QLatin1Char(' '))) result.tagName.chop(1);
    result.format = IdentifyActuator(link, target.unit).format;
    // A cancel noticed here writes no document for this actuator.
    if (cancelled) {
        result.error = QStringLiteral("cancelled");
        return result;
    }
    writeDocument(result);
    return result;
}

bool LineBackup::writeDocument(BackupResult& result)
{
    const QDir dir(targetFolder);
    QString name = BackupFileName(result.tagName, result.unit);
    if (dir.exists(name)) {
        // Without a callback, the new document is kept beside the old one. Replace keeps the name,
        // so the copy goes to the taken path.
        const ExistingDocument choice = existing ? existing(dir.filePath(name)) : ExistingDocument::KeepBoth;
        if (choice == ExistingDocument::Skip) {
            // A skipped document sets the error, so this actuator counts as a failure.
            result.error = QStringLiteral("not written: %1 exists and was kept").arg(name);
            return false;
        }
        if (choice == ExistingDocument::KeepBoth)
            name = FreeFileName(name, [&dir](const QString& n) { return dir.exists(n); });
    }
    // The document is made whole beside nothing of the engineer's, then copied into place
    // in one step, so the folder never holds a half-written document.
    QTemporaryDir scratch;
    const QString draft = scratch.filePath(QStringLiteral("draft.avc"));
    QString error;
    if (!scratch.isValid() || !CreateEmptyDocument(draft, &error) ||
        !WriteFirstRecord(draft, BackupRecord(result, site, engineer), &error) ||
        !CopyDocument(draft, dir.filePath(name), &error)) {
        // The text from the failing step is used when there is one, and a generic message
        // otherwise. scratch and its draft go when it leaves scope.
        result.error = error.isEmpty() ? QStringLiteral("cannot write %1").arg(name) : error;
        return false;
    }
    result.document = QFileInfo(dir.filePath(name)).absoluteFilePath();
    return true;
}

}  // namespace kestrel2
