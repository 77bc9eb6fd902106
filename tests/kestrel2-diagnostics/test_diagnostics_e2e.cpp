// The diagnostics against actuator-sim: the traffic of an upload decoded in the
// communications window, the window opened in the middle of a transaction, an
// hour of polling (run fast) with the window open, a recording of a stroke with
// a gap where the simulator fell silent, the status bar when the simulator is
// killed, and the network search finding a simulator at an address and baud
// rate picked at random, cancelled at once, and filling the connection window.
#include "ActuatorSimulator.h"
#include "Kestrel2Connection.h"
#include "RenderWindow.h"
#include "WaitUntil.h"
#include "config/ConfigurationWindow.h"
#include "diagnostics/CommunicationsWindow.h"
#include "diagnostics/LinkStatusBar.h"
#include "diagnostics/TrafficLog.h"
#include "link/ConnectionWindow.h"
#include "link/LinkStatus.h"
#include "link/RegisterAccess.h"
#include "link/SearchWindow.h"
#include "main/DialogService.h"
#include "main/MainWindow.h"
#include "main/ToolWindows.h"
#include "monitor/MonitorHistory.h"
#include "monitor/MonitorWindow.h"
#include "monitor/PercentGauge.h"
#include "monitor/TrendsWindow.h"
#include "shell/Buslink.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace kestrel2;

namespace {
const QString Tag = QStringLiteral("DIAG PUMP 01");

DialogService& dialogs() { return DialogService::instance(); }

// Rows of the traffic whose decoded line is `decoded`.
QList<int> rowsDecoded(const TrafficLog& log, const QString& decoded)
{
    QList<int> rows;
    for (int r = 0; r < log.rowCount(); ++r)
        if (log.entry(r).decoded == decoded) rows << r;
    return rows;
}

// The resident memory of this process, in kB.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}
} // namespace

class TestDiagnosticsE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void uploadFramesShowInTheTraffic();
    void openingDuringATransactionLeavesItAlone();
    void anHourOfPollingKeepsTheHistoryAtItsBound();
    void recordingOfAStrokeHasAGapWhereTheActuatorWasSilent();
    void killedSimulatorTurnsTheStatusBarToLineLost();
    void searchFindsAnActuatorPickedAtRandom();

private:
    bool startSimulator() { return sim.start({"--link", linkPath, "--tag", Tag, "--stroke-seconds", "2"}); }
    FrmKXgroup& openMonitor();
    QTemporaryDir dir;
    QString linkPath;
    ActuatorSimulator sim;
};

void TestDiagnosticsE2e::initTestCase()
{
    if (!QFileInfo::exists(ActuatorSimulator::program())) QSKIP("actuator-sim has not been built");
    linkPath = dir.filePath("actuator");
    QVERIFY2(startSimulator(), qPrintable(sim.errorText()));
    ConnectToSimulator(sim);
    LinkStatus::instance().connected();
    dialogs().setScripted(true);
}

void TestDiagnosticsE2e::init()
{
    dialogs().reset();
    dialogs().responder = [](const MessageRecord& m) {
        return m.buttons == DialogButtons::YesNo ? DialogAnswer::No : DialogAnswer::Ok;
    };
}

void TestDiagnosticsE2e::cleanup()
{
    for (QWidget* w : std::initializer_list<QWidget*>{CommunicationsWindowIfOpen(), TrendsWindowIfOpen(), MonitorWindowIfOpen()})
        delete w;
    ConnectionWindow().txtDelayTime()->setText(QStringLiteral("0.06"));
    Buslink1().setReplyTimeout(2000);
}

FrmKXgroup& TestDiagnosticsE2e::openMonitor()
{
    FrmKXgroup& monitor = ShowMonitorWindow();
    // The activation the window system queued runs first, so that its reads cannot nest
    // inside (and wait for) a transaction of the test.
    QTest::qWait(50);
    monitor.ActivateWindow();
    monitor.Timer1().stop();  // the test drives the ticks
    return monitor;
}

