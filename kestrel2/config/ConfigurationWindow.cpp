/*
 * Implements the configuration main window: a heading and a two-column parameter form built from
 * ParameterMap, bound to a working document through DocumentBinding. Menus upload the actuator's
 * configuration block into the form, compare with it, download the form as register writes, and
 * open, save and print the document. Register access lets events run, so every actuator operation
 * holds a BusyScope, which sets communicating, disables the menus except diagnostics and shows the
 * wait banner; most handlers and closeEvent check that flag first. Saving copies the working
 * document out, and opening copies a chosen file over it and reloads.
 */
#include "ConfigurationWindow.h"

#include "diagnostics/Diagnostics.h"

#include "CompareWindow.h"
#include "ConfigurationDocument.h"
#include "ParameterComparison.h"
#include "ConfigurationReport.h"
#include "DocumentBinding.h"
#include "ParameterMap.h"
#include "ServiceNotes.h"
#include "SiteSurveyReport.h"
#include "diagnostics/Diagnostics.h"
#include "link/ConnectionFailure.h"
#include "link/ConnectionWindow.h"
#include "link/RegisterAccess.h"
#include "main/DialogService.h"
#include "main/ToolWindows.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPageLayout>
#include <QPrinter>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrel2 {

namespace {
const QString LineBreak = QStringLiteral("\r\n");

// The leading blanks push the second line roughly under the middle of the first.
const QString DownloadQuestion =
    QStringLiteral("This action will modify the configuration of the actuator!!") + LineBreak +
    QStringLiteral("              Do You want to Continue?");
const QString CyclePowerQuestion =
    QStringLiteral("If you have modified the communicatons parameters of the actuator, you will need ") + LineBreak +
    QStringLiteral("to cycle the actuator power for the new settings to take effect.") + LineBreak + LineBreak +
    QStringLiteral("Are you going to cycle the power now?");
const QString ConfirmSettingsText = QStringLiteral(
    "Please confirm the communication settings in this program match the new parameters set in the actuator.");
const QString SaveQuestion = QStringLiteral("Do you want to save the configuration");
const QString PrintQuestion =
    QStringLiteral("You need a printer connected, or a PDF file to print to, to use the Print Function") + LineBreak +
    QStringLiteral(" Do you want to continue?");
const QString ChangeListHeading = QStringLiteral("The download will change these fields of the actuator:");
const QString NothingToChange = QStringLiteral(
    "The actuator already holds every value of this configuration: the download will change nothing.");
const QString ChangesUnknown =
    QStringLiteral("The actuator's configuration could not be read, so the fields the download will change "
                   "cannot be listed.");
const QString GoOnQuestion = QStringLiteral("Do you want to go on with the download?");
const QString SameConfiguration =
    QStringLiteral("The open document and the actuator hold the same configuration.");

// "the actuator at address 5 on port 1 (9600,e,8,1)"
QString describeActuator()
{
    // Reads the address, port and settings from the connection window on every call.
    const LinkDescription link = ConnectionWindow().DescribeLink();
    return QStringLiteral("the actuator at address %1 on port %2 (%3)").arg(link.address).arg(link.port).arg(link.settings);
}

const QString PrintFailure = QStringLiteral(
    "Unable to print.  Either you do not have a printer connected or the report could not be written to the chosen file.");

// Widths in average characters, so the form scales with the font.
int charactersWide(const QWidget* widget, int characters)
{
    // For example, 7 characters at an average width of 8 pixels give 56 plus a fixed 16, that is
    // 72 pixels.
    return widget->fontMetrics().averageCharWidth() * characters + 16;
}
} // namespace

// When set, stampDate uses this instead of the current time; when empty, the system clock is used.
std::function<QDateTime()> FrmKXConfig::clock;

// Shows the busy indicator and keeps the menus and the close box from starting a
// second operation while register access lets events run.
class FrmKXConfig::BusyScope {
public:
    // Marks the window busy before anything else, so a menu action or close that arrives while
    // registers are being accessed finds communicating set.
    explicit BusyScope(FrmKXConfig& window) : w(window)
    {
        w.communicating = true;
        w.enableMenus(false);
        w.Toggle1->show();
        w.setCursor(Qt::WaitCursor);
    }
    ~BusyScope() { end(); }
    // Can run more than once, but only the first call undoes the busy state; the destructor calls
    // it again harmlessly.
    void end()
    {
        if (!active) return;
        active = false;
        w.Toggle1->hide();
        w.unsetCursor();
        w.enableMenus(true);
        w.communicating = false;
    }
    // Copying is barred so that two scopes cannot both restore the same window's state.
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    FrmKXConfig& w;
    bool active = true;
};

