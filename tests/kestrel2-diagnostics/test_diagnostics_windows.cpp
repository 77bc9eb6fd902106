// The diagnostics windows headless, without a line: the menu and the status bar
// on every window, the link state from each outcome, the traffic window's
// filter, pause, save and its "no reply" rows, the recording's rows and the
// alarm edges from tables, and the rule that watching windows do not stop
// another window's polling.
#include "config/ConfigurationWindow.h"
#include "diagnostics/CommunicationsWindow.h"
#include "diagnostics/LinkStatusBar.h"
#include "diagnostics/TrafficLog.h"
#include "link/ConnectionWindow.h"
#include "link/LinkStatus.h"
#include "link/SearchWindow.h"
#include "main/AboutWindow.h"
#include "main/DialogService.h"
#include "main/HelpWindow.h"
#include "main/MainWindow.h"
#include "main/ToolWindows.h"
#include "monitor/ActivationTracker.h"
#include "monitor/MonitorWindow.h"
#include "monitor/PollRecord.h"
#include "monitor/StatusMap.h"
#include "monitor/TorqueProfileWindow.h"
#include "monitor/TrendsWindow.h"
#include "protocol/FrameCodec.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrel2;
using buslink::Outcome;

// Registers Outcome with Qt's meta-type system so that QTest::addColumn<Outcome> and QFETCH in
// linkStates can carry it through a data table.
Q_DECLARE_METATYPE(buslink::Outcome)

namespace {
// This is shorthand for the shared DialogService instance. Settings made on it in initTestCase and
// init carry over into every window the tests open.
DialogService& dialogs() { return DialogService::instance(); }

// A frame as traced: `unitBytes` with its CRC (or, `raw`, the bytes as they stand).
buslink::FrameTraceEntry frame(bool sent, const char* unitBytes, const QString& verdict, qint64 at, bool raw = false)
{
    // The hex text becomes raw bytes, e.g. "018402" becomes the three bytes 01 84 02.
    const QByteArray bytes = QByteArray::fromHex(unitBytes);
    // Unless `raw` is set, a CRC is appended so the frame checks as good RTU. The raw form lets
    // fill inject "010302002A0000", whose last two bytes are zeros in place of the CRC, and the
    // truncated "010304".
    return buslink::FrameTraceEntry{sent, raw ? bytes : buslink::AppendCRC(bytes), at, verdict};
}
QString shown(const char* unitBytes)
{
    // Gives the byte text the log is expected to show for a frame with its CRC, so the expected
    // strings need not spell out CRC bytes.
    return buslink::FrameBytesText(buslink::TraceFraming::Rtu, buslink::AppendCRC(QByteArray::fromHex(unitBytes)));
}

// Ten frames of every kind: two polls (request and answer), an exception, a CRC
// error, an incomplete answer, noise.
void fill(TrafficLog& log, qint64 at)
{
    // The frames are 5 ms apart from `at`. With the base of 14:05:07.120 used below, the good
    // answer lands at .125, the exception at .135 and the CRC error at .145, the times the saved
    // files are checked against.
    const auto R = buslink::TraceFraming::Rtu;
    // Five of the ten frames are sent requests, which is the count the "Sent" filter expects.
    log.append(frame(true, "010300070019", QString(), at), R);
    log.append(frame(false, "010302002A", QStringLiteral("ok"), at + 5), R);
    log.append(frame(true, "010400030001", QString(), at + 10), R);
    // Function 0x84 is the exception reply to function 4, with code 2; it follows the read of
    // input registers just before it.
    log.append(frame(false, "018402", QStringLiteral("exception 2 (illegal data address)"), at + 15), R);
    log.append(frame(true, "010300070019", QString(), at + 20), R);
    log.append(frame(false, "010302002A0000", QStringLiteral("CRC error"), at + 25, true), R);
    log.append(frame(true, "010300070019", QString(), at + 30), R);
    // This frame declares a byte count of 4 but carries no data bytes, hence "incomplete".
    log.append(frame(false, "010304", QStringLiteral("incomplete"), at + 35, true), R);
    log.append(frame(true, "010300070019", QString(), at + 40), R);
    log.append(frame(false, "55AA", QStringLiteral("noise"), at + 45, true), R);
    // Flushed before returning, so callers count rows only after every appended frame has been
    // handed to the log.
    log.flush();
}

// A plain window of the tool that follows its activation as the polling windows do.
class Follower : public QWidget {
public:
    // These counters are bumped only by the tracker's callbacks. The last test expects one
    // activation and no deactivation while watching windows come and go.
    int activations = 0;
    int deactivations = 0;

protected:
    // Every activation change, whether gaining or losing focus, goes to the tracker. The tracker
    // decides which callback, if either, runs.
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::ActivationChange)
            tracker.follow(this, [this] { ++activations; }, [this] { ++deactivations; });
    }

