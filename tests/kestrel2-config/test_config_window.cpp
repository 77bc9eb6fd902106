// The configuration window driven headless with scripted dialogs: its layout,
// the mask view, download refusals, the document binding, open, save, print,
// service notes and the close question. No actuator is involved.
#include "RenderWindow.h"
#include "config/ConfigurationDocument.h"
#include "config/ConfigurationWindow.h"
#include "config/ParameterMap.h"
#include "config/ServiceNotes.h"
#include "main/DialogService.h"
#include "main/ToolWindows.h"
#include "monitor/MonitorWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrel2;

namespace {
const QString SaveQuestion = "Do you want to save the configuration";
const QString DownloadQuestion =
    "This action will modify the configuration of the actuator!!\r\n              Do You want to Continue?";

// Every test shares this one service, so init() resets it and installs a default responder before
// each test.
DialogService& dialogs() { return DialogService::instance(); }

// The messages after the change list that comes before every download (checked here to be one).
QStringList afterChangeList()
{
    // Takes all recorded message texts. The first must be the change list, recognised by its
    // closing download prompt; otherwise a single marker string is returned so a QCOMPARE fails
    // with readable output.
    QStringList texts = dialogs().messageTexts();
    if (texts.isEmpty() || !texts.first().endsWith(QStringLiteral("\r\n\r\nDo you want to go on with the download?")))
        return {QStringLiteral("<no change list first>")};
    // Only the change list is dropped because its body depends on the values. For example, [change
    // list, DownloadQuestion] becomes [DownloadQuestion].
    texts.removeFirst();
    return texts;
}

// Answers by message text; anything else gets the first button.
void answer(const QMap<QString, DialogAnswer>& answers)
{
    // The map is captured by value, so the responder outlives the caller's temporary. Each call
    // replaces whatever responder was installed before.
    dialogs().responder = [answers](const MessageRecord& m) {
        // Matching is on the whole message text, so a constant such as DownloadQuestion must agree
        // exactly, spacing and \r\n included, or the fallback below answers instead.
        if (answers.contains(m.text)) return answers.value(m.text);
        // The fallback goes ahead with the first button: Yes for YesNo and YesNoCancel, Retry for
        // RetryCancel, and Ok for any other set.
        switch (m.buttons) {
        case DialogButtons::YesNo:
        case DialogButtons::YesNoCancel: return DialogAnswer::Yes;
        case DialogButtons::RetryCancel: return DialogAnswer::Retry;
        default: return DialogAnswer::Ok;
        }
    };
}

// Looks up a typed child by object name. On a miss it warns with the name and returns nullptr, so
// the log shows which control was absent.
template <typename T>
T* child(QWidget& w, const QString& name)
{
    T* c = w.findChild<T*>(name);
    if (!c) qWarning("no child %s", qPrintable(name));
    return c;
}

// A line edit takes the text as is. A combo box selects the entry with that text; findText gives
// -1 when nothing matches, so "" leaves no entry selected, which is how the "no baud rate" row
// empties CmbBaud. A name matching neither control changes nothing.
void setText(QWidget& w, const QString& control, const QString& text)
{
    if (auto* edit = w.findChild<QLineEdit*>(control)) edit->setText(text);
    else if (auto* list = w.findChild<QComboBox*>(control)) list->setCurrentIndex(list->findText(text));
}

QString textOf(QWidget& w, const QString& control)
{
    // The lookup order is line edit, then combo box, then label, so the first kind found under the
    // name wins.
    if (auto* edit = w.findChild<QLineEdit*>(control)) return edit->text();
    // A combo box with no selection reads as an empty string, the same as an empty line edit.
    if (auto* list = w.findChild<QComboBox*>(control)) return list->currentIndex() < 0 ? QString() : list->currentText();
    if (auto* label = w.findChild<QLabel*>(control)) return label->text();
    // An unknown name gives a marker rather than an empty string, so comparing it against an empty
    // value fails visibly.
    return "<no control>";
}

// Fetches a menu action by object name and fires it synchronously. If the action is missing,
// QVERIFY2 records the failure and returns from this helper only, so nothing is triggered and the
// calling test carries on.
void trigger(QWidget& w, const QString& action)
{
    QAction* a = w.findChild<QAction*>(action);
    QVERIFY2(a, qPrintable(action));
    a->trigger();
}

// A configuration that passes the download checks.
void fill(QWidget& w)
{
    // Each value lies inside the ranges the download checks use. Address 7 is within 1–247,
    // deadband 2.5 within 0.0–25.5 and mask 5 within 0–255, and a baud rate is selected. Mask 5 is
    // why later checks expect the binary view 00000101.
    const QMap<QString, QString> values = {
        {"CmbCommsLossAction", "Stop"}, {"txtMinPosition", "0"},      {"txtMaxPosition", "100"},
        {"txtDeadband", "2.5"},         {"txtMit", "10"},             {"txtMask", "5"},
        {"txtCommsLossPosition", "50"}, {"txtHysteresis", "1.5"},     {"txtSlowModeRange", "10"},
        {"txtJammedTime", "30"},        {"txtManualMoveTravel", "5"}, {"txtWatchdogTime", "20"},
        {"CmbESDDI4", "ESD"},           {"txtAnalogMax", "1023"},     {"txtCommsTimer", "15"},
        {"txtAddress", "7"},            {"CmbBaud", "9600"},          {"cmbParityStop", "No Parity, 1 stop"},
        {"CmbDataBase", "MK 2"},        {"txtTag", "PUMP 4 INLET"},   {"TxtSite", "North works"},
        {"TxtServiceEng", "A. Engineer"},
    };
    // QMap iterates in key order, not in the order written above, so the controls are filled
    // alphabetically by name.
    for (auto it = values.cbegin(); it != values.cend(); ++it) setText(w, it.key(), it.value());
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened yields an empty array, so a missing file compares equal to an
    // empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool runSql(const QString& path, const QString& statement)
{
    bool ok = false;
    {
        // The fixed connection name "test-sql" is reused by every call. The inner scope destroys
        // this handle before removeDatabase, which Qt requires so that the connection is no longer
        // in use when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test-sql");
        db.setDatabaseName(path);
        // exec runs only if open succeeded. For an SQLite path that does not exist yet, open
        // creates the file, which is how nomaster.avc comes into being.
        ok = db.open() && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase("test-sql");
    return ok;
}

} // namespace

// QtTest runs these private slots in declaration order, calling init() before and cleanup() after
// each one. Each _data slot supplies the rows for the slot of the same name.
class TestConfigWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void layoutAndTexts();
    void maskBinaryView_data();
    void maskBinaryView();
    void downloadAskedNoDoesNothing();
    void downloadRefusal_data();
    void downloadRefusal();
    void failedUploadOnlyStampsTheDate();
    void editsAreCommittedOnClose();
    void saveFollowsTheNameRule_data();
    void saveFollowsTheNameRule();
    void saveOverAnExistingFileReplacesIt();
    void saveThatCannotWriteSaysSo();
    void openAsksTheSaveQuestionThenReplaces();
    void openSavesPendingEditsWhenAsked();
    void openRefusesWhatIsNotADocument_data();
    void openRefusesWhatIsNotADocument();
    void damagedWorkingDocumentIsReported();
    void printToPdf();
    void printCancelledAndFailed();
    void serviceNotesGoToTheLauncher();
    void navigationClosesWithTheSaveQuestion();
    void helpShowsTheHelpPrompt();

private:
    // Points the application's data location at a temporary folder, so the working document and
    // service notes never touch the real home.
    QTemporaryDir dataHome;
    // Holds saved documents and reports; it is shared by every test and persists until the whole
    // run ends.
    QTemporaryDir work;
    // Every URL handed to the service-notes launcher, in call order.
    QList<QUrl> launched;
    // The value the launcher reports back, so a test can make the launch fail.
    bool launcherWorks = true;
};

void TestConfigWindow::initTestCase()
{
    QVERIFY(dataHome.isValid() && work.isValid());
    // Set before any code resolves a data path, so WorkingDocumentPath() falls under dataHome from
    // the first test on.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    QCoreApplication::setApplicationName("kestrel2");
    // Without this, closing every top-level window in cleanup() could end the application between
    // tests.
    QApplication::setQuitOnLastWindowClosed(false);
    dialogs().setScripted(true);
    // The launcher only records the URL and returns launcherWorks; nothing is actually opened.
    SetServiceNotesLauncher([this](const QUrl& url) {
        launched.append(url);
        return launcherWorks;
    });
}

void TestConfigWindow::init()
{
    // Clears recorded messages and file dialogs from the previous test; the responder is set again
    // on the next line.
    dialogs().reset();
    // Answering No to the save question avoids a file dialog; in editsAreCommittedOnClose the
    // record still reaches the working document.
    answer({{SaveQuestion, DialogAnswer::No}});
    // Each test starts with no working document, so a new window shows empty fields unless the
    // test writes one.
    QFile::remove(WorkingDocumentPath());
    // A fixed clock makes the stamped date text predictable; failedUploadOnlyStampsTheDate expects
    // exactly the text this time produces.
    FrmKXConfig::clock = [] { return QDateTime(QDate(2004, 2, 23), QTime(16, 56)); };
}

void TestConfigWindow::cleanup()
{
    // A test may have left a different responder, and closing windows can raise the save question,
    // so No is set again first.
    answer({{SaveQuestion, DialogAnswer::No}});
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    // Runs deleteLater() deletions now, so no window from this test survives into the next, where
    // ConfigurationWindowIfOpen() is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Clears the fixed clock set in init().
    FrmKXConfig::clock = nullptr;
}

void TestConfigWindow::layoutAndTexts()
{
    FrmKXConfig w;
    QCOMPARE(w.objectName(), QStringLiteral("FrmKXConfig"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Modbus Configuration"));
    QStringList bar;
    // Each entry reads objectName=text. The File and Diagnostics menus have actions without object
    // names, hence the leading "=".
    for (QAction* a : w.menuBar()->actions()) bar << a->objectName() + "=" + a->text();
    QCOMPARE(bar, (QStringList{"=&File", "mnuUpload=&Upload configuration", "MNUDownload=&Download configuration",
                               "mnuCompare=&Compare with actuator", "MnuReturn=&Main screen", "MnuKXgroup=M&onitor and control",
                               "mnuServiceNotes=&Service notes", "MnuHelp=&Help", "=D&iagnostics"}));
    QStringList file;
    // The first menu-bar action is File, and its submenu holds these four items.
    for (QAction* a : w.menuBar()->actions().first()->menu()->actions()) file << a->objectName() + "=" + a->text();
    QCOMPARE(file, (QStringList{"MnuOpen=&Open saved file", "mnuSave=&Save current file", "MnuPrint=&Print report",
                                "mnuSiteSurvey=Print site s&urvey"}));

    QCOMPARE(child<QGroupBox>(w, "fraConfiguration")->title(), QStringLiteral("Configuration"));
    QStringList labels;
    for (QLabel* l : w.findChildren<QLabel*>()) labels << l->text();
    // For every parameter this checks its caption, its range label when it has one, its control,
    // and for combo boxes the exact entry list in order.
    for (const Parameter& p : ParameterMap()) {
        QVERIFY2(labels.contains(p.caption), qPrintable(p.caption));
        if (!p.rangeLabel.isEmpty()) QVERIFY2(labels.contains(p.rangeLabel), qPrintable(p.rangeLabel));
        QWidget* control = w.findChild<QWidget*>(p.control);
        QVERIFY2(control, qPrintable(p.control));
        if (auto* list = qobject_cast<QComboBox*>(control)) {
            QStringList entries;
            for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
            QCOMPARE(entries, p.entries);
        }
    }
    // Captions that are not in the parameter map.
    for (const QString text : {"Site:", "Service Engineer:", "Date configuration downloaded to actuator:", "(Bin)"})
        QVERIFY2(labels.contains(text), qPrintable(text));
    // Every document field must have a control in the window.
    for (const DocumentField& f : DocumentFields()) QVERIFY2(w.findChild<QWidget*>(f.control), qPrintable(f.control));
    QVERIFY(w.findChild<QLineEdit*>("txtMaskBinary"));
    QVERIFY(w.findChild<QObject*>("datPrimaryRS"));
    QLabel* busy = child<QLabel>(w, "Toggle1");
    QCOMPARE(busy->text(), QStringLiteral("Communicating with actuator   Please wait!!!!!"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The busy label exists but stays hidden while nothing talks to the actuator.
    QVERIFY(!busy->isVisible());
    // Every caption is shown in full.
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisible() && !l->wordWrap() && !l->text().isEmpty())
            QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
    render(w, "config-window-empty.png");
    fill(w);
    // Replaces the date label with fixed text so the filled image does not change from run to run.
    child<QLabel>(w, "LblDate")->setText("Monday,  February   23,    2004        04:56 PM");
    render(w, "config-window-filled.png");
}

void TestConfigWindow::maskBinaryView_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("binary");
    // Each typed string is set in turn, and the binary view keeps showing the last value in 0–255.
    QTest::newRow("128") << QStringList{"128"} << "10000000";
    // 300 is over 255, so the view stays at 5.
    QTest::newRow("300 leaves it") << QStringList{"5", "300"} << "00000101";
    QTest::newRow("letter leaves it") << QStringList{"255", "a"} << "11111111";
    // Emptying the field also keeps the previous value, 3.
    QTest::newRow("emptied leaves it") << QStringList{"3", ""} << "00000011";
    // 2.5 rounds half to even, giving 2, which is 00000010.
    QTest::newRow("2.5 rounds to even") << QStringList{"2.5"} << "00000010";
}

void TestConfigWindow::maskBinaryView()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, binary);
    FrmKXConfig w;
    auto* mask = child<QLineEdit>(w, "txtMask");
    for (const QString& t : typed) mask->setText(t);
    QCOMPARE(child<QLineEdit>(w, "txtMaskBinary")->text(), binary);
}

void TestConfigWindow::downloadAskedNoDoesNothing()
{
    FrmKXConfig w;
    fill(w);
    // With the download question answered No, nothing after it is shown.
    answer({{DownloadQuestion, DialogAnswer::No}});
    trigger(w, "MNUDownload");
    QCOMPARE(afterChangeList(), QStringList{DownloadQuestion});
    // Index 0 is the change list, so index 1 is the download question.
    QCOMPARE(dialogs().messages().at(1).buttons, DialogButtons::YesNo);
    // The date label is stamped only by a download that goes ahead, so it stays empty here.
    QCOMPARE(textOf(w, "LblDate"), QString());
}

void TestConfigWindow::downloadRefusal_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("address 0") << "txtAddress" << "0"
                               << "Unable to download, Invalid Modbus address. \r\n  You must enter a number from 1 to 247.";
    // Non-numeric text yields a different message wording from an out-of-range number, and both
    // must match exactly.
    QTest::newRow("address x") << "txtAddress" << "x"
                               << "Unable to download, Invalid Modbus Base address. \r\n  You must enter a number from 1 to 247.";
    QTest::newRow("deadband 25.6") << "txtDeadband" << "25.6"
                                   << "Unable to download, Invalid Deadband. \r\n  You must enter a number from 0.0 to 25.5.";
    QTest::newRow("mask text") << "txtMask" << "x"
                               << "Unable to download, Invalid Auxiliary input mask. \r\n  You must enter a number from 0 to 255.";
    // setText with "" leaves the combo box without a selection.
    QTest::newRow("no baud rate") << "CmbBaud" << ""
                                  << "Unable to download, no Baud rate selected. \r\n  You must select an entry from the list.";
}

