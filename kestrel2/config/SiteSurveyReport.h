#pragma once
// The site survey: one printable report of a backup folder, the summary table of
// every actuator first (and the error of each that could not be read), then one
// section per actuator with its configuration as the configuration report prints it.
#include "ConfigurationDocument.h"
#include "LineBackup.h"

#include <QList>
#include <QString>
#include <QStringList>

class QPrinter;
class QWidget;

namespace kestrel2 {

struct SiteSurvey {
    QString folder;
    QString summaryFile;              // the summary CSV read (the newest); empty when the folder has none
    QList<BackupResult> actuators;    // in the summary's order (without a summary: the documents by name)
    QList<ConfigurationRecord> records;  // one per actuator; empty for one that was not read
    QStringList problems;             // documents that are listed but missing or damaged
};

// Reads a backup folder: its newest summary and the documents it names, or, without a
// summary, every configuration document in it. False (with the reason) when it holds neither.
bool LoadSiteSurvey(const QString& folder, SiteSurvey& survey, QString* error = nullptr);

// The report as rich text, laid out as the configuration report is.
QString SiteSurveyHtml(const SiteSurvey& survey);

// Asks for a backup folder (starting at presetFolder), then prints its survey on a printer
// or into a PDF file, through the dialog service. False when nothing was printed.
bool PrintSiteSurvey(const QString& presetFolder, QWidget* parent = nullptr);

}  // namespace kestrel2