private:
    // Each Follower has its own tracker, so two Followers in one test are tracked apart.
    ActivationTracker tracker;
};
} // namespace

// QtTest runs initTestCase once and init before each private slot. The moc include at the end
// supplies the Q_OBJECT code.
class TestDiagnosticsWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void everyWindowHasTheMenuAndTheStatusBar();
    void linkStates_data();
    void linkStates();
    void statusBarFollowsTheTransactions();
    void trafficFilterPauseClearAndSave();
    void unansweredRequestGetsANoReplyRow();
    void pollRows_data();
    void pollRows();
    void alarmEdges_data();
    void alarmEdges();
    void watchingWindowsDoNotStopPolling();
};

// Scripted once for the whole run, so no modal dialog can block the headless tests.
void TestDiagnosticsWindows::initTestCase() { dialogs().setScripted(true); }

void TestDiagnosticsWindows::init()
{
    dialogs().reset();
    // After reset clears what the last test queued, any Yes/No question is answered No and any
    // other message Ok, so confirmations decline.
    dialogs().responder = [](const MessageRecord& m) {
        return m.buttons == DialogButtons::YesNo ? DialogAnswer::No : DialogAnswer::Ok;
    };
}

void TestDiagnosticsWindows::everyWindowHasTheMenuAndTheStatusBar()
{
    FrmMain main;
    FrmKXConfig config;
    FrmKXgroup monitor;
    FrmChart chart;
    Frmhelp help;
    // ConnectionWindow() returns a reference, not a new window; the search window below is built
    // on that same connection window.
    FrmConnection& connection = ConnectionWindow();
    FrmCommunications traffic;
    FrmTrends trends;
    FrmAbout about;
    FrmSearch search(connection);
    // Only these six carry the Diagnostics menu. Traffic, trends, about and search are checked at
    // the end for the status bar alone.
    const QList<QWidget*> withMenu{&main, &config, &monitor, &chart, &help, &connection};
    for (QWidget* window : withMenu) {
        const QString name = window->objectName();
        auto* menu = window->findChild<QMenu*>(QStringLiteral("mnuDiagnostics"));
        QVERIFY2(menu, qPrintable(name));
        QCOMPARE(menu->title(), QStringLiteral("D&iagnostics"));
        auto* communications = menu->findChild<QAction*>(QStringLiteral("mnuCommunications"));
        // The action must be in the menu's action list, not merely a child object of the menu.
        QVERIFY2(communications && menu->actions().contains(communications), qPrintable(name));
        QCOMPARE(communications->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+C")));
        // The new menu comes after the window's own.
        auto* bar = window->findChild<QMenuBar*>();
        // The Diagnostics menu must be the last entry in the menu bar.
        QCOMPARE(bar->actions().last(), menu->menuAction());
        communications->trigger();
        QVERIFY2(CommunicationsWindowIfOpen(), qPrintable(name));
        // The opened traffic window is deleted each round, so every window's action is seen to
        // open one itself rather than finding one left from the previous round.
        delete CommunicationsWindowIfOpen();
    }
    // The monitor's menu also has the trends and the recording, each with a letter of its own.
    QSet<QChar> letters;
    for (QAction* action : monitor.findChild<QMenu*>(QStringLiteral("mnuDiagnostics"))->actions()) {
        if (action->isSeparator()) continue;
        const QString text = action->text();
        // The accelerator is the character after '&', lowercased; "Stop &recording" would give
        // 'r'. A text with no '&' gives indexOf -1, so its first character is taken.
        const QChar letter = text.at(text.indexOf('&') + 1).toLower();
        QVERIFY2(!letters.contains(letter), qPrintable(text));
        letters.insert(letter);
    }
    // Four distinct letters among the non-separator actions; any repeat fails at the QVERIFY2
    // above with the action's text.
    QCOMPARE(letters.size(), 4);
    // Stop recording is disabled in a freshly built monitor window.
    QVERIFY(!monitor.findChild<QAction*>(QStringLiteral("mnuStopRecording"))->isEnabled());

    for (QWidget* window : withMenu + QList<QWidget*>{&traffic, &trends, &about, &search})
        QVERIFY2(window->findChild<LinkStatusBar*>(), qPrintable(window->objectName()));
}

void TestDiagnosticsWindows::linkStates_data()
{
    // Each row maps one transaction outcome, with whether the port was closed, to the label text.
    // An exception counts as "ok" because the unit did answer.
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("portClosed");
    QTest::addColumn<QString>("state");
    QTest::newRow("answered") << Outcome::Answered << false << "ok";
    QTest::newRow("an exception is an answer") << Outcome::Exception << false << "ok";
    QTest::newRow("bad CRC") << Outcome::ChecksumError << false << "damaged reply";
    QTest::newRow("too short") << Outcome::BadReply << false << "damaged reply";
    QTest::newRow("another unit") << Outcome::OtherUnitOrFunction << false << "damaged reply";
    QTest::newRow("silence") << Outcome::NoReply << false << "no reply";
    QTest::newRow("gone") << Outcome::LineLost << false << "line lost";
    // The same LineLost outcome reads "not connected" instead of "line lost" when portClosed is
    // true.
    QTest::newRow("closed by the tool") << Outcome::LineLost << true << "not connected";
}

void TestDiagnosticsWindows::linkStates()
{
    QFETCH(Outcome, outcome);
    QFETCH(bool, portClosed);
    QFETCH(QString, state);
    QCOMPARE(LinkStateText(StateAfter(outcome, portClosed)), state);
}

void TestDiagnosticsWindows::statusBarFollowsTheTransactions()
{
    LinkStatus& status = LinkStatus::instance();
    // LinkStatus is shared by the whole process. The line's path, settings and address are set
    // before the bar is built and must show in its labels.
    status.watch(&Buslink1());
    Buslink1().setDevicePath(QStringLiteral("/dev/ttyUSB7"));
    Buslink1().setSettings(QStringLiteral("19200,n,8,1"));
    Buslink1().setAddress(12);
    LinkStatusBar bar;
    // Connecting sets the state to "line open" and zeroes the counts, as checked here and again at
    // the end.
    status.connected();
    QCOMPARE(bar.lblLinkState()->text(), QStringLiteral("line open"));
    QCOMPARE(bar.lblLine()->text(), QStringLiteral("/dev/ttyUSB7, 19200,n,8,1"));
    QCOMPARE(bar.lblAddress()->text(), QStringLiteral("address 12"));
    QCOMPARE(bar.lblLastGoodReply()->text(), QStringLiteral("no good reply yet"));
    QCOMPARE(bar.lblCounts()->text(), QStringLiteral("0 good, 0 failed"));

    status.transactionEnded(Outcome::Answered, false);
    status.transactionEnded(Outcome::Answered, false);
    QCOMPARE(bar.lblLinkState()->text(), QStringLiteral("ok"));
    QVERIFY(bar.lblLastGoodReply()->text().startsWith(QStringLiteral("last good reply ")));
    // Refused neither counts nor changes the state. The two answers and the one NoReply give "2
    // good, 1 failed".
    status.transactionEnded(Outcome::Refused, false);  // never sent: counts for nothing
    status.transactionEnded(Outcome::NoReply, false);
    QCOMPARE(bar.lblLinkState()->text(), QStringLiteral("no reply"));
    QCOMPARE(bar.lblCounts()->text(), QStringLiteral("2 good, 1 failed"));
    // The signal is emitted directly as the line would emit it. Its reason text ends up as the
    // line label's tooltip.
    emit Buslink1().LineLost(QStringLiteral("the serial line /dev/ttyUSB7 is gone"));
    QCOMPARE(bar.lblLinkState()->text(), QStringLiteral("line lost"));
    QCOMPARE(bar.lblLine()->toolTip(), QStringLiteral("the serial line /dev/ttyUSB7 is gone"));
    bar.resize(720, bar.sizeHint().height());
    // The next OK counts afresh.
    status.connected();
    QCOMPARE(bar.lblCounts()->text(), QStringLiteral("0 good, 0 failed"));
    // The device path is cleared so the shared line does not carry /dev/ttyUSB7 into later tests.
    Buslink1().setDevicePath(QString());
}

void TestDiagnosticsWindows::trafficFilterPauseClearAndSave()
{
    FrmCommunications window;
    TrafficLog& log = window.log();
    // Detached so that only frames appended by the test reach the table.
    log.detach();  // frames come from the test
    fill(log, QDateTime(QDate(2026, 3, 5), QTime(14, 5, 7, 120)).toMSecsSinceEpoch());
    QCOMPARE(log.rowCount(), 10);
    QCOMPARE(window.visibleRows(), 10);
    // "Problems only" gives 4: the exception, the CRC error, the incomplete frame and the noise.
    // Every request is followed 5 ms later by some received frame, so "No reply" shows 0.
    const QList<QPair<QString, int>> filters{{"Problems only", 4}, {"Sent", 5},           {"Good answers", 1},
                                             {"Exceptions", 1},    {"CRC or LRC errors", 1}, {"Incomplete", 1},
                                             {"No reply", 0},      {"All frames", 10}};
    for (const auto& [caption, rows] : filters) {
        window.cmbFilter()->setCurrentText(caption);
        QCOMPARE(window.cmbFilter()->currentText(), caption);
        // QVERIFY2 is used so that a failing row names its filter caption.
        QVERIFY2(window.visibleRows() == rows, qPrintable(caption));
    }
    // Entry 3 is decoded as the exception to the read of input registers sent just before it, as
    // entry 2.
    QCOMPARE(log.entry(3).decoded, QStringLiteral("unit 1: exception to read input registers: 2 (illegal data address)"));
    // The payload 00 2A still decodes to 42 despite the bad CRC, with the fault added in
    // parentheses.
    QCOMPARE(log.entry(5).decoded, QStringLiteral("unit 1: holding registers, 1 value: 42 (bad CRC)"));

    // Paused, the table stands still; what came meanwhile follows on Resume.
    window.cmdPause()->click();
    QVERIFY(log.isPaused());
    QCOMPARE(window.cmdPause()->text(), QStringLiteral("&Resume"));
    // Ten more frames arrive while paused: the table stays at 10 rows with 10 waiting, and Resume
    // brings it to 20.
    fill(log, QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(log.rowCount(), 10);
    QCOMPARE(log.waitingCount(), 10);
    QVERIFY(window.findChild<QLabel*>(QStringLiteral("lblCount"))->text().contains(QStringLiteral("paused, 10 waiting")));
    window.cmdPause()->click();
    QCOMPARE(log.rowCount(), 20);

    // Saved as CSV (the filter's rows) and as text.
    QTemporaryDir dir;
    window.cmbFilter()->setCurrentText(QStringLiteral("Problems only"));
    // The name has no extension, so the file is saved as CSV with ".csv" added.
    dialogs().queueFileName(dir.filePath("problems"));  // no extension: CSV
    window.cmdSave()->click();
    QFile csv(dir.filePath("problems.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // One header plus 8 rows: the four problem frames from each of the two fills, taken from the
    // current filter.
    QCOMPARE(rows.size(), 1 + 8);
    QCOMPARE(rows.at(0), QStringLiteral("Time,Direction,Bytes,Decoded,Verdict"));
    // The exception came at .120 + 15 = .135 ms. Its verdict contains no comma, so it stays
    // unquoted.
    QCOMPARE(rows.at(1), QStringLiteral("2026-03-05 14:05:07.135,received,") + shown("018402") +
                             QStringLiteral(",unit 1: exception to read input registers: 2 (illegal data address),"
                                            "exception 2 (illegal data address)"));
    // The decoded text holds a comma, so it is quoted. The bytes appear as received, with the two
    // zeros and no CRC added.
    QCOMPARE(rows.at(2), QStringLiteral("2026-03-05 14:05:07.145,received,01 03 02 00 2A 00 00,"
                                        "\"unit 1: holding registers, 1 value: 42 (bad CRC)\",CRC error"));
    window.cmbFilter()->setCurrentText(QStringLiteral("All frames"));
    // A ".txt" name selects the plain-text format.
    dialogs().queueFileName(dir.filePath("all.txt"));
    window.Save();
    QFile text(dir.filePath("all.txt"));
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(text.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 20);
    QCOMPARE(lines.at(1), QStringLiteral("2026-03-05 14:05:07.125  received  ") + shown("010302002A") +
                              QStringLiteral("  | unit 1: holding registers, 1 value: 42  [ok]"));

    window.cmdClear()->click();
    QCOMPARE(log.rowCount(), 0);
    QCOMPARE(window.visibleRows(), 0);
}

void TestDiagnosticsWindows::unansweredRequestGetsANoReplyRow()
{
    // The log is bounded at 5 rows, as the last part of the test shows.
    TrafficLog log(nullptr, 5);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto R = buslink::TraceFraming::Rtu;
    log.append(frame(true, "010300070019", QString(), now - 3000), R);
    // The request is 3000 ms old, past the 2000 ms time-out, so flush adds a no-reply row stamped
    // request time + 2000, i.e. now - 1000.
    log.flush();  // 2000 ms (no component: its default time-out) have passed
    QCOMPARE(log.rowCount(), 2);
    QCOMPARE(log.entry(1).verdict, QStringLiteral("no reply after 2000 ms"));
    QCOMPARE(log.entry(1).timestampMs, now - 1000);
    QCOMPARE(log.entry(1).kind, buslink::VerdictKind::NoReply);
    // Answered, or a broadcast (nobody answers one): no such row.
    log.append(frame(true, "010300070019", QString(), now - 3000), R);
    log.append(frame(false, "010302002A", QStringLiteral("ok"), now - 2990), R);
    // This is a broadcast to unit 0, function 5, address 0002, shown as coil 3. Though older than
    // the time-out it gets no no-reply row, nor does the answered request, so the count reaches 2
    // + 3 = 5.
    log.append(frame(true, "000500020000", QString(), now - 2980), R);
    log.flush();
    QCOMPARE(log.rowCount(), 5);
    QVERIFY(log.entry(4).decoded.startsWith(QStringLiteral("broadcast: write coil 3")));
    // The bound: the oldest go.
    log.append(frame(true, "010300070019", QString(), now), R);
    log.append(frame(false, "010302002A", QStringLiteral("ok"), now), R);
    // Two more rows make 7 against a bound of 5, so the oldest two drop: the first request and its
    // no-reply row.
    log.flush();
    QCOMPARE(log.rowCount(), 5);
    QCOMPARE(log.entry(0).verdict, QString());  // the second request; the first and its row are gone
    QCOMPARE(log.entry(4).verdict, QStringLiteral("ok"));
}

void TestDiagnosticsWindows::pollRows_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("row");
    // A row is the time, three gauges, 8 status bits, 16 alarms, 4 relays and the poll's result.
    const QString time = QStringLiteral("2026-03-05T14:05:07.250");
    // Gauges; status 10001 to 10008; alarms 10009 to 10024; relays 1 to 4; the poll.
    QTest::newRow("a good poll") << true
                                 << time + ",45.5,23.0,-1.0," + "1,0,0,0,1,1,0,0," +
                                        "1,0,0,0,0,0,0,0,0,0,0,0,0,0,1,0," + "0,1,0,0," + "ok";
    // A failed poll leaves 3 + 8 + 16 + 4 + 1 = 32 commas after the time, giving 33 fields. The
    // failure is quoted because it contains commas.
    QTest::newRow("a failed poll is a gap")
        << false
        << time + QString(3 + 8 + 16 + 4 + 1, QLatin1Char(',')) +
               "\"failed: no reply from address 1 on port 1 (/dev/pts/3, 9600,e,8,1)\"";
}

void TestDiagnosticsWindows::pollRows()
{
    QFETCH(bool, ok);
    QFETCH(QString, row);
    PollRecord record;
    record.time = QDateTime(QDate(2026, 3, 5), QTime(14, 5, 7, 250));
    record.ok = ok;
    // The failure text is set even for the good poll, whose row must not show it.
    record.failure = QStringLiteral("no reply from address 1 on port 1 (/dev/pts/3, 9600,e,8,1)");
    record.position = 45.5;
    record.torque = 23.0;
    record.analogInput = -1.0;
    record.status = {1, 0, 0, 0, 1, 1, 0, 0};
    // Index 14 is set to 1 next, while index 15 holds 2. The expected row prints 1 at 14 and 0 at
    // 15, since only exactly 1 counts as on.
    record.alarms = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2 /* not exactly 1: off */};
    record.alarms[14] = 1;
    record.relays = {0, 1, 0, 0};
    QCOMPARE(PollCsvRow(record), row);
    // 4 + 8 + 16 + 4 + 1 header fields, matching the 33 fields of each row.
    QCOMPARE(PollCsvHeader().split(',').size(), 4 + StatusCount + AlarmCount + RelayCount + 1);
}

void TestDiagnosticsWindows::alarmEdges_data()
{
    QTest::addColumn<QList<qint32>>("before");
    QTest::addColumn<QList<qint32>>("after");
    QTest::addColumn<QList<int>>("raised");
    QTest::addColumn<QList<int>>("cleared");
    const QList<qint32> none(16, 0);
    QList<qint32> thermostat = none;
    thermostat[0] = 1;
    QList<qint32> thermostatAndSlow = thermostat;
    thermostatAndSlow[15] = 1;
    QList<qint32> slowOnly = none;
    slowOnly[15] = 1;
    // With no earlier reading, every alarm equal to 1 is reported as raised.
    QTest::newRow("first reading: the active ones rise") << QList<qint32>() << thermostat << QList<int>{0} << QList<int>{};
    QTest::newRow("nothing changes") << thermostat << thermostat << QList<int>{} << QList<int>{};
    QTest::newRow("one rises") << thermostat << thermostatAndSlow << QList<int>{15} << QList<int>{};
    // Alarm 0 falls and is reported. Alarm 15 stays on and yields no edge.
    QTest::newRow("one falls, one stays") << thermostatAndSlow << slowOnly << QList<int>{} << QList<int>{0};
    QList<qint32> two = none;
    two[3] = 2;  // a value other than 1 is no alarm
    QTest::newRow("2 is not active") << none << two << QList<int>{} << QList<int>{};
}

void TestDiagnosticsWindows::alarmEdges()
{
    QFETCH(QList<qint32>, before);
    QFETCH(QList<qint32>, after);
    QFETCH(QList<int>, raised);
    QFETCH(QList<int>, cleared);
    const QDateTime at = QDateTime::currentDateTime();
    QList<int> up, down;
    for (const AlarmEdge& edge : AlarmEdges(before, after, at)) {
        // Every edge carries the time passed to AlarmEdges, not a time of its own.
        QCOMPARE(edge.time, at);
        (edge.raised ? up : down) << edge.alarm;
    }
    QCOMPARE(up, raised);
    QCOMPARE(down, cleared);
}

void TestDiagnosticsWindows::watchingWindowsDoNotStopPolling()
{
    Follower polling;
    polling.show();
    polling.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&polling));
    // QTRY waits because the activation event can arrive after the window is reported active.
    QTRY_COMPARE(polling.activations, 1);

    // The traffic and the trends are watched, not moved to: no deactivation, and coming
    // back reads nothing anew.
    const std::function<QWidget*()> watchers[] = {[] { return &ShowCommunicationsWindow(); },
                                                   [] { return &ShowTrendsWindow(); }};
    for (const auto& show : watchers) {
        QWidget* watcher = show();
        QVERIFY(QTest::qWaitForWindowActive(watcher));
        // The short wait lets any pending deactivation event arrive before the count is checked.
        QTest::qWait(20);
        QCOMPARE(polling.deactivations, 0);
        polling.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&polling));
        QTest::qWait(20);
        // Coming back from a watching window must not count as a fresh activation.
        QCOMPARE(polling.activations, 1);
    }
    // Another window of the tool is a move.
    Follower other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // Activating a second ordinary window deactivates the first once.
    QTRY_COMPARE(polling.deactivations, 1);
    // The shared watching windows are deleted so they do not outlive the test.
    delete CommunicationsWindowIfOpen();
    delete TrendsWindowIfOpen();
}

// QTEST_MAIN creates the application object and runs the slots above.
QTEST_MAIN(TestDiagnosticsWindows)
#include "test_diagnostics_windows.moc"