void TestConfigWindow::downloadRefusal()
{
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(QString, message);
    FrmKXConfig w;
    w.show();
    // The window must be active for the focus check below to mean anything.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    fill(w);
    setText(w, control, text);
    // Focus is moved away first, so the later comparison proves the refusal put focus on the
    // offending control.
    child<QLineEdit>(w, "TxtSite")->setFocus();
    trigger(w, "MNUDownload");
    // The question, then the refusal; nothing is written and the date stays.
    QCOMPARE(afterChangeList(), (QStringList{DownloadQuestion, message}));
    QCOMPARE(dialogs().messages().last().icon, DialogIcon::Warning);
    QCOMPARE(dialogs().messages().last().buttons, DialogButtons::Ok);
    QCOMPARE(QApplication::focusWidget(), w.findChild<QWidget*>(control));
    QCOMPARE(textOf(w, "LblDate"), QString());
}

void TestConfigWindow::failedUploadOnlyStampsTheDate()
{
    // The component's port is not open, so every read fails; the retry question is answered No.
    FrmKXConfig w;
    fill(w);
    // Answering No to the retry question ends the upload at the first failed read.
    answer({{"Communication disrupted.  Do you want to retry?", DialogAnswer::No}});
    trigger(w, "mnuUpload");
    // The date is stamped from the fixed clock even though nothing was read.
    QCOMPARE(textOf(w, "LblDate"), QStringLiteral("Monday,  February   23,    2004        04:56 PM"));
    QCOMPARE(textOf(w, "txtTag"), QStringLiteral("PUMP 4 INLET"));
    QCOMPARE(textOf(w, "CmbCommsLossAction"), QStringLiteral("Stop"));
    // After the failure the busy label is hidden again and the menu bar is re-enabled.
    QVERIFY(!child<QLabel>(w, "Toggle1")->isVisible());
    QVERIFY(w.menuBar()->isEnabled());
    for (const QString& m : dialogs().messageTexts()) QVERIFY2(!m.startsWith("Data error"), qPrintable(m));
}