// Order matters here. The error handler is set before any load, the controls exist before they are
// bound, and binding comes before loading so the loaded record fills them.
FrmKXConfig::FrmKXConfig(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FrmKXConfig"));
    setWindowTitle(QStringLiteral("Modbus Configuration"));
    datPrimaryRS = new DocumentBinding(this);
    datPrimaryRS->setObjectName(QStringLiteral("datPrimaryRS"));
    datPrimaryRS->dataError = [this](const QString& description) { showDataError(description); };
    buildMenus();
    buildForm();
    // Binds each document field to the control registered under its control name.
    for (const DocumentField& f : DocumentFields()) datPrimaryRS->bind(f.field, control(f.control));
    loadWorkingDocument();
}

FrmKXConfig::~FrmKXConfig() = default;

void FrmKXConfig::buildMenus()
{
    // Adds an action to a menu, or straight onto the menu bar when menu is null, names it and runs
    // the given member function when it is triggered.
    auto item = [this](QMenu* menu, const QString& text, const QString& name, void (FrmKXConfig::*step)()) {
        QAction* action = menu ? menu->addAction(text) : menuBar()->addAction(text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, step] { (this->*step)(); });
        return action;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    item(file, QStringLiteral("&Open saved file"), QStringLiteral("MnuOpen"), &FrmKXConfig::OpenSavedFile)
        ->setShortcut(QKeySequence::Open);
    item(file, QStringLiteral("&Save current file"), QStringLiteral("mnuSave"), &FrmKXConfig::SaveCurrentFile)
        ->setShortcut(QKeySequence::Save);
    item(file, QStringLiteral("&Print report"), QStringLiteral("MnuPrint"), &FrmKXConfig::PrintDocument)
        ->setShortcut(QKeySequence::Print);
    item(file, QStringLiteral("Print site s&urvey"), QStringLiteral("mnuSiteSurvey"), &FrmKXConfig::PrintSiteSurvey);
    item(nullptr, QStringLiteral("&Upload configuration"), QStringLiteral("mnuUpload"), &FrmKXConfig::Upload);
    item(nullptr, QStringLiteral("&Download configuration"), QStringLiteral("MNUDownload"), &FrmKXConfig::Download);
    item(nullptr, QStringLiteral("&Compare with actuator"), QStringLiteral("mnuCompare"),
         &FrmKXConfig::CompareWithActuator);
    item(nullptr, QStringLiteral("&Main screen"), QStringLiteral("MnuReturn"), &FrmKXConfig::ReturnToMainScreen);
    // "M" is the main screen's: the monitor takes "o".
    item(nullptr, QStringLiteral("M&onitor and control"), QStringLiteral("MnuKXgroup"),
         &FrmKXConfig::ShowMonitorAndControl);
    item(nullptr, QStringLiteral("&Service notes"), QStringLiteral("mnuServiceNotes"), &FrmKXConfig::ServiceNotes);
    QAction* help = menuBar()->addAction(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("MnuHelp"));
    connect(help, &QAction::triggered, this, [] { ShowHelpPrompt(); });
    // The returned menu is kept so enableMenus can leave it enabled.
    diagnosticsMenu = AddDiagnostics(this);
}

// Only top-level menu bar entries are toggled, so disabling File greys out all of its items at
// once.
void FrmKXConfig::enableMenus(bool on)
{
    // The diagnostics stay at hand while the window talks to the actuator: the traffic
    // of an upload or download is what one wants to watch.
    for (QAction* action : menuBar()->actions())
        if (action != diagnosticsMenu->menuAction()) action->setEnabled(on);
}

