#pragma once
// A backup of a line: each actuator's configuration block is read and kept as a
// configuration document of its own in one folder, and a summary CSV lists them all
// (and the error of each that could not be read). The engine runs from the event
// loop one actuator at a time and knows no window: the backup window and the
// command line both drive it. An actuator that fails is noted and the others go on.
#include "ConfigurationDocument.h"
#include "ConfigurationDownload.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace buslink {
class Buslink;
}

namespace kestrel2 {

// One actuator to back up: its address and the line settings it answers at
// (empty: the component's settings as they are).
struct BackupTarget {
    int unit = 0;
    QString settings;
};

struct BackupResult {
    int unit = 0;
    QString settings;
    QString tagName;    // as the actuator holds it, blanks at the end removed
    QString format;     // "MK II", "MK 1" or "unknown"
    QDateTime readAt;   // when the block was read
    FormValues values;  // the parameters as an upload shows them, by control name
    QString document;   // the file written (absolute path); empty when none
    QString error;      // empty when the actuator was read and its document written
    bool ok() const { return error.isEmpty(); }
};

// What to do when a document's file name is taken already.
enum class ExistingDocument { Replace, KeepBoth, Skip };

// ---- Pure parts -------------------------------------------------------------------

// "3, 7, 12-14": the addresses 1 to 247 the text names, in its order, each once. False,
// with the reason, for anything else.
bool ParseAddressList(const QString& text, QList<int>& units, QString* why = nullptr);

// The document's file name: the tag name made safe for any file system, and the address:
// "FV-101_INLET_003.avc"; "unit_003.avc" without a tag.
QString BackupFileName(const QString& tagName, int unit);
// name, or "stem (2).avc", "stem (3).avc", ... : the first that `taken` says is free.
QString FreeFileName(const QString& name, const std::function<bool(const QString&)>& taken);
// The document's record: the parameters by field, the date stamp of the reading, site and engineer.
ConfigurationRecord BackupRecord(const BackupResult& result, const QString& site = QString(),
                                 const QString& engineer = QString());
// The summary CSV (RFC 4180, CRLF): address, settings, tag, MK format, document, time of
// reading (ISO 8601), error, then one column per parameter headed by its caption and unit.
QByteArray SummaryCsv(const QList<BackupResult>& results);
// The summary's file name for a backup started at `when`: "backup-summary-20261211-1914.csv".
QString SummaryFileName(const QDateTime& when);
// Reads a summary CSV back (the site survey report does); false when it is not one.
bool ReadSummaryCsv(const QByteArray& text, QList<BackupResult>& results, QString* error = nullptr);

// ---- The engine -------------------------------------------------------------------

class LineBackup : public QObject {
    Q_OBJECT
public:
    explicit LineBackup(buslink::Buslink& link, QObject* parent = nullptr);
    ~LineBackup() override;

    void setFolder(const QString& folder) { targetFolder = folder; }
    QString folder() const { return targetFolder; }
    // Asked for each document whose name is taken; without it the new one is kept beside (KeepBoth).
    void setExistingDocument(std::function<ExistingDocument(const QString& path)> ask) { existing = std::move(ask); }
    // Tries per read (1 or more; default 3) and the reply time-out for the backup (0: the component's).
    void setAttempts(int n) { attempts = qMax(1, n); }
    void setReplyTimeoutMs(int ms) { replyTimeoutMs = ms; }
    void setSite(const QString& text) { site = text; }
    void setEngineer(const QString& text) { engineer = text; }
    // The clock of the readings (tests fix it); the system clock when empty.
    std::function<QDateTime()> clock;

    // Starts; the backup runs from the event loop, one actuator at a time.
    void start(const QList<BackupTarget>& targets);
    // The same, waiting (letting events run) until it ends; true when every actuator was backed up.
    bool run(const QList<BackupTarget>& targets);
    // Ends the backup within the read under way; what was written stays.
    void cancel();

    bool isRunning() const { return running; }
    bool wasCancelled() const { return cancelled; }
    int done() const { return int(outcomes.size()); }
    int total() const { return int(plan.size()); }
    QList<BackupResult> results() const { return outcomes; }
    int failures() const;
    QString summaryPath() const { return summary; }
    // Why the backup could not run at all or could not write its summary (empty when it could).
    QString failure() const { return failureText; }

signals:
    void unitStarted(int index, int total, int unit);
    void unitDone(const kestrel2::BackupResult& result);
    void finished(bool cancelled);

private:
    void step();
    void finish();
    BackupResult backUp(const BackupTarget& target);
    bool readBlock(int unit, QList<int>& block, QString& error);
    bool writeDocument(BackupResult& result);

    buslink::Buslink& link;
    QString targetFolder;
    std::function<ExistingDocument(const QString&)> existing;
    int attempts = 3;
    int replyTimeoutMs = 0;
    QString site;
    QString engineer;
    QList<BackupTarget> plan;
    QList<BackupResult> outcomes;
    QString summary;
    QString failureText;
    QDateTime startedAt;
    bool running = false;
    bool cancelled = false;
    // The component as it was before the backup.
    QString savedSettings;
    int savedTimeoutMs = 2000;
    bool savedPortOpen = false;
};

}  // namespace kestrel2