void TestDiagnosticsE2e::uploadFramesShowInTheTraffic()
{
    FrmMain main;
    main.findChild<QAction*>(QStringLiteral("mnuCommunications"))->trigger();
    FrmCommunications* traffic = CommunicationsWindowIfOpen();
    QVERIFY(traffic);
    FrmKXConfig config;
    config.show();
    config.findChild<QAction*>(QStringLiteral("mnuUpload"))->trigger();
    traffic->log().flush();

    const QMap<int, int> state = sim.dump();
    QStringList values;
    for (int r = 400008; r <= 400032; ++r) values << QString::number(state.value(r));
    const QList<int> requests = rowsDecoded(traffic->log(), "unit 1: read holding registers 40008, count 25");
    const QList<int> answers =
        rowsDecoded(traffic->log(), "unit 1: holding registers, 25 values: " + values.join(' '));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first(), requests.first() + 1);
    const TrafficEntry& request = traffic->log().entry(requests.first());
    const TrafficEntry& answer = traffic->log().entry(answers.first());
    QVERIFY(request.sent);
    QCOMPARE(request.bytesText, QStringLiteral("01 03 00 07 00 19 35 C1"));
    QVERIFY(!answer.sent);
    QCOMPARE(answer.verdict, QStringLiteral("ok"));
    QCOMPARE(answer.bytes.size(), 5 + 50);
    QVERIFY(answer.timestampMs >= request.timestampMs);
    QCOMPARE(traffic->grdFrames()->model()->index(answers.first(), TrafficLog::DirectionColumn).data().toString(),
             QStringLiteral("received"));

    // A damaged answer and an exception, with the component's verdicts.
    Buslink1().setReplyTimeout(150);
    sim.command("corrupt 1");
    QVERIFY(sim.process().waitForOutput("OK corrupt"));
    QVERIFY(!ProbeRegs(QVariant(30004), 1));
    sim.command("corrupt 0");
    sim.command("exception 400026:2");
    QVERIFY(sim.process().waitForOutput("OK exception"));
    QVERIFY(!ProbeRegs(QVariant(400026), 1));
    sim.command("exception clear");
    traffic->log().flush();
    const TrafficEntry& damaged = traffic->log().entry(traffic->log().rowCount() - 3);
    QCOMPARE(damaged.verdict, QStringLiteral("CRC error"));
    QVERIFY2(damaged.decoded.startsWith(QStringLiteral("unit 1: input registers, 1 value: ")) &&
                 damaged.decoded.endsWith(QStringLiteral(" (bad CRC)")),
             qPrintable(damaged.decoded));
    const TrafficEntry& refused = traffic->log().entry(traffic->log().rowCount() - 1);
    QCOMPARE(refused.verdict, QStringLiteral("exception 2 (illegal data address)"));
    QCOMPARE(refused.decoded, QStringLiteral("unit 1: exception to read holding registers: 2 (illegal data address)"));

    // A request nobody answers gets a row of its own.
    sim.command("silent");
    QVERIFY(sim.process().waitForOutput("OK silent"));
    QVERIFY(!ProbeRegs(QVariant(40001), 1));
    sim.command("resume");
    QTRY_VERIFY(!rowsDecoded(traffic->log(), QString()).isEmpty() &&
                traffic->log().entry(traffic->log().rowCount() - 1).verdict == QStringLiteral("no reply after 150 ms"));
    traffic->resize(1000, 420);
    render(*traffic, QStringLiteral("communications-window.png"));

    // Closed, it traces nothing: opened again, it starts empty.
    delete traffic;
    ReadRegs(QVariant(40008), 3);
    QVERIFY(ReadOk);
    QCOMPARE(ShowCommunicationsWindow().log().rowCount() + ShowCommunicationsWindow().log().waitingCount(), 0);
}

void TestDiagnosticsE2e::openingDuringATransactionLeavesItAlone()
{
    sim.command("delay 300");
    QVERIFY(sim.process().waitForOutput("OK delay"));
    // Opened from the keyboard shortcut of the monitor's menu while the read waits for its answer.
    FrmKXgroup& monitor = openMonitor();
    QTimer::singleShot(100, &monitor, [&] {
        monitor.findChild<QAction*>(QStringLiteral("mnuCommunications"))->trigger();
    });
    ReadRegs(QVariant(30004), 1);
    sim.command("delay 0");
    QVERIFY(ReadOk);
    QCOMPARE(RegValues[1], sim.value(300004));
    QVERIFY(dialogs().messages().isEmpty());
    FrmCommunications* traffic = CommunicationsWindowIfOpen();
    QVERIFY(traffic);
    traffic->log().flush();
    // It saw the answer of the transaction it was opened in.
    const QList<int> answers =
        rowsDecoded(traffic->log(), QStringLiteral("unit 1: input registers, 1 value: %1").arg(RegValues[1]));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(traffic->log().entry(answers.first()).verdict, QStringLiteral("ok"));
}