void FrmKXConfig::buildForm()
{
    auto* central = new QWidget(this);
    auto* page = new QVBoxLayout(central);

    // Document heading: site, engineer and the date stamp.
    auto* heading = new QFormLayout();
    heading->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* site = new QLineEdit(central);
    site->setObjectName(QStringLiteral("TxtSite"));
    auto* engineer = new QLineEdit(central);
    engineer->setObjectName(QStringLiteral("TxtServiceEng"));
    // The date is a label rather than an edit; only stampDate writes it, during upload and
    // download.
    LblDate = new QLabel(central);
    LblDate->setObjectName(QStringLiteral("LblDate"));
    LblDate->setFrameShape(QFrame::StyledPanel);
    LblDate->setFrameShadow(QFrame::Sunken);
    LblDate->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wide enough for 58 average characters, and as tall as a line edit so the heading rows line
    // up.
    LblDate->setMinimumWidth(charactersWide(LblDate, 58));
    LblDate->setMinimumHeight(site->sizeHint().height());
    heading->addRow(QStringLiteral("Site:"), site);
    heading->addRow(QStringLiteral("Service Engineer:"), engineer);
    heading->addRow(QStringLiteral("Date configuration downloaded to actuator:"), LblDate);
    // The heading widgets are registered under their object names so that control() finds them
    // when the constructor binds DocumentFields.
    controls.insert(site->objectName(), site);
    controls.insert(engineer->objectName(), engineer);
    controls.insert(LblDate->objectName(), LblDate);
    page->addLayout(heading);

    // The parameters in two columns: caption, control, range label.
    auto* frame = new QGroupBox(QStringLiteral("Configuration"), central);
    frame->setObjectName(QStringLiteral("fraConfiguration"));
    auto* grid = new QGridLayout(frame);
    grid->setHorizontalSpacing(8);
    const QList<Parameter>& map = ParameterMap();
    // Half the parameters, rounded up. With 15 parameters rowsPerColumn is 8: items 0 to 7 fill
    // the left half and items 8 to 14 fill rows 0 to 6 starting at grid column 4.
    const int rowsPerColumn = int((map.size() + 1) / 2);
    for (int i = 0; i < map.size(); ++i) {
        const Parameter& p = map.at(i);
        const int row = i % rowsPerColumn;
        const int column = i < rowsPerColumn ? 0 : 4;
        auto* caption = new QLabel(p.caption, frame);
        // The caption's name reuses the control name after its first three characters, so txtMask
        // gives lblMask.
        caption->setObjectName(QStringLiteral("lbl") + p.control.mid(3));
        grid->addWidget(caption, row, column);
        QWidget* editor = nullptr;
        // A parameter without entries gets a line edit, wider for a tag name. One with entries
        // gets a combo box with nothing selected until a document or upload sets it.
        if (p.entries.isEmpty()) {
            auto* edit = new QLineEdit(frame);
            edit->setFixedWidth(charactersWide(edit, p.kind == ParameterKind::TagName ? 16 : 7));
            editor = edit;
        } else {
            auto* list = new QComboBox(frame);
            list->addItems(p.entries);
            list->setCurrentIndex(-1);
            list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            editor = list;
        }
        editor->setObjectName(p.control);
        caption->setBuddy(editor);
        controls.insert(p.control, editor);
        if (p.control == QLatin1String("txtMask")) {
            // The mask also shows as eight binary digits (display only, not stored).
            auto* box = new QHBoxLayout();
            box->setContentsMargins(0, 0, 0, 0);
            box->setSpacing(6);
            box->addWidget(editor);
            auto* dec = new QLabel(p.rangeLabel, frame);
            dec->setObjectName(QStringLiteral("lblMaskDec"));
            box->addWidget(dec);
            txtMaskBinary = new QLineEdit(frame);
            txtMaskBinary->setObjectName(QStringLiteral("txtMaskBinary"));
            txtMaskBinary->setFixedWidth(charactersWide(txtMaskBinary, 10));
            txtMaskBinary->setReadOnly(true);
            box->addWidget(txtMaskBinary);
            auto* bin = new QLabel(QStringLiteral("(Bin)"), frame);
            bin->setObjectName(QStringLiteral("lblMaskBin"));
            box->addWidget(bin);
            box->addStretch(1);
            grid->addLayout(box, row, column + 1, 1, 2);
            // Every change of the mask text, whether typed, loaded or uploaded, refreshes the
            // binary view.
            connect(static_cast<QLineEdit*>(editor), &QLineEdit::textChanged, this, &FrmKXConfig::updateMaskBinary);
        } else {
            grid->addWidget(editor, row, column + 1);
            if (!p.rangeLabel.isEmpty()) {
                auto* range = new QLabel(p.rangeLabel, frame);
                range->setObjectName(QStringLiteral("lblRange") + p.control.mid(3));
                grid->addWidget(range, row, column + 2);
            }
        }
    }
    // The lists share one width, that of the widest, so their edges line up.
    int listWidth = 0;
    // Every list gets the widest size hint plus 12 pixels: hints of 90 and 130 give all lists 142
    // pixels.
    for (QComboBox* list : frame->findChildren<QComboBox*>())
        listWidth = std::max(listWidth, list->sizeHint().width() + 12);
    for (QComboBox* list : frame->findChildren<QComboBox*>()) list->setFixedWidth(listWidth);
    // A gap between the two columns; spare width goes to the captions.
    grid->setColumnMinimumWidth(3, 32);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(4, 1);
    page->addWidget(frame);

    // Hidden until a BusyScope shows it, and hidden again when the scope ends.
    Toggle1 = new QLabel(QStringLiteral("Communicating with actuator   Please wait!!!!!"), central);
    Toggle1->setObjectName(QStringLiteral("Toggle1"));
    Toggle1->setAlignment(Qt::AlignCenter);
    Toggle1->setStyleSheet(QStringLiteral("QLabel { background-color: #ffd700; color: black; font-weight: bold; "
                                          "border: 1px solid #806000; padding: 6px; }"));
    Toggle1->hide();
    page->addWidget(Toggle1);
    page->addStretch(1);
    setCentralWidget(central);
}