void TestConfigWindow::editsAreCommittedOnClose()
{
    {
        // The inner scope destroys the window before the working document is read.
        FrmKXConfig w;
        w.show();
        fill(w);
        child<QLabel>(w, "LblDate")->setText("stamped");
        QVERIFY(w.close());
        // Closing asks only the save question. Its No, set in init(), still commits the record to
        // the working document without a file dialog.
        QCOMPARE(dialogs().messageTexts(), QStringList{SaveQuestion});
        QCOMPARE(dialogs().messages().first().buttons, DialogButtons::YesNo);
        QVERIFY(dialogs().fileDialogs().isEmpty());
    }
    ConfigurationRecord record;
    QVERIFY(ReadFirstRecord(WorkingDocumentPath(), record));
    QCOMPARE(record.value("Site"), QStringLiteral("North works"));
    QCOMPARE(record.value("Baud rate"), QStringLiteral("9600"));
    QCOMPARE(record.value("Comms loss action"), QStringLiteral("Stop"));
    QCOMPARE(record.value("Deadband"), QStringLiteral("2.5"));
    // Date holds the label's text as is, not a parsed date.
    QCOMPARE(record.value("Date"), QStringLiteral("stamped"));
    // A window opened afresh shows the record.
    FrmKXConfig again;
    // A new window loads the committed record, and the mask binary view is derived from the loaded
    // mask 5.
    QCOMPARE(textOf(again, "TxtServiceEng"), QStringLiteral("A. Engineer"));
    QCOMPARE(textOf(again, "cmbParityStop"), QStringLiteral("No Parity, 1 stop"));
    QCOMPARE(textOf(again, "txtTag"), QStringLiteral("PUMP 4 INLET"));
    QCOMPARE(textOf(again, "LblDate"), QStringLiteral("stamped"));
    QCOMPARE(textOf(again, "txtMaskBinary"), QStringLiteral("00000101"));
}

