// Many actuators on one line, end to end through the real component against
// actuator-sim --units 3,7,12 on a pseudo-terminal: the compare window and the
// download's change list show exactly the fields changed on the simulator; a backup
// of the line where one unit falls silent half-way writes the others' documents whole
// and names the silent one; every backup document opens in the configuration window
// and holds what the simulator holds; and the same backup from the command line.
#include "ActuatorSimulator.h"
#include "config/BackupWindow.h"
#include "config/CompareWindow.h"
#include "config/ConfigurationWindow.h"
#include "config/LineBackup.h"
#include "config/ParameterComparison.h"
#include "config/ParameterMap.h"
#include "config/ConfigurationReport.h"
#include "config/SiteSurveyReport.h"
#include "RenderWindow.h"
#include "link/ConnectionWindow.h"
#include "link/RegisterAccess.h"
#include "main/DialogService.h"
#include "main/ToolWindows.h"
#include "shell/Buslink.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace kestrel2;

namespace {
const QString SaveQuestion = "Do you want to save the configuration";
const QString RetryQuestion = "Communication disrupted.  Do you want to retry?";
const QString DownloadQuestion =
    "This action will modify the configuration of the actuator!!\r\n              Do You want to Continue?";
const QList<int> Units{3, 7, 12};

DialogService& dialogs() { return DialogService::instance(); }

// The configuration block of one unit as the simulator holds it.
QList<int> blockOf(const QMap<int, int>& state)
{
    QList<int> block;
    for (int r = 400008; r < 400008 + ConfigurationBlockSize; ++r) block << state.value(r, -1);
    return block;
}

QStringList captions(const QTableWidget* table)
{
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows << table->item(row, 0)->text() + " | " + table->item(row, 2)->text() + " | " + table->item(row, 3)->text();
    return rows;
}
}  // namespace

class TestConfigLineE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void compareShowsTheFieldsChangedOnTheActuator();
    void backupGoesOnPastASilentActuator();
    void cancelEndsTheBackupWithinTheRead();
    void backupFromTheCommandLine();
    void cleanupTestCase();

private:
    QTemporaryDir home;
    std::unique_ptr<ActuatorSimulator> sim;
};

void TestConfigLineE2e::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    QCoreApplication::setApplicationName("kestrel2");
    QApplication::setQuitOnLastWindowClosed(false);
    dialogs().setScripted(true);
    if (!QFileInfo(ActuatorSimulator::program()).isExecutable()) QSKIP("actuator-sim is not built yet");
    sim = std::make_unique<ActuatorSimulator>();
    QVERIFY2(sim->start({"--units", "3,7,12"}), qPrintable(sim->errorText()));
    sim->mapToPortNumber(1);
    buslink::Buslink& link = Buslink1();
    link.setCommPort(1);
    link.setSettings("9600,n,8,1");
    link.setAddress(7);
    link.setReplyTimeout(300);  // a silent unit costs little
    link.setPortOpen(true);
    link.setEnabled(true);
    QVERIFY(link.PortOpen());
    // Each unit its own tag, so a document that came from the wrong unit shows.
    for (int unit : Units) sim->command(QStringLiteral("unit %1 tag VALVE %1").arg(unit));
    QVERIFY(sim->process().waitForOutput("OK tag VALVE 12"));
}

void TestConfigLineE2e::init()
{
    dialogs().reset();
    dialogs().responder = [](const MessageRecord& m) {
        if (m.text == SaveQuestion || m.text.startsWith(RetryQuestion)) return DialogAnswer::No;
        return m.buttons == DialogButtons::YesNo ? DialogAnswer::Yes : DialogAnswer::Ok;
    };
}