// Returns null for a name that was never registered; Download checks for that before moving focus.
QWidget* FrmKXConfig::control(const QString& name) const { return controls.value(name); }

void FrmKXConfig::loadWorkingDocument()
{
    QString error;
    // If the working document cannot be ensured, the error is shown and nothing is loaded, so the
    // form keeps what it held.
    if (!EnsureWorkingDocument(&error)) {
        showDataError(error);
        return;
    }
    datPrimaryRS->setDocumentPath(WorkingDocumentPath());
    datPrimaryRS->load();
}

void FrmKXConfig::showDataError(const QString& description)
{
    DialogService::instance().message(QStringLiteral("Data error event hit err:") + description);
}

void FrmKXConfig::stampDate()
{
    LblDate->setText(FormatDateStamp(clock ? clock() : QDateTime::currentDateTime()));
}

void FrmKXConfig::updateMaskBinary(const QString& maskText)
{
    // Text that MaskBinaryText cannot convert leaves the previous binary digits on screen.
    if (const auto binary = MaskBinaryText(maskText)) txtMaskBinary->setText(*binary);
}

// Collects the current text of every parameter control, keyed by control name. The heading fields
// are not included.
FormValues FrmKXConfig::formValues() const
{
    FormValues values;
    for (const Parameter& p : ParameterMap()) values.insert(p.control, DocumentBinding::controlText(control(p.control)));
    return values;
}

// The busy state lasts for the whole method. The date is stamped before the block is read, so it
// changes even when the read fails and the form is left untouched.
void FrmKXConfig::Upload()
{
    if (communicating) return;
    BusyScope busy(*this);
    stampDate();
    const auto block = ReadBlock(ConfigurationBlockStart, ConfigurationBlockSize);
    if (!block) return;
    for (const Parameter& p : ParameterMap())
        if (const auto text = UploadedText(p, *block)) DocumentBinding::setControlText(control(p.control), *text);
}

// Returns true only when the engineer answers Ok. The quiet read's scope closes before the
// question is asked, and a failed read does not stop the download: it only swaps the list for a
// warning that includes LastAttemptCause.
bool FrmKXConfig::ShowChangeList(const FormValues& values)
{
    std::optional<QList<qint32>> block;
    {
        BusyScope busy(*this);
        block = ReadBlockQuietly(ConfigurationBlockStart, ConfigurationBlockSize);
    }
    DialogService& dialogs = DialogService::instance();
    QString text;
    if (!block) {
        text = ChangesUnknown + LineBreak + LastAttemptCause();
    } else {
        // Compares the form's values with those decoded from the block. An empty list still asks
        // whether to go on, with the nothing-to-change text.
        const QList<ParameterDifference> changes = CompareParameters(values, ActuatorValues(*block));
        text = changes.isEmpty() ? NothingToChange : ChangeListHeading + LineBreak + DescribeDifferences(changes);
    }
    return dialogs.message(text + LineBreak + LineBreak + GoOnQuestion, DialogButtons::OkCancel,
                           block ? DialogIcon::Information : DialogIcon::Warning) == DialogAnswer::Ok;
}