void TestConfigWindow::saveFollowsTheNameRule_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // A name without a suffix gets ".avc" added.
    QTest::newRow("report1") << "report1" << "report1.avc";
    QTest::newRow("report1.avc") << "report1.avc" << "report1.avc";
    // An upper-case suffix gets ".avc" appended anyway, so the suffix test is case sensitive.
    QTest::newRow("REPORT1.AVC") << "REPORT1.AVC" << "REPORT1.AVC.avc";
}

void TestConfigWindow::saveFollowsTheNameRule()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    // A fresh folder per row, so the listing shows only what this save wrote; QDir::Hidden also
    // lists any hidden file left beside it.
    QTemporaryDir folder;
    FrmKXConfig w;
    fill(w);
    // The queued name answers the next file dialog, here the one the save opens.
    dialogs().queueFileName(folder.filePath(chosen));
    trigger(w, "mnuSave");
    QCOMPARE(dialogs().fileDialogs().size(), 1);
    QCOMPARE(dialogs().fileDialogs().first().kind, FileDialogKind::Save);
    // The dialog opens preset with the document filter.
    QCOMPARE(dialogs().fileDialogs().first().presetFileName, QStringLiteral("*.avc"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{written});
    ConfigurationRecord record;
    QVERIFY(ReadFirstRecord(folder.filePath(written), record));
    QCOMPARE(record.value("Site"), QStringLiteral("North works"));  // the edits were committed first
    QVERIFY(dialogs().messages().isEmpty());
}