void TestDiagnosticsE2e::anHourOfPollingKeepsTheHistoryAtItsBound()
{
    FrmKXgroup& monitor = openMonitor();
    FrmCommunications& traffic = ShowCommunicationsWindow();
    ConnectionWindow().txtDelayTime()->setText(QStringLiteral("0"));
    // An hour of polls at 3.5 s, back to back: 1028 polls of 7 reads, 14 392 frames.
    const int polls = 3600 * 1000 / 3500;
    QElapsedTimer clock;
    clock.start();
    long residentAfterFirstHalf = 0;
    for (int tick = 0; tick < polls; ++tick) {
        monitor.PollTick();
        if (tick % 20 == 0) buslink::LetPendingEventsRun(0);  // the window's batches as in use
        if (tick == polls / 2) residentAfterFirstHalf = residentKb();
    }
    traffic.log().flush();
    qInfo("%d polls in %lld ms", polls, clock.elapsed());
    const long growthKb = residentKb() - residentAfterFirstHalf;
    qInfo("resident memory grew by %ld kB over the second half hour", growthKb);
    QVERIFY(!monitor.isStale());
    QCOMPARE(traffic.log().rowCount(), TrafficLog::DefaultCapacity);
    QCOMPARE(traffic.grdFrames()->model()->rowCount(), TrafficLog::DefaultCapacity);
    QCOMPARE(traffic.log().waitingCount(), 0);
    // The newest frames are kept: the last is the set-point's answer of the last poll.
    QVERIFY(traffic.log().entry(TrafficLog::DefaultCapacity - 1).decoded.startsWith(
        QStringLiteral("unit 1: holding registers, 1 value: ")));
    // Each frame kept holds its own bytes and no more (a frame that shared the serial port's
    // 16 kB read buffer would hold that), so the history's size is bounded by its count.
    qsizetype held = 0;
    for (int r = 0; r < traffic.log().rowCount(); ++r) held += traffic.log().entry(r).bytes.capacity();
    QVERIFY2(held <= qsizetype(TrafficLog::DefaultCapacity) * 256, qPrintable(QString::number(held)));
#ifndef __SANITIZE_ADDRESS__
    // And the second half of the hour adds little to the process (the history fills up to its
    // bound and stays there; with the 16 kB frames it grew by 40 MB). Not measured under the
    // address sanitizer, whose allocator keeps freed memory in quarantine.
    QVERIFY2(growthKb < 8 * 1024, qPrintable(QString::number(growthKb)));
#endif
    QVERIFY(int(MonitorHistory::instance().records().size()) <= MonitorHistory::MaxRecords);
}

