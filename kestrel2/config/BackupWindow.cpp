/*
 * Runs the "Back up all" dialog. The constructor builds the address and folder fields, the run
 * controls, a results table and the survey and close buttons. BackUp turns the typed addresses
 * into targets, creates a fresh LineBackup engine on the shared link and starts it. The engine's
 * unitStarted, unitDone and finished signals then move the progress bar, add one table row per
 * actuator and, at the end, re-enable the inputs and show a summary. While the engine runs, only
 * Cancel stays enabled, and reject() turns Close or Escape into a cancel request rather than a
 * close.
 */
#include "BackupWindow.h"

#include "SiteSurveyReport.h"
#include "diagnostics/LinkStatusBar.h"
#include "main/DialogService.h"

#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kestrel2 {

namespace {
// Carriage return plus line feed joins the lines of the messages shown through DialogService.
const QString LineBreak = QStringLiteral("\r\n");

// Seeds the address field from the targets the window was opened with: units 3, 7 and 12 give "3,
// 7, 12". An empty list gives an empty field, and BackUp then asks for addresses.
QString addressText(const QList<BackupTarget>& targets)
{
    QStringList units;
    for (const BackupTarget& t : targets) units << QString::number(t.unit);
    return units.join(QStringLiteral(", "));
}
}  // namespace

// Keeps the link for engines made later, the listed targets (whose own settings win over the typed
// ones in BackUp) and the settings typed addresses are asked at. Only widgets are built here; no
// engine exists until Back up is pressed.
FrmBackup::FrmBackup(buslink::Buslink& component, const QList<BackupTarget>& targets, const QString& settings,
                     QWidget* parent)
    : QDialog(parent), link(component), listed(targets), typedSettings(settings)
{
    setObjectName(QStringLiteral("frmBackup"));
    setWindowTitle(QStringLiteral("Back up all"));
    setModal(true);

    // The address field starts with the listed units. The placeholder suggests commas and ranges.
    addresses = new QLineEdit(addressText(targets));
    addresses->setObjectName(QStringLiteral("txtAddresses"));
    addresses->setPlaceholderText(QStringLiteral("3, 7, 12-14"));
    // Defaults to the user's Documents folder. BackUp checks that the folder exists before
    // starting.
    folder = new QLineEdit(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    folder->setObjectName(QStringLiteral("txtFolder"));
    browseButton = new QPushButton(QStringLiteral("&Browse..."));
    browseButton->setObjectName(QStringLiteral("cmdBrowse"));
    connect(browseButton, &QPushButton::clicked, this, &FrmBackup::Browse);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browseButton);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Addresses:"), addresses);
    form->addRow(QStringLiteral("Folder:"), folderRow);
    auto* note = new QLabel(QStringLiteral("Typed addresses are asked at %1; found ones at the settings they answered at.")
                                .arg(settings));
    note->setObjectName(QStringLiteral("lblSettings"));
    note->setWordWrap(true);
    form->addRow(QString(), note);

    startButton = new QPushButton(QStringLiteral("&Back up"));
    startButton->setObjectName(QStringLiteral("cmdBackUp"));
    startButton->setDefault(true);
    connect(startButton, &QPushButton::clicked, this, &FrmBackup::BackUp);
    cancelButton = new QPushButton(QStringLiteral("&Cancel"));
    cancelButton->setObjectName(QStringLiteral("cmdCancel"));
    // Cancel stays off until a run starts, and ended turns it off again.
    cancelButton->setEnabled(false);
    connect(cancelButton, &QPushButton::clicked, this, &FrmBackup::Cancel);
    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("prgBackup"));
    // A 0..1 range at value 0 shows an empty bar until the first unitStarted sets the range to the
    // number of targets.
    progress->setRange(0, 1);
    progress->setValue(0);
    auto* run = new QHBoxLayout;
    run->addWidget(startButton);
    run->addWidget(cancelButton);
    run->addWidget(progress, 1);

    status = new QLabel(QStringLiteral("Press Back up to read every actuator in turn."));
    status->setObjectName(QStringLiteral("lblStatus"));
    status->setWordWrap(true);
    results = new QTableWidget(0, 4);
    results->setObjectName(QStringLiteral("grdResults"));
    results->setHorizontalHeaderLabels(
        {QStringLiteral("Address"), QStringLiteral("Tag name"), QStringLiteral("Module"), QStringLiteral("Document")});
    results->verticalHeader()->hide();
    results->horizontalHeader()->setStretchLastSection(true);
    // The tag name column is sized to twelve wide characters plus 16 pixels; the document column
    // takes whatever width is left.
    results->setColumnWidth(1, results->fontMetrics().horizontalAdvance(QStringLiteral("WWWWWWWWWWWW")) + 16);
    results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results->setSelectionBehavior(QAbstractItemView::SelectRows);
    results->setMinimumHeight(160);

    surveyButton = new QPushButton(QStringLiteral("Site &survey report..."));
    surveyButton->setObjectName(QStringLiteral("cmdSurvey"));
    connect(surveyButton, &QPushButton::clicked, this, &FrmBackup::SiteSurvey);
    closeButton = new QPushButton(QStringLiteral("Close"));
    closeButton->setObjectName(QStringLiteral("cmdClose"));
    // Close goes through reject(), which only cancels while a backup runs.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* end = new QHBoxLayout;
    end->addWidget(surveyButton);
    end->addStretch(1);
    end->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(run);
    layout->addWidget(status);
    layout->addWidget(results, 1);
    layout->addLayout(end);
    layout->addWidget(new LinkStatusBar(this));
    setMinimumWidth(560);
}