void TestConfigWindow::saveOverAnExistingFileReplacesIt()
{
    const QString target = work.filePath("existing.avc");
    FrmKXConfig w;
    fill(w);
    dialogs().queueFileName(target);
    trigger(w, "mnuSave");
    setText(w, "TxtSite", "Second site");
    dialogs().queueFileName(target);
    trigger(w, "mnuSave");
    // The second save overwrites the same file without asking.
    QVERIFY(dialogs().messages().isEmpty());  // replaced without a question
    ConfigurationRecord record;
    QVERIFY(ReadFirstRecord(target, record));
    QCOMPARE(record.value("Site"), QStringLiteral("Second site"));
    // Cancelling the dialog writes nothing.
    const QByteArray before = bytesOf(target);
    setText(w, "TxtSite", "Third");
    // An empty name stands for a cancelled dialog.
    dialogs().queueFileName(QString());
    trigger(w, "mnuSave");
    // The cancelled save leaves the file's bytes unchanged.
    QCOMPARE(bytesOf(target), before);
    QVERIFY(dialogs().messages().isEmpty());
}

void TestConfigWindow::saveThatCannotWriteSaysSo()
{
    FrmKXConfig w;
    fill(w);
    // Folders that do not exist make the write fail, so exactly one warning is expected.
    dialogs().queueFileName(work.filePath("no/such/folder/x"));
    trigger(w, "mnuSave");
    QCOMPARE(dialogs().messages().size(), 1);
    QVERIFY2(dialogs().messages().first().text.startsWith("Unable to save the configuration.\r\n"),
             qPrintable(dialogs().messages().first().text));
    QCOMPARE(dialogs().messages().first().icon, DialogIcon::Warning);
}