void TestDiagnosticsE2e::recordingOfAStrokeHasAGapWhereTheActuatorWasSilent()
{
    sim.command("position 0");
    FrmKXgroup& monitor = openMonitor();
    MonitorHistory::instance().clear();
    Buslink1().setReplyTimeout(150);
    ConnectionWindow().txtDelayTime()->setText(QStringLiteral("0"));
    const QString path = dir.filePath("stroke.csv");
    dialogs().queueFileName(path);
    monitor.findChild<QAction*>(QStringLiteral("mnuRecord"))->trigger();
    QVERIFY(MonitorHistory::instance().isRecording());
    QVERIFY(!monitor.findChild<QAction*>(QStringLiteral("mnuRecord"))->isEnabled());

    // Open, poll through the stroke; half-way the actuator goes silent for a while.
    dialogs().queueAnswer(DialogAnswer::Yes);
    monitor.findChild<QPushButton*>(QStringLiteral("Cmdopen"))->click();
    bool silenced = false;
    QDeadlineTimer deadline(20000);
    while (monitor.PercentValvePosition()->text() != QStringLiteral("100 %") && !deadline.hasExpired()) {
        monitor.PollTick();
        if (!silenced && monitor.PercentValvePosition()->text() != QStringLiteral("0 %")) {
            // The battery alarm comes up during the silence and goes again later.
            sim.command("alarm low-battery on");
            sim.command("silent 700");
            silenced = true;
        } else if (silenced && monitor.PercentValvePosition()->text().chopped(2).toInt() >= 85) {
            sim.command("alarm low-battery off");
        }
        QTest::qWait(50);
    }
    QVERIFY(silenced);
    QCOMPARE(monitor.PercentValvePosition()->text(), QStringLiteral("100 %"));
    monitor.findChild<QAction*>(QStringLiteral("mnuStopRecording"))->trigger();
    QVERIFY(!MonitorHistory::instance().isRecording());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QVERIFY(lines.first().startsWith(QStringLiteral("Time,Position (%),Torque (%),Analog input (%),Actuator moving,")));
    double last = -1.0;
    int good = 0, gaps = 0;
    bool gapBetweenReadings = false;
    for (const QString& line : lines.mid(1)) {
        const QStringList fields = line.split(',');
        if (fields.last() == QStringLiteral("ok")) {
            const double position = fields.at(1).toDouble();
            QVERIFY2(position >= last, qPrintable(line));  // an opening stroke never goes back
            last = position;
            if (gaps > 0 && good > 0) gapBetweenReadings = true;
            ++good;
        } else {
            QVERIFY2(line.contains(QStringLiteral("\"failed: no reply from address 1")), qPrintable(line));
            QVERIFY2(fields.at(1).isEmpty() && fields.at(2).isEmpty(), qPrintable(line));  // a gap, not zeros
            if (good > 0) ++gaps;
        }
    }
    QVERIFY(good >= 3);
    QVERIFY(gaps >= 1);
    QVERIFY(gapBetweenReadings);
    QVERIFY(last >= 99.5);  // shown as 100 %

    // The trends show the same stroke with the gap in each line, and the alarm history.
    FrmTrends& trends = ShowTrendsWindow();
    QVERIFY(trends.segments(0).size() >= 2);
    QCOMPARE(trends.segments(0).last().last().y(), last);
    const std::deque<AlarmEdge>& edges = MonitorHistory::instance().alarmEvents();
    QVERIFY(edges.size() >= 1);
    QCOMPARE(edges.front().alarm, 8);  // "Low battery"
    QVERIFY(edges.front().raised);
    QCOMPARE(trends.grdAlarms()->item(0, 1)->text(), QStringLiteral("Low battery"));
    QCOMPARE(trends.grdAlarms()->item(0, 2)->text(), QStringLiteral("raised"));
    sim.command("alarm low-battery off");
    trends.resize(760, 560);
    render(trends, QStringLiteral("trends-window.png"));
}

void TestDiagnosticsE2e::killedSimulatorTurnsTheStatusBarToLineLost()
{
    FrmKXgroup& monitor = openMonitor();
    auto* bar = monitor.findChild<LinkStatusBar*>();
    QVERIFY(bar);
    monitor.PollTick();
    QCOMPARE(bar->lblLinkState()->text(), QStringLiteral("ok"));
    QCOMPARE(bar->lblLine()->text(), sim.port() + QStringLiteral(", 9600,e,8,1"));
    QCOMPARE(bar->lblAddress()->text(), QStringLiteral("address 1"));
    QVERIFY(bar->lblLastGoodReply()->text().startsWith(QStringLiteral("last good reply ")));
    const int goodBefore = LinkStatus::instance().goodCount();
    const int failedBefore = LinkStatus::instance().failedCount();

    sim.kill();
    // The component notices at once, before any transaction.
    QTRY_COMPARE(bar->lblLinkState()->text(), QStringLiteral("line lost"));
    render(monitor, QStringLiteral("monitor-window-line-lost.png"));
    monitor.PollTick();  // the retry question: No
    QCOMPARE(bar->lblLinkState()->text(), QStringLiteral("line lost"));
    QCOMPARE(LinkStatus::instance().goodCount(), goodBefore);
    QCOMPARE(LinkStatus::instance().failedCount(), failedBefore + 3);
    QCOMPARE(bar->lblCounts()->text(), QStringLiteral("%1 good, %2 failed").arg(goodBefore).arg(failedBefore + 3));

    // Back on the same link path: the next poll reopens it.
    QVERIFY2(startSimulator(), qPrintable(sim.errorText()));
    monitor.PollTick();
    QTRY_COMPARE(bar->lblLinkState()->text(), QStringLiteral("ok"));
    QVERIFY(LinkStatus::instance().goodCount() > goodBefore);
}