void TestConfigLineE2e::compareShowsTheFieldsChangedOnTheActuator()
{
    FrmKXConfig w;
    w.show();
    w.Upload();  // the document now holds unit 7's configuration
    QCOMPARE(w.findChild<QLineEdit*>("txtTag")->text().trimmed(), QStringLiteral("VALVE 7"));
    dialogs().reset();
    w.CompareWithActuator();
    QCOMPARE(dialogs().messageTexts(),
             QStringList{"The open document and the actuator hold the same configuration."});
    QVERIFY(!w.findChild<FrmCompare*>());

    // Changed behind the tool's back on unit 7 (and on its neighbours, which must not show).
    sim->command("unit 7 set 40011 77");
    sim->command("unit 7 set 40024 8");
    sim->command("unit 3 set 40012 99");
    sim->command("unit 12 tag OTHER");
    QVERIFY(sim->process().waitForOutput("OK tag OTHER"));
    dialogs().reset();
    w.CompareWithActuator();
    QVERIFY(dialogs().messages().isEmpty());
    auto* compare = w.findChild<FrmCompare*>();
    QVERIFY(compare);
    QCOMPARE(captions(compare->grdDifferences()),
             (QStringList{"Deadband | 1 | 7.7", "Baud rate | 9600 | 38400"}));
    QCOMPARE(compare->grdDifferences()->item(0, 1)->text(), QStringLiteral("%"));
    QVERIFY(compare->lblSummary()->text().startsWith("2 fields differ"));
    render(*compare, "compare-window.png");
    delete compare;

    // The download lists the same fields first; Cancel there writes nothing.
    dialogs().reset();
    dialogs().responder = [](const MessageRecord& m) {
        return m.buttons == DialogButtons::OkCancel ? DialogAnswer::Cancel : DialogAnswer::No;
    };
    const int writesBefore = sim->writes().size();
    w.Download();
    QCOMPARE(dialogs().messageTexts(),
             QStringList{"The download will change these fields of the actuator:\r\n"
                         "Deadband (%): document 1, actuator 7.7\r\n"
                         "Baud rate (baud): document 9600, actuator 38400\r\n\r\n"
                         "Do you want to go on with the download?"});
    QCOMPARE(sim->writes().size(), writesBefore);
    // Going on leads to the confirmation as it always was.
    dialogs().reset();
    dialogs().responder = [](const MessageRecord& m) {
        return m.buttons == DialogButtons::OkCancel ? DialogAnswer::Ok : DialogAnswer::No;
    };
    w.Download();
    QCOMPARE(dialogs().messageTexts().value(1), DownloadQuestion);
    dialogs().responder = [](const MessageRecord&) { return DialogAnswer::No; };
    w.close();
}