void TestConfigWindow::openAsksTheSaveQuestionThenReplaces()
{
    const QString saved = work.filePath("site-a.avc");
    {
        FrmKXConfig w;
        fill(w);
        setText(w, "TxtSite", "Site A");
        setText(w, "CmbBaud", "19200");
        dialogs().queueFileName(saved);
        trigger(w, "mnuSave");
        QVERIFY(w.close());
    }
    // What a save killed half-way left beside the document, and a file of another program's.
    const QString leftover = work.filePath(".site-b.avc.kestrel2-save-Kx7Kx7");
    const QString foreign = work.filePath(".site-b.avc.Kx7Kx7");
    for (const QString& path : {leftover, foreign}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytesOf(saved));
    }
    dialogs().reset();
    answer({{SaveQuestion, DialogAnswer::No}});
    // Uses the application's own window, so the test can check that the open keeps this same
    // window rather than replacing it.
    FrmKXConfig& w = ShowConfigurationWindow();
    setText(w, "TxtSite", "Site B, unsaved");
    setText(w, "CmbBaud", "300");
    dialogs().queueFileName(saved);
    trigger(w, "MnuOpen");
    QVERIFY(!QFileInfo::exists(leftover));  // the open in that folder removed ours, and only ours
    // The remove succeeding proves the foreign file was left in place.
    QVERIFY(QFile::remove(foreign));
    QCOMPARE(dialogs().fileDialogs().first().kind, FileDialogKind::Open);
    QCOMPARE(dialogs().fileDialogs().first().presetFileName, QStringLiteral("*.avc"));
    // Only the save question is asked, and it is answered No, so the unsaved Site B edits are
    // dropped.
    QCOMPARE(dialogs().messageTexts(), QStringList{SaveQuestion});
    // The working document becomes a byte copy of the opened file.
    QCOMPARE(bytesOf(WorkingDocumentPath()), bytesOf(saved));
    QCOMPARE(ConfigurationWindowIfOpen(), &w);
    QVERIFY(w.isVisible());
    QCOMPARE(textOf(w, "TxtSite"), QStringLiteral("Site A"));
    QCOMPARE(textOf(w, "CmbBaud"), QStringLiteral("19200"));
}

void TestConfigWindow::openSavesPendingEditsWhenAsked()
{
    const QString other = work.filePath("other-site.avc");
    const QString keep = work.filePath("pending.avc");
    {
        FrmKXConfig w;
        fill(w);
        setText(w, "TxtSite", "Other site");
        dialogs().queueFileName(other);
        trigger(w, "mnuSave");
        QVERIFY(w.close());
    }
    FrmKXConfig w;
    w.show();
    setText(w, "TxtSite", "Typed but not committed");
    answer({{SaveQuestion, DialogAnswer::Yes}});
    // Names are consumed in queue order: the open dialog comes first, then the save dialog behind
    // the save question's Yes.
    dialogs().queueFileName(other);  // the file to open
    dialogs().queueFileName(keep);   // where the save question's Yes saves
    trigger(w, "MnuOpen");
    ConfigurationRecord record;
    QVERIFY(ReadFirstRecord(keep, record));
    // The saved copy holds text that was typed but not committed, so the edits are committed
    // before saving.
    QCOMPARE(record.value("Site"), QStringLiteral("Typed but not committed"));
    QCOMPARE(textOf(w, "TxtSite"), QStringLiteral("Other site"));
}

void TestConfigWindow::openRefusesWhatIsNotADocument_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    // Data functions run once per test function, and these files stay in work for all of its rows.
    const QString garbage = work.filePath("garbage.avc");
    {
        QFile f(garbage);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A file of one repeated byte, not SQLite data.
        f.write(QByteArray(4096, '\x5a'));
    }
    QTest::newRow("garbage") << garbage << "not a configuration database";
    const QString otherTable = work.filePath("nomaster.avc");
    const QString emptyTable = work.filePath("emptytable.avc");
    // A real document whose record row is then deleted.
    QVERIFY(CreateEmptyDocument(emptyTable));
    // runSql creates a new SQLite file holding only an unrelated table.
    QVERIFY(runSql(otherTable, "CREATE TABLE notmaster (a TEXT)"));
    QVERIFY(runSql(emptyTable, "DELETE FROM mastertable"));
    QTest::newRow("SQLite without mastertable") << otherTable << "no table mastertable";
    QTest::newRow("empty mastertable") << emptyTable << "holds no configuration record";
    // This path is never created.
    QTest::newRow("missing") << work.filePath("gone.avc") << "does not exist";
}