void TestDiagnosticsE2e::searchFindsAnActuatorPickedAtRandom()
{
    QRandomGenerator random(quint32(QDateTime::currentMSecsSinceEpoch()));
    const int unit = random.bounded(1, 248);
    const int baudPosition = random.bounded(10);
    const QString baud = QStringList({"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"})
                             .at(baudPosition);
    qInfo("the actuator answers as unit %d at %s baud", unit, qPrintable(baud));
    ActuatorSimulator hidden;
    QVERIFY2(hidden.start({"--strict-line", "--unit", QString::number(unit), "--settings", baud + ",e,8,1", "--tag",
                           "FOUND ME"}),
             qPrintable(hidden.errorText()));
    hidden.mapToPortNumber(2);

    FrmConnection& connection = ConnectionWindow();
    connection.Form_Activate();  // as when the window comes up: the port is closed
    connection.cmbComPort()->setCurrentIndex(1);
    FrmSearch search(connection);
    QCOMPARE(search.cmbComPort()->currentIndex(), 1);
    search.spnTimeout()->setValue(50);

    // Every address at the actuator's own settings.
    search.CmbBaud()->setCurrentIndex(baudPosition);
    search.cmbParity()->setCurrentIndex(2);
    QCOMPARE(search.Plan().tryCount(), 247);
    search.cmdSearch()->click();
    QVERIFY(search.isSearching());
    QVERIFY(search.cmdCancel()->isEnabled());
    QVERIFY(waitUntil([&] { return !search.isSearching(); }, 60000));
    QCOMPARE(search.grdFound()->rowCount(), 1);
    QCOMPARE(search.grdFound()->item(0, 0)->text(), QString::number(unit));
    QCOMPARE(search.grdFound()->item(0, 1)->text(), baud + QStringLiteral(",e,8,1"));
    QCOMPARE(search.grdFound()->item(0, 2)->text(), QStringLiteral("FOUND ME"));
    QCOMPARE(search.grdFound()->item(0, 3)->text(), QStringLiteral("MK II"));
    QCOMPARE(search.prgSearch()->value(), search.prgSearch()->maximum());
    QVERIFY(!connection.Buslink1().port().portOpen());  // put back as the connection window had it
    search.show();
    search.resize(search.sizeHint().expandedTo(QSize(560, 560)));
    render(search, QStringLiteral("search-window.png"));

    // Every baud rate and parity at its address: found at its baud rate only.
    search.chkEverySetting()->setChecked(true);
    search.spnFirstAddress()->setValue(unit);
    search.spnLastAddress()->setValue(unit);
    QCOMPARE(search.Plan().tryCount(), 30);
    search.cmdSearch()->click();
    QVERIFY(waitUntil([&] { return !search.isSearching(); }, 60000));
    QVERIFY(search.grdFound()->rowCount() >= 1);
    for (int row = 0; row < search.grdFound()->rowCount(); ++row) {
        QCOMPARE(search.grdFound()->item(row, 0)->text(), QString::number(unit));
        QVERIFY(search.grdFound()->item(row, 1)->text().startsWith(baud + ','));
    }

    // Cancel in the middle of a full sweep ends it at once.
    search.spnFirstAddress()->setValue(1);
    search.spnLastAddress()->setValue(247);
    search.spnTimeout()->setValue(1000);
    QElapsedTimer clock;
    QTimer::singleShot(1500, &search, [&] {
        clock.start();
        search.cmdCancel()->click();
    });
    search.cmdSearch()->click();
    QVERIFY(waitUntil([&] { return !search.isSearching(); }, 10000));
    qInfo("the search ended %lld ms after Cancel", clock.elapsed());
    QVERIFY(clock.elapsed() < 500);
    QVERIFY2(QRegularExpression(QStringLiteral("^Cancelled after \\d of 7410 tries")).match(search.lblTrying()->text()).hasMatch(),
             qPrintable(search.lblTrying()->text()));

    // Choosing the row fills the connection window.
    search.chkEverySetting()->setChecked(false);
    search.spnFirstAddress()->setValue(unit);
    search.spnLastAddress()->setValue(unit);
    search.spnTimeout()->setValue(60);
    search.cmdSearch()->click();
    QVERIFY(waitUntil([&] { return !search.isSearching(); }, 10000));
    QCOMPARE(search.grdFound()->rowCount(), 1);
    search.UseRow(0);
    QCOMPARE(connection.cmbComPort()->currentIndex(), 1);
    QCOMPARE(connection.CmbBaud()->currentIndex(), baudPosition);
    QCOMPARE(connection.cmbParity()->currentText(), QStringLiteral("Even"));
    QCOMPARE(connection.cmbStop()->currentText(), QStringLiteral("1"));
    QCOMPARE(connection.txtaddress()->text(), QString::number(unit));
    QCOMPARE(search.result(), int(QDialog::Accepted));
}

QTEST_MAIN(TestDiagnosticsE2e)
#include "test_diagnostics_e2e.moc"
