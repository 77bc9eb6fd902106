// A dead line while the monitor window polls, end to end: the simulator is
// killed under the polling window, and brought back on the same link path.
// Nothing spins while the line is gone, the question names what happened and
// comes once, polling waits quietly and resumes on its own, and Retry succeeds
// once the line is back.
#include "ActuatorSimulator.h"
#include "Kestrel2Connection.h"
#include "link/ConnectionWindow.h"
#include "link/RegisterAccess.h"
#include "main/DialogService.h"
#include "main/ToolWindows.h"
#include "monitor/MonitorWindow.h"
#include "monitor/PercentGauge.h"
#include "shell/Buslink.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>

using namespace kestrel2;

namespace {
const QString Disrupted = QStringLiteral("Communication disrupted.  Do you want to retry?");
const QString RetryFailed = QStringLiteral("Retry not successful.  Double check connections and retry.");

// CPU time this process has used, user and system, in milliseconds.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

int countStartingWith(const QStringList& texts, const QString& lead)
{
    return int(std::count_if(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(lead); }));
}
} // namespace

class TestMonitorLineLoss : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void deadLineCostsNothingAndRecovers();

private:
    bool startSimulator() { return sim.start({"--link", linkPath, "--tag", "LINE LOSS 01"}); }
    QTemporaryDir dir;
    QString linkPath;
    ActuatorSimulator sim;
};

void TestMonitorLineLoss::initTestCase()
{
    if (!QFileInfo::exists(ActuatorSimulator::program())) QSKIP("actuator-sim has not been built");
    linkPath = dir.filePath("actuator");
    QVERIFY2(startSimulator(), qPrintable(sim.errorText()));
    QCOMPARE(sim.port(), linkPath);
    ConnectToSimulator(sim);
    DialogService::instance().setScripted(true);
}

void TestMonitorLineLoss::deadLineCostsNothingAndRecovers()
{
    DialogService& dialogs = DialogService::instance();
    dialogs.reset();
    dialogs.responder = [](const MessageRecord& m) {
        return m.buttons == DialogButtons::YesNo ? DialogAnswer::No : DialogAnswer::Ok;
    };
    FrmKXgroup& monitor = ShowMonitorWindow();
    monitor.ActivateWindow();
    QCOMPARE(monitor.lblTag()->text(), QStringLiteral("LINE LOSS 01"));
    QVERIFY(monitor.isPolling());
    // Ticks come often, so that a spinning or nagging window would show in five seconds.
    monitor.Timer1().setInterval(1000);
    QTRY_VERIFY(monitor.lblLastReading()->text().startsWith(QStringLiteral("Last reading at ")));

    // The far end vanishes under the polling window.
    sim.kill();
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = cpuMs();
    QTest::qWait(5000);
    const double cpuUsed = cpuMs() - cpuBefore;
    const double share = cpuUsed / double(wall.elapsed());
    qInfo("CPU with the line gone: %.1f ms in %lld ms (%.2f %% of a core)", cpuUsed, qint64(wall.elapsed()), 100.0 * share);
    QVERIFY2(share < 0.02, qPrintable(QStringLiteral("%1 ms of CPU in %2 ms").arg(cpuUsed).arg(wall.elapsed())));

    // Asked once, naming what happened; since then the window waits quietly.
    const QStringList asked = dialogs.messageTexts();
    QCOMPARE(countStartingWith(asked, Disrupted), 1);
    QVERIFY(asked.contains(Disrupted + QStringLiteral("\r\nthe serial line %1 is gone").arg(linkPath)));
    QVERIFY(monitor.isLineDown());
    QVERIFY(monitor.isStale());

    // The line comes back on the same path: polling resumes by itself, with nothing asked.
    QVERIFY2(startSimulator(), qPrintable(sim.errorText()));
    sim.command("position 30");
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.isLineDown() && !monitor.isStale(), 5000);
    QTRY_COMPARE(monitor.PercentValvePosition()->text(), QStringLiteral("30 %"));
    QCOMPARE(countStartingWith(dialogs.messageTexts(), Disrupted), 1);

    // Gone again; this time the engineer plugs it back in before answering Retry.
    bool restarted = false;
    dialogs.responder = [&](const MessageRecord& m) {
        if (m.text.startsWith(Disrupted) && !restarted) {
            restarted = startSimulator();
            sim.command("position 70");
            return DialogAnswer::Yes;
        }
        return m.buttons == DialogButtons::YesNo ? DialogAnswer::No : DialogAnswer::Ok;
    };
    sim.kill();
    QTRY_VERIFY_WITH_TIMEOUT(restarted, 5000);
    // The retry reopened the port: that tick went on, and polling carries on.
    QTRY_COMPARE(monitor.PercentValvePosition()->text(), QStringLiteral("70 %"));
    QVERIFY(!monitor.isLineDown());
    QVERIFY(!monitor.isStale());
    QVERIFY(monitor.isPolling());
    QCOMPARE(countStartingWith(dialogs.messageTexts(), Disrupted), 2);
    QCOMPARE(countStartingWith(dialogs.messageTexts(), RetryFailed), 0);
    delete &monitor;
}

QTEST_MAIN(TestMonitorLineLoss)
#include "test_monitor_line_loss.moc"