void TestConfigWindow::openRefusesWhatIsNotADocument()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    FrmKXConfig w;
    w.show();
    fill(w);
    // Committing first gives the working document known bytes to compare against after the refused
    // open.
    QVERIFY(w.CommitRecord());
    setText(w, "TxtSite", "pending edit");
    const QByteArray before = bytesOf(WorkingDocumentPath());
    dialogs().queueFileName(path);
    trigger(w, "MnuOpen");
    // The document is checked before anything is closed, so the save question never appears.
    QCOMPARE(dialogs().messages().size(), 1);  // no save question: nothing is closed
    const MessageRecord& m = dialogs().messages().first();
    QVERIFY2(m.text.startsWith("Unable to open " + QDir::toNativeSeparators(path)) && m.text.contains(reason) &&
                 m.text.endsWith("The current configuration has not been changed."),
             qPrintable(m.text));
    QCOMPARE(m.icon, DialogIcon::Warning);
    // The working document and the pending edit both survive the refusal.
    QCOMPARE(bytesOf(WorkingDocumentPath()), before);
    QVERIFY(w.isVisible());
    QCOMPARE(textOf(w, "TxtSite"), QStringLiteral("pending edit"));
}

void TestConfigWindow::damagedWorkingDocumentIsReported()
{
    {
        QFile f(WorkingDocumentPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Overwrites the working document with bytes that are not a database, so constructing a
        // window reports a data error.
        f.write(QByteArray(2048, '\x01'));
    }
    FrmKXConfig w;
    // Exactly one Ok message is shown while the window is built.
    QCOMPARE(dialogs().messages().size(), 1);
    QVERIFY2(dialogs().messages().first().text.startsWith("Data error event hit err:"),
             qPrintable(dialogs().messages().first().text));
    QCOMPARE(dialogs().messages().first().buttons, DialogButtons::Ok);
    // Opening a saved document repairs it.
    const QString good = work.filePath("repair.avc");
    // Builds a valid document with a recognisable Site value.
    QVERIFY(CreateEmptyDocument(good));
    ConfigurationRecord record;
    QVERIFY(ReadFirstRecord(good, record));
    record["Site"] = "repaired";
    QVERIFY(WriteFirstRecord(good, record));
    w.show();
    dialogs().reset();
    answer({{SaveQuestion, DialogAnswer::No}});
    dialogs().queueFileName(good);
    trigger(w, "MnuOpen");
    QCOMPARE(textOf(w, "TxtSite"), QStringLiteral("repaired"));
    // An empty result from CheckDocument means no problem is found once the open has copied the
    // good file over.
    QCOMPARE(CheckDocument(WorkingDocumentPath()), QString());
}

void TestConfigWindow::printToPdf()
{
    FrmKXConfig w;
    fill(w);
    setText(w, "TxtSite", "Printed site");
    const QString pdf = work.filePath("window-report.pdf");
    // Queues a file to print to, which answers the print dialog.
    dialogs().queuePrintToFile(pdf);
    trigger(w, "MnuPrint");
    QCOMPARE(dialogs().messages().size(), 1);
    // The printer prompt comes before the print dialog, with Ok and Cancel.
    QCOMPARE(dialogs().messages().first().buttons, DialogButtons::OkCancel);
    QCOMPARE(dialogs().messages().first().text,
             QStringLiteral("You need a printer connected, or a PDF file to print to, to use the Print Function\r\n"
                            " Do you want to continue?"));
    // One print dialog was shown, with this title.
    QCOMPARE(dialogs().printDialogs(), QStringList{"Print report"});
    QProcess text;
    // The report's text is read back with the external pdftotext tool, with up to 10 seconds
    // allowed.
    text.start("pdftotext", {pdf, "-"});
    QVERIFY(text.waitForFinished(10000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(printed.contains("Printed site") && printed.contains("PUMP 4 INLET") && printed.contains("A. Engineer"),
             qPrintable(printed));
    // The record was committed before printing.
    ConfigurationRecord record;
    QVERIFY(ReadFirstRecord(WorkingDocumentPath(), record));
    // Printing committed the edited Site to the working document.
    QCOMPARE(record.value("Site"), QStringLiteral("Printed site"));
}

void TestConfigWindow::printCancelledAndFailed()
{
    FrmKXConfig w;
    fill(w);
    answer({{"You need a printer connected, or a PDF file to print to, to use the Print Function\r\n"
             " Do you want to continue?",
             DialogAnswer::Cancel}});
    // Cancelling the printer prompt means no print dialog opens.
    trigger(w, "MnuPrint");
    QVERIFY(dialogs().printDialogs().isEmpty());
    QCOMPARE(dialogs().messages().size(), 1);

    dialogs().reset();
    // The prompt gets Ok from the fallback, but with nothing queued the print dialog counts as
    // cancelled, so only the prompt is recorded.
    trigger(w, "MnuPrint");  // the print dialog is cancelled: no failure message
    QCOMPARE(dialogs().printDialogs().size(), 1);
    QCOMPARE(dialogs().messages().size(), 1);

    dialogs().reset();
    // An unwritable path makes printing fail: the prompt plus one warning.
    dialogs().queuePrintToFile(work.filePath("no/such/folder/r.pdf"));
    trigger(w, "MnuPrint");
    QCOMPARE(dialogs().messages().size(), 2);
    QCOMPARE(dialogs().messages().last().text,
             QStringLiteral("Unable to print.  Either you do not have a printer connected or the report could not be "
                            "written to the chosen file."));
    QCOMPARE(dialogs().messages().last().icon, DialogIcon::Warning);
}

void TestConfigWindow::serviceNotesGoToTheLauncher()
{
    FrmKXConfig w;
    launched.clear();
    launcherWorks = true;
    // With no notes file present, the first call must create it.
    QFile::remove(ServiceNotesPath());
    trigger(w, "mnuServiceNotes");
    QCOMPARE(launched, QList<QUrl>{QUrl::fromLocalFile(ServiceNotesPath())});
    QVERIFY(QFileInfo(ServiceNotesPath()).isFile());
    // The notes file sits in the same folder as the working document.
    QCOMPARE(QFileInfo(ServiceNotesPath()).absolutePath(), QFileInfo(WorkingDocumentPath()).absolutePath());
    QVERIFY(dialogs().messages().isEmpty());
    // Notes already written are kept.
    {
        QFile notes(ServiceNotesPath());
        QVERIFY(notes.open(QIODevice::Append));
        notes.write("valve serviced\n");
    }
    // With the launcher failing, the existing notes must be kept and a warning shown.
    launcherWorks = false;
    trigger(w, "mnuServiceNotes");
    QCOMPARE(bytesOf(ServiceNotesPath()), QByteArray("valve serviced\n"));
    QCOMPARE(dialogs().messages().size(), 1);
    QVERIFY(dialogs().messages().first().text.startsWith("Unable to open the service notes."));
    // Restored so later tests start with a working launcher.
    launcherWorks = true;
}

void TestConfigWindow::navigationClosesWithTheSaveQuestion()
{
    for (const QString& item : {QStringLiteral("MnuReturn"), QStringLiteral("MnuKXgroup")}) {
        dialogs().reset();
        // No to the retry question as well, since the window opened by navigation may try to read
        // from the actuator.
        answer({{SaveQuestion, DialogAnswer::No}, {"Communication disrupted.  Do you want to retry?", DialogAnswer::No}});
        FrmKXConfig& w = ShowConfigurationWindow();
        setText(w, "TxtSite", item);
        trigger(w, item);
        // Leaving through a navigation item asks the save question first.
        QCOMPARE(dialogs().messageTexts().value(0), SaveQuestion);
        // The window is deleted later, so posted deletions are run before checking it is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!ConfigurationWindowIfOpen());
        ConfigurationRecord record;
        QVERIFY(ReadFirstRecord(WorkingDocumentPath(), record));
        // Site carries the item's own name, so each iteration proves its own commit.
        QCOMPARE(record.value("Site"), item);
    }
    // The monitor window opened by navigation stays open after the loop.
    QVERIFY(MonitorWindowIfOpen());
    QVERIFY(MonitorWindowIfOpen()->isVisible());
}

void TestConfigWindow::helpShowsTheHelpPrompt()
{
    FrmKXConfig w;
    // Cancel is returned for every message, so only the help prompt's title is checked.
    dialogs().responder = [](const MessageRecord&) { return DialogAnswer::Cancel; };
    trigger(w, "MnuHelp");
    QVERIFY(!dialogs().messages().isEmpty());
    QCOMPARE(dialogs().messages().first().title, QStringLiteral("Help CD"));
}

// Supplies main(), creating the application object and running every slot above.
QTEST_MAIN(TestConfigWindow)
#include "test_config_window.moc"