void FrmKXConfig::CompareWithActuator()
{
    if (communicating) return;
    std::optional<QList<qint32>> block;
    {
        BusyScope busy(*this);
        block = ReadBlock(ConfigurationBlockStart, ConfigurationBlockSize);
    }
    if (!block) return;  // the register access has told the engineer
    // Compares the form's current values, saved or not, with the block just read. The compare
    // window is not modal, deletes itself on close and names the actuator from the current link.
    const QList<ParameterDifference> differences = CompareParameters(formValues(), ActuatorValues(*block));
    if (differences.isEmpty()) {
        DialogService::instance().message(SameConfiguration, DialogButtons::Ok, DialogIcon::Information);
        return;
    }
    auto* window = new FrmCompare(differences, describeActuator(), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->raise();
}

// The steps run in order: change list, the Yes/No warning, validation, then the writes. Any
// refusal before the writes leaves the actuator unchanged.
void FrmKXConfig::Download()
{
    if (communicating) return;
    DialogService& dialogs = DialogService::instance();
    if (!ShowChangeList(formValues())) return;
    if (dialogs.message(DownloadQuestion, DialogButtons::YesNo) != DialogAnswer::Yes) return;
    // The values are collected again after the two questions, and these are the ones validated and
    // written.
    const FormValues values = formValues();
    if (const auto refusal = ValidateDownload(values)) {
        dialogs.message(refusal->message, DialogButtons::Ok, DialogIcon::Warning);
        if (QWidget* field = control(refusal->control)) field->setFocus(Qt::OtherFocusReason);
        return;
    }
    {
        BusyScope busy(*this);
        stampDate();
        // Registers are written one at a time, each with a count of 1, in DownloadWrites order.
        // The first write with WriteOk false ends the download, and the date has already been
        // stamped by then.
        for (const RegisterWrite& write : DownloadWrites(values)) {
            qint16 count = 1;
            WriteRegs(QVariant(write.reference), QVariant(write.value), count);
            if (!WriteOk) return;
        }
    }
    // Declining the power-cycle question ends here. Otherwise the settings reminder is shown
    // whatever its answer, and the connection window is brought forward so its settings can be
    // matched to the actuator.
    if (dialogs.message(CyclePowerQuestion, DialogButtons::YesNo) != DialogAnswer::Yes) return;
    dialogs.message(ConfirmSettingsText, DialogButtons::OkCancel);
    FrmConnection& connection = ConnectionWindow();
    connection.show();
    connection.raise();
    connection.activateWindow();
}

// Pushes pending form edits into the working document, returning what DocumentBinding::commit
// reports.
bool FrmKXConfig::CommitRecord() { return datPrimaryRS->commit(); }

bool FrmKXConfig::SaveDocument()
{
    DialogService& dialogs = DialogService::instance();
    const QString chosen = dialogs.fileName(FileDialogKind::Save, QStringLiteral("Save current file"),
                                            DocumentFileNamePreset(), DocumentFileFilter(), this);
    // SaveTargetName turns the dialog's choice into the final path. An empty target saves nothing
    // and returns false. What gets saved is the working document, not the form, so the form must
    // be committed first.
    const QString target = SaveTargetName(chosen);
    if (target.isEmpty()) return false;
    QString error;
    if (!CopyDocument(WorkingDocumentPath(), target, &error)) {
        dialogs.message(QStringLiteral("Unable to save the configuration.") + LineBreak + error, DialogButtons::Ok,
                        DialogIcon::Warning);
        return false;
    }
    return true;
}

void FrmKXConfig::SaveCurrentFile()
{
    if (communicating) return;
    // Commits first so that the copy SaveDocument makes holds the edits on screen.
    CommitRecord();
    SaveDocument();
}

void FrmKXConfig::OpenSavedFile()
{
    if (communicating) return;
    DialogService& dialogs = DialogService::instance();
    const QString chosen = dialogs.fileName(FileDialogKind::Open, QStringLiteral("Open saved file"),
                                            DocumentFileNamePreset(), DocumentFileFilter(), this);
    // An empty choice, or a file with the preset's name, ends here and changes nothing.
    if (chosen.isEmpty() || QFileInfo(chosen).fileName() == DocumentFileNamePreset()) return;
    // Copies that a save killed half-way left in that folder go now.
    RemoveLeftoverCopies(QFileInfo(chosen).absolutePath());
    // A file that is not a configuration document is refused before anything is closed or replaced.
    const QString problem = CheckDocument(chosen);
    if (!problem.isEmpty()) {
        dialogs.message(QStringLiteral("Unable to open %1: %2.").arg(QDir::toNativeSeparators(chosen), problem) +
                            LineBreak + QStringLiteral("The current configuration has not been changed."),
                        DialogButtons::Ok, DialogIcon::Warning);
        return;
    }
    // Close (with its save question) and open again as the same window object, so the
    // window's slot in the tool's window list stays valid throughout.
    const bool deleteOnClose = testAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // close() runs closeEvent, so the save question and the commit of pending edits happen before
    // the working document is overwritten.
    close();
    setAttribute(Qt::WA_DeleteOnClose, deleteOnClose);
    QString error;
    // The working document is reloaded and the window shown again even when the copy fails, so the
    // form returns to the committed contents.
    if (!CopyDocument(chosen, WorkingDocumentPath(), &error))
        dialogs.message(QStringLiteral("Unable to open %1.").arg(QDir::toNativeSeparators(chosen)) + LineBreak + error +
                            LineBreak + QStringLiteral("The current configuration has not been changed."),
                        DialogButtons::Ok, DialogIcon::Warning);
    loadWorkingDocument();
    show();
    raise();
    activateWindow();
}

void FrmKXConfig::PrintDocument()
{
    if (communicating) return;
    DialogService& dialogs = DialogService::instance();
    if (dialogs.message(PrintQuestion, DialogButtons::OkCancel) != DialogAnswer::Ok) return;
    // Commits first because the report is read back from the working document, not from the form.
    // A failed commit, read or print all lead to the same failure message; cancelling the print
    // dialog shows nothing.
    bool printed = CommitRecord();
    if (printed) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setDocName(QStringLiteral("Configuration report"));
        // 15 mm on every side, the same margin RenderHtmlPage gives its images.
        printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        if (!dialogs.printDialog(printer, QStringLiteral("Print report"), this)) return;
        ConfigurationRecord record;
        printed = ReadFirstRecord(WorkingDocumentPath(), record) && PrintReport(printer, record);
    }
    if (!printed) dialogs.message(PrintFailure, DialogButtons::Ok, DialogIcon::Warning);
}