void TestConfigLineE2e::backupGoesOnPastASilentActuator()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A document of unit 3 is there already: kept, and the new one written beside it.
    QFile old(folder.filePath("VALVE_3_003.avc"));
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("the engineer's") > 0);
    old.close();

    QList<BackupTarget> found;
    for (int unit : Units) found << BackupTarget{unit, "9600,n,8,1"};
    FrmBackup window(Buslink1(), found, "9600,n,8,1");
    QCOMPARE(window.txtAddresses()->text(), QStringLiteral("3, 7, 12"));
    window.txtFolder()->setText(folder.path());
    dialogs().reset();
    dialogs().responder = [](const MessageRecord& m) {
        return m.buttons == DialogButtons::YesNoCancel ? DialogAnswer::No : DialogAnswer::Ok;
    };
    window.show();
    window.BackUp();
    QVERIFY(window.isRunning());
    // Unit 7 falls silent as its turn comes, after unit 3 has been read.
    connect(window.engine(), &LineBackup::unitStarted, this, [this](int index, int, int unit) {
        if (unit != 7) return;
        QCOMPARE(index, 1);
        sim->command("unit 7 silent");
        QVERIFY(sim->process().waitForOutput("OK silent"));
    });
    QTRY_VERIFY_WITH_TIMEOUT(!window.isRunning(), 30000);
    sim->command("unit 7 resume");

    const QList<BackupResult> results = window.engine()->results();
    QCOMPARE(results.size(), 3);
    QVERIFY2(results.at(0).ok() && results.at(2).ok(), qPrintable(results.at(0).error + " | " + results.at(2).error));
    QVERIFY(!results.at(1).ok());
    QVERIFY2(results.at(1).error.contains("no reply", Qt::CaseInsensitive), qPrintable(results.at(1).error));
    QCOMPARE(QFileInfo(results.at(0).document).fileName(), QStringLiteral("VALVE_3_003 (2).avc"));
    QCOMPARE(QFileInfo(results.at(2).document).fileName(), QStringLiteral("OTHER_012.avc"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the engineer's"));
    QCOMPARE(window.grdResults()->rowCount(), 3);
    QVERIFY(window.grdResults()->item(1, 3)->text().startsWith("not backed up: "));
    QCOMPARE(window.prgBackup()->value(), window.prgBackup()->maximum());
    // One question for the name taken, then the outcome naming the silent unit.
    QCOMPARE(dialogs().messages().size(), 2);
    QVERIFY(dialogs().messages().at(1).text.startsWith("2 of 3 actuators backed up to "));
    QVERIFY(dialogs().messages().at(1).text.contains("Not backed up:\r\naddress 7: "));

    // The summary names all three, the silent one with its error.
    QVERIFY(QFileInfo(window.engine()->summaryPath()).fileName().startsWith("backup-summary-"));
    QFile summaryFile(window.engine()->summaryPath());
    QVERIFY(summaryFile.open(QIODevice::ReadOnly));
    QList<BackupResult> summary;
    QVERIFY(ReadSummaryCsv(summaryFile.readAll(), summary));
    QCOMPARE(summary.size(), 3);
    QCOMPARE(summary.at(1).unit, 7);
    QCOMPARE(summary.at(1).error, results.at(1).error);
    QCOMPARE(summary.at(0).format, QStringLiteral("MK II"));
    QCOMPARE(summary.at(2).tagName, QStringLiteral("OTHER"));

    // Every document opens in the configuration window and holds what its unit holds.
    for (const BackupResult& r : {results.at(0), results.at(2)}) {
        QCOMPARE(CheckDocument(r.document), QString());
        FrmKXConfig w;
        dialogs().reset();
        dialogs().responder = [](const MessageRecord&) { return DialogAnswer::No; };
        dialogs().queueFileName(r.document);
        w.OpenSavedFile();
        QVERIFY2(dialogs().messages().size() <= 1, qPrintable(dialogs().messageTexts().join(" | ")));
        const FormValues held = ActuatorValues(blockOf(sim->dump(r.unit)));
        QCOMPARE(w.formValues(), held);
        QCOMPARE(summary.at(r.unit == 3 ? 0 : 2).values, held);
        QCOMPARE(w.findChild<QLabel*>("LblDate")->text(), FormatDateStamp(r.readAt));
        w.close();
    }

    // The site survey of the folder: the summary table first, then a section per actuator read.
    SiteSurvey survey;
    QVERIFY(LoadSiteSurvey(folder.path(), survey));
    QCOMPARE(survey.actuators.size(), 3);
    QVERIFY(survey.problems.isEmpty());
    const QString html = SiteSurveyHtml(survey);
    const qsizetype table = html.indexOf("<th align=\"left\">Address</th>");
    const qsizetype first = html.indexOf("Address 3 &mdash; VALVE 3");
    const qsizetype last = html.indexOf("Address 12 &mdash; OTHER");
    QVERIFY(table > 0 && first > table && last > first);
    QVERIFY(!html.contains("Address 7 &mdash;"));
    QVERIFY(html.contains("not read: "));
    const QString pdf = folder.filePath("survey.pdf");
    dialogs().reset();
    dialogs().queueFileName(folder.path());
    dialogs().queuePrintToFile(pdf);
    window.cmdSurvey()->click();
    QCOMPARE(dialogs().printDialogs(), QStringList{"Print site survey"});
    QVERIFY(dialogs().messages().isEmpty());
    QFile printed(pdf);
    QVERIFY(printed.open(QIODevice::ReadOnly));
    QVERIFY(printed.readAll().startsWith("%PDF"));
    if (!qEnvironmentVariableIsEmpty("BUSLINK_RENDER_DIR")) {
        for (int page : {0, 1})
            QVERIFY(RenderHtmlPage(html, page).save(qEnvironmentVariable("BUSLINK_RENDER_DIR") +
                                                    QStringLiteral("/site-survey-page-%1.png").arg(page + 1)));
        render(window, "backup-window.png");
    }
}

void TestConfigLineE2e::cancelEndsTheBackupWithinTheRead()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    sim->command("unit 3 silent");
    QVERIFY(sim->process().waitForOutput("OK silent"));
    FrmBackup window(Buslink1(), {BackupTarget{3, "9600,n,8,1"}, BackupTarget{7, "9600,n,8,1"}}, "9600,n,8,1");
    window.txtFolder()->setText(folder.path());
    dialogs().reset();
    window.show();
    window.BackUp();
    // Cancel while the first read waits for an answer that will not come.
    connect(window.engine(), &LineBackup::unitStarted, this,
            [&window] { QTimer::singleShot(50, &window, [&window] { window.cmdCancel()->click(); }); });
    QTRY_VERIFY_WITH_TIMEOUT(!window.isRunning(), 30000);
    sim->command("unit 3 resume");
    QVERIFY(window.engine()->wasCancelled());
    QVERIFY(window.engine()->results().isEmpty());  // unit 3 not read, unit 7 never asked
    QVERIFY(window.engine()->summaryPath().isEmpty());
    QVERIFY(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QCOMPARE(dialogs().messageTexts().size(), 1);
    QVERIFY(dialogs().messageTexts().first().startsWith("0 of 2 actuators backed up to "));
    QVERIFY(dialogs().messageTexts().first().contains("Cancelled after 0."));
    QVERIFY(window.cmdBackUp()->isEnabled() && !window.cmdCancel()->isEnabled());
}

void TestConfigLineE2e::backupFromTheCommandLine()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = PeerProcess::binaryDir() + "/kestrel2/kestrel2";
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(env);  // the same port map (XDG_CONFIG_HOME) as this test
    Buslink1().setPortOpen(false);    // the line is the tool's now (a port is opened by one at a time)
    // Addresses 1 to 12 are searched, 3, 7 and 12 answer; 12 refuses its configuration block.
    sim->command("unit 12 exception 400008-400032:4");
    QVERIFY(sim->process().waitForOutput("OK exception 400008"));
    tool.start(program, {"--backup", folder.path(), "--port", "1", "--settings", "9600,n,8,1", "--units", "1-12",
                         "--timeout", "300"});
    QVERIFY(tool.waitForFinished(30000));
    sim->command("unit 12 exception clear");
    const QString out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
    QVERIFY2(tool.exitCode() == 1, qPrintable(out + err));  // one actuator was not read
    QVERIFY2(out.contains("address 3: VALVE_3_003.avc"), qPrintable(out));
    QVERIFY2(err.contains("address 12: not backed up: "), qPrintable(err));
    QVERIFY2(out.contains("2 of 3 actuators backed up"), qPrintable(out));
    QVERIFY(QFileInfo::exists(folder.filePath("VALVE_7_007.avc")));
    QCOMPARE(QDir(folder.path()).entryList({"backup-summary-*.csv"}).size(), 1);

    // All read: status 0; a usage error: its own status, nothing written.
    tool.start(program, {"--backup", folder.path(), "--port", "1", "--settings", "9600,n,8,1", "--units", "3"});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    QVERIFY(QFileInfo::exists(folder.filePath("VALVE_3_003 (2).avc")));  // the first kept
    for (const QStringList& bad : {QStringList{"--backup", folder.path(), "--port", "1", "--units", "0-3"},
                                   QStringList{"--backup", folder.path(), "--settings", "9600,x,8,1"},
                                   QStringList{"--port", "1"}}) {
        tool.start(program, bad);
        QVERIFY(tool.waitForFinished(30000));
        QVERIFY2(tool.exitCode() == 2, qPrintable(bad.join(' ') + ": " + tool.readAllStandardError()));
    }
}

void TestConfigLineE2e::cleanupTestCase()
{
    sim.reset();
}

QTEST_MAIN(TestConfigLineE2e)
#include "test_config_line_e2e.moc"