FrmBackup::~FrmBackup()
{
    // An engine still running ends with the window, without telling a window that is going.
    if (backup) backup->disconnect(this);
}

// With no engine (before the first Back up) the window counts as not running. A finished engine is
// kept, so engine() and ended can still read its results.
bool FrmBackup::isRunning() const { return backup && backup->isRunning(); }

// Opens the folder chooser at the current text. An empty result (the chooser cancelled) leaves the
// field as it was; a choice is shown with the platform's separators.
void FrmBackup::Browse()
{
    const QString chosen = DialogService::instance().fileName(FileDialogKind::Folder, QStringLiteral("Back up to folder"),
                                                              folder->text(), QString(), this);
    if (!chosen.isEmpty()) folder->setText(QDir::toNativeSeparators(chosen));
}

void FrmBackup::BackUp()
{
    // A second press while a run is under way is ignored.
    if (isRunning()) return;
    DialogService& dialogs = DialogService::instance();
    QList<int> units;
    QString why;
    // A parse failure with a reason reports that reason. An empty list with no reason, such as a
    // blank field, asks for addresses instead.
    if (!ParseAddressList(addresses->text(), units, &why) || units.isEmpty()) {
        dialogs.message(units.isEmpty() && why.isEmpty() ? QStringLiteral("Type the addresses to back up.")
                                                         : QStringLiteral("Unable to back up: ") + why,
                        DialogButtons::Ok, DialogIcon::Warning);
        addresses->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Separators are normalised and blanks trimmed before the check. A path that names a file
    // rather than a folder is refused as well.
    const QString target = QDir::fromNativeSeparators(folder->text().trimmed());
    if (target.isEmpty() || !QFileInfo(target).isDir()) {
        dialogs.message(QStringLiteral("Unable to back up: choose a folder that exists."), DialogButtons::Ok,
                        DialogIcon::Warning);
        folder->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Each unit takes the typed settings unless it appears among the listed targets, in which case
    // it takes the settings it answered at. If a unit is listed twice, the last entry wins.
    // Example: listed {7 at A} with typed settings B and addresses "3, 7" give 3 at B and 7 at A.
    QList<BackupTarget> targets;
    for (int unit : units) {
        BackupTarget t{unit, typedSettings};
        for (const BackupTarget& known : listed)
            if (known.unit == unit) t.settings = known.settings;
        targets << t;
    }

    // The table is cleared and a new engine replaces the previous one along with its results, so
    // rows and the summary cover only this run.
    results->setRowCount(0);
    backup = std::make_unique<LineBackup>(link);
    backup->setFolder(target);
    // This is the engine's decision for a document path that exists already. Yes maps to Replace,
    // No to KeepBoth, and any other answer, Cancel included, to Skip.
    backup->setExistingDocument([this](const QString& path) {
        const DialogAnswer answer = DialogService::instance().message(
            QStringLiteral("%1 exists already.").arg(QDir::toNativeSeparators(path)) + LineBreak +
                QStringLiteral("Replace it? (No keeps it and writes the new document beside it under a new name; "
                               "Cancel leaves this actuator out.)"),
            DialogButtons::YesNoCancel, DialogIcon::Question);
        return answer == DialogAnswer::Yes  ? ExistingDocument::Replace
               : answer == DialogAnswer::No ? ExistingDocument::KeepBoth
                                            : ExistingDocument::Skip;
    });
    // index is zero-based. Unit 12 as the first of 3 shows "Reading address 12 (1 of 3)" while the
    // bar sits at 0 of 3 until unitDone moves it.
    connect(backup.get(), &LineBackup::unitStarted, this, [this](int index, int total, int unit) {
        progress->setRange(0, total);
        progress->setValue(index);
        status->setText(QStringLiteral("Reading address %1 (%2 of %3)").arg(unit).arg(index + 1).arg(total));
    });
    connect(backup.get(), &LineBackup::unitDone, this, &FrmBackup::unitDone);
    connect(backup.get(), &LineBackup::finished, this, &FrmBackup::ended);
    // Everything that could start, change or leave the run is disabled. ended re-enables exactly
    // these six widgets.
    for (QWidget* w : std::initializer_list<QWidget*>{addresses, folder, browseButton, startButton, closeButton,
                                                      surveyButton})
        w->setEnabled(false);
    cancelButton->setEnabled(true);
    // Called after the connections are made, so the handlers are in place before the engine can
    // emit anything for this run.
    backup->start(targets);
}

// Only asks the engine to stop. The controls come back in ended, not here.
void FrmBackup::Cancel()
{
    if (backup) backup->cancel();
}

void FrmBackup::SiteSurvey()
{
    // Ignored during a run. The report is for the folder in the field, trimmed and with separators
    // normalised.
    if (isRunning()) return;
    PrintSiteSurvey(QDir::fromNativeSeparators(folder->text().trimmed()), this);
}

// Appends a row per finished actuator in arrival order: address, tag name, format, and either the
// document's file name or "not backed up: " plus the error. A failed row is coloured dark red
// throughout.
void FrmBackup::unitDone(const BackupResult& result)
{
    const int row = results->rowCount();
    results->insertRow(row);
    const QStringList cells{QString::number(result.unit), result.tagName, result.format,
                            result.ok() ? QFileInfo(result.document).fileName()
                                        : QStringLiteral("not backed up: ") + result.error};
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells.at(column));
        if (!result.ok()) item->setForeground(QColor(0xB0, 0x00, 0x00));
        results->setItem(row, column, item);
    }
    // The bar follows the engine's count of finished units, not the table's row count.
    progress->setValue(backup->done());
}