void FrmKXConfig::PrintSiteSurvey()
{
    if (communicating) return;
    // The namespace qualifier calls the free function rather than this member of the same name.
    kestrel2::PrintSiteSurvey(QString(), this);
}

void FrmKXConfig::ServiceNotes()
{
    QString error;
    // Not blocked while communicating. A failure to open is reported with its cause.
    if (!OpenServiceNotes(&error))
        DialogService::instance().message(QStringLiteral("Unable to open the service notes.") + LineBreak + error,
                                          DialogButtons::Ok, DialogIcon::Warning);
}

void FrmKXConfig::ReturnToMainScreen()
{
    // The main screen is shown only if the window actually closed; a close refused during
    // communication stops here.
    if (!close()) return;
    kestrel2::ShowMainWindow();
}

void FrmKXConfig::ShowMonitorAndControl()
{
    // As with the main screen, the monitor opens only after this window has closed.
    if (!close()) return;
    ShowMonitorWindow();
}

void FrmKXConfig::closeEvent(QCloseEvent* event)
{
    // Register access lets events run; closing in the middle of an upload or a
    // download would delete the window under it.
    if (communicating) {
        event->ignore();
        return;
    }
    // The question is asked first. The commit below runs whatever the answer, so No skips only the
    // copy, not the commit.
    const bool save = DialogService::instance().message(SaveQuestion, DialogButtons::YesNo) == DialogAnswer::Yes;
    // The pending edits go into the working document before it is copied, so the saved file holds them.
    CommitRecord();
    if (save) SaveDocument();
    unsetCursor();
    event->accept();
}

} // namespace kestrel2
