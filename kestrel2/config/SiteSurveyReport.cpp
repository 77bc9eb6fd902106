/*
 * Builds and prints a survey of a backup folder. LoadSiteSurvey fills a SiteSurvey in one of two
 * ways: from the newest summary CSV plus the documents it names, or, when there is no summary,
 * from each .avc document in the folder. SiteSurveyHtml renders that struct as a summary table,
 * then a page-broken section per actuator taken from ReportHtml. PrintSiteSurvey chains the folder
 * dialog, loading, the print dialog and PrintHtml. The actuators and records lists stay
 * index-aligned: record i belongs to actuator i, and an empty record means that actuator has no
 * readable document.
 */
#include "SiteSurveyReport.h"

#include "ConfigurationReport.h"
#include "ParameterComparison.h"
#include "main/DialogService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPrinter>

namespace kestrel2 {

namespace {
const QString LineBreak = QStringLiteral("\r\n");

// Escapes HTML so tag names, file names and error texts cannot break the report's markup.
QString cell(const QString& text) { return text.toHtmlEscaped(); }

// A result made from a document alone (a folder without a summary).
BackupResult resultOf(const QString& fileName, const ConfigurationRecord& record)
{
    // Only unit, tag name, format, document and values are filled; the other members keep their
    // defaults.
    BackupResult r;
    r.unit = record.value(QStringLiteral("Modbus address")).toInt();
    r.tagName = record.value(QStringLiteral("Tag name")).trimmed();
    const QString arrangement = record.value(QStringLiteral("Database format"));
    // "MK 2" is shown as "MK II"; any other format text is kept as it stands.
    r.format = arrangement == QLatin1String("MK 2") ? QStringLiteral("MK II") : arrangement;
    r.document = fileName;
    // Copies only the fields whose control names a known parameter, keyed by control name.
    for (const DocumentField& f : DocumentFields())
        if (ParameterByControl(f.control)) r.values.insert(f.control, record.value(f.field));
    return r;
}
}  // namespace

bool LoadSiteSurvey(const QString& folder, SiteSurvey& survey, QString* error)
{
    // Resets the survey first, so nothing from an earlier folder is carried over.
    survey = SiteSurvey{};
    survey.folder = folder;
    const QDir dir(folder);
    if (!dir.exists()) {
        if (error) *error = QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // The summaries' names carry the time the backup started, so the last by name is the newest.
    const QStringList summaries = dir.entryList({QStringLiteral("backup-summary-*.csv")}, QDir::Files, QDir::Name);
    if (!summaries.isEmpty()) {
        survey.summaryFile = dir.filePath(summaries.last());
        QFile file(survey.summaryFile);
        QString why;
        // A summary that cannot be opened or parsed fails the whole load; when the parser gives no
        // reason, the file's own error text is used.
        if (!file.open(QIODevice::ReadOnly) || !ReadSummaryCsv(file.readAll(), survey.actuators, &why)) {
            if (error)
                *error = QStringLiteral("%1 cannot be read: %2")
                             .arg(QDir::toNativeSeparators(survey.summaryFile), why.isEmpty() ? file.errorString() : why);
            return false;
        }
        // Appends one record per actuator, even an empty one, to keep records aligned with
        // actuators.
        for (const BackupResult& r : survey.actuators) {
            ConfigurationRecord record;
            // An actuator with no document name keeps an empty record.
            if (!r.document.isEmpty()) {
                const QString path = dir.filePath(r.document);
                const QString problem = CheckDocument(path);
                // Either check may fail; when only ReadFirstRecord fails, the problem text after
                // the name is empty.
                if (!problem.isEmpty() || !ReadFirstRecord(path, record)) {
                    survey.problems << QStringLiteral("%1: %2").arg(r.document, problem);
                    // Drops any partly read fields, so no section is printed for this actuator.
                    record.clear();
                }
            }
            survey.records << record;
        }
        // Succeeds even when every named document failed; those failures are listed in problems.
        return true;
    }
    // Without a summary, each .avc document in name order becomes one actuator.
    for (const QString& name : dir.entryList({QStringLiteral("*.avc")}, QDir::Files, QDir::Name)) {
        ConfigurationRecord record;
        const QString problem = CheckDocument(dir.filePath(name));
        if (!problem.isEmpty() || !ReadFirstRecord(dir.filePath(name), record)) {
            survey.problems << QStringLiteral("%1: %2").arg(name, problem);
            // An unreadable document adds only a problem line, with no actuator entry.
            continue;
        }
        survey.actuators << resultOf(name, record);
        survey.records << record;
    }
    // Fails only when the folder gave neither an actuator nor a problem, so a folder whose
    // documents all failed still prints its problem list.
    if (survey.actuators.isEmpty() && survey.problems.isEmpty()) {
        if (error)
            *error = QStringLiteral("the folder %1 holds no backup (no summary and no configuration document)")
                         .arg(QDir::toNativeSeparators(folder));
        return false;
    }
    return true;
}

QString SiteSurveyHtml(const SiteSurvey& survey)
{
    QString html;
    html += QStringLiteral("<h2>Kestrel II &mdash; Site survey</h2>");
    html += QStringLiteral("<p>Backup folder: %1<br>").arg(cell(QDir::toNativeSeparators(survey.folder)));
    html += survey.summaryFile.isEmpty()
                ? QStringLiteral("No backup summary: the configuration documents in the folder.</p>")
                : QStringLiteral("Summary: %1</p>").arg(cell(QFileInfo(survey.summaryFile).fileName()));
    int read = 0;
    // Counts the actuators whose result reports ok().
    for (const BackupResult& r : survey.actuators) read += r.ok() ? 1 : 0;
    html += QStringLiteral("<p>%1 actuators, %2 read.</p>").arg(survey.actuators.size()).arg(read);
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\" "
                           "style=\"border-collapse: collapse; border-color: #808080;\">");
    html += QStringLiteral("<tr style=\"background-color: #e8e8e8;\"><th align=\"left\">Address</th>"
                           "<th align=\"left\">Tag name</th><th align=\"left\">Module</th>"
                           "<th align=\"left\">Read at</th><th align=\"left\">Document or error</th></tr>");
    for (const BackupResult& r : survey.actuators) {
        // The last column shows the document name for an actuator that was read, otherwise its
        // error in red.
        const QString last = r.ok() ? cell(r.document)
                                    : QStringLiteral("<span style=\"color: #b00000;\">not read: %1</span>").arg(cell(r.error));
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>")
                    .arg(r.unit)
                    .arg(cell(r.tagName), cell(r.format),
                         cell(r.readAt.isValid() ? r.readAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString()),
                         last);
    }
    html += QStringLiteral("</table>");
    if (!survey.problems.isEmpty()) {
        html += QStringLiteral("<p><b>Documents that could not be read:</b><br>");
        for (const QString& p : survey.problems) html += cell(p) + QStringLiteral("<br>");
        html += QStringLiteral("</p>");
    }
    // records.value(i) gives an empty record past the end of the list, so an actuator without a
    // readable record gets no section.
    for (int i = 0; i < survey.actuators.size(); ++i) {
        const BackupResult& r = survey.actuators.at(i);
        if (survey.records.value(i).isEmpty()) continue;
        // Each actuator's section starts on a new printed page.
        html += QStringLiteral("<h3 style=\"page-break-before: always;\">Address %1 &mdash; %2</h3>")
                    .arg(r.unit)
                    .arg(cell(r.tagName.isEmpty() ? QStringLiteral("(no tag name)") : r.tagName));
        QString section = ReportHtml(survey.records.at(i));
        // The section's own heading is the actuator's, above.
        section.remove(QStringLiteral("<h2>Kestrel II &mdash; Modbus Configuration report</h2>"));
        html += section;
    }
    return html;
}

bool PrintSiteSurvey(const QString& presetFolder, QWidget* parent)
{
    DialogService& dialogs = DialogService::instance();
    const QString folder = dialogs.fileName(FileDialogKind::Folder, QStringLiteral("Site survey of backup folder"),
                                            presetFolder, QString(), parent);
    // An empty name means the folder dialog was cancelled.
    if (folder.isEmpty()) return false;
    SiteSurvey survey;
    QString error;
    if (!LoadSiteSurvey(folder, survey, &error)) {
        dialogs.message(QStringLiteral("Unable to make the site survey: ") + error, DialogButtons::Ok,
                        DialogIcon::Warning);
        return false;
    }
    // Uses high resolution with 15 mm margins on every side.
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("Site survey"));
    printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    // Cancelling the print dialog returns false without a message.
    if (!dialogs.printDialog(printer, QStringLiteral("Print site survey"), parent)) return false;
    if (!PrintHtml(printer, SiteSurveyHtml(survey))) {
        dialogs.message(QStringLiteral("Unable to print.  Either you do not have a printer connected or the report "
                                       "could not be written to the chosen file."),
                        DialogButtons::Ok, DialogIcon::Warning);
        return false;
    }
    return true;
}

}  // namespace kestrel2