// Restores the six inputs, counts the engine's written and failed results, and reports them twice:
// as one line in the status label and as a fuller message box.
void FrmBackup::ended(bool cancelled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{addresses, folder, browseButton, startButton, closeButton,
                                                      surveyButton})
        w->setEnabled(true);
    cancelButton->setEnabled(false);
    const LineBackup& b = *backup;
    int written = 0;
    QStringList failed;
    for (const BackupResult& r : b.results()) {
        if (r.ok()) ++written;
        else failed << QStringLiteral("address %1: %2").arg(r.unit).arg(r.error);
    }
    // For example, 5 written out of 6 gives "5 of 6 actuators backed up to <folder>.", and a
    // cancel after 3 units adds " Cancelled after 3.".
    QString text = QStringLiteral("%1 of %2 actuators backed up to %3.")
                       .arg(written)
                       .arg(b.total())
                       .arg(QDir::toNativeSeparators(b.folder()));
    if (cancelled) text += QStringLiteral(" Cancelled after %1.").arg(b.done());
    status->setText(text);
    // A cancelled run leaves the bar where it stopped; only an uncancelled run fills it.
    if (!cancelled) progress->setValue(progress->maximum());
    // The summary file name, the engine's stopping reason and the per-address failures are added
    // after the status label has been set, so they appear only in the message box.
    if (!b.summaryPath().isEmpty()) text += LineBreak + QStringLiteral("Summary: ") + QFileInfo(b.summaryPath()).fileName();
    if (!b.failure().isEmpty()) text += LineBreak + QStringLiteral("The backup stopped: ") + b.failure();
    if (!failed.isEmpty()) text += LineBreak + QStringLiteral("Not backed up:") + LineBreak + failed.join(LineBreak);
    // The icon is a warning when any actuator failed or the engine reported a failure, and
    // information otherwise.
    DialogService::instance().message(text, DialogButtons::Ok,
                                      failed.isEmpty() && b.failure().isEmpty() ? DialogIcon::Information
                                                                                : DialogIcon::Warning);
}

// Escape and Close both arrive here. During a run they only request a cancel, so closing the
// dialog takes another Close after the run ends.
void FrmBackup::reject()
{
    // Closing while the backup runs would delete the engine under the read under way.
    if (isRunning()) {
        Cancel();
        return;
    }
    QDialog::reject();
}

}  // namespace kestrel2
