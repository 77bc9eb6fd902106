// The component's search of a line: the plan from tables (the order of the
// tries, their time-outs, how long a whole sweep may take, unit ranges), and the
// search against the simulator on its pseudo-terminal, which with --strict-line
// hears only a master at its own baud rate and stop bits: a unit and baud rate
// picked at random are found among every setting, a cancel ends the search
// within the try under way, and the component is left as it was.
#include "ActuatorSimulator.h"
#include "PtyPair.h"
#include "WaitUntil.h"
#include "search/UnitSearch.h"
#include "shell/Buslink.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

using namespace buslink;

namespace {
// Short enough for a quick sweep, long enough for the simulator on a loaded machine.
constexpr int TryMs = 60;
} // namespace

class TestUnitSearch : public QObject {
    Q_OBJECT
private slots:
    void tries_data();
    void tries();
    void timeouts_data();
    void timeouts();
    void unitRanges_data();
    void unitRanges();
    void findsAUnitAtItsBaudRateAmongEverySetting();
    void cancelEndsWithinTheTryUnderWay();
    void aPortThatCannotOpenEndsAtOnce();
    void aComponentLeftWaitingIsResetFirst();
};

void TestUnitSearch::tries_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expectedSettings");
    QTest::addColumn<int>("expectedUnit");
    QTest::addColumn<int>("count");
    const QStringList two{"9600,e,8,1", "19200,n,8,1"};
    QTest::newRow("first try") << two << 1 << 247 << 0 << "9600,e,8,1" << 1 << 494;
    QTest::newRow("last unit of the first setting") << two << 1 << 247 << 246 << "9600,e,8,1" << 247 << 494;
    QTest::newRow("then the next setting") << two << 1 << 247 << 247 << "19200,n,8,1" << 1 << 494;
    QTest::newRow("a range") << two << 10 << 12 << 4 << "19200,n,8,1" << 11 << 6;
    QTest::newRow("beyond the end") << two << 10 << 12 << 6 << "" << 0 << 6;
    QTest::newRow("an empty range") << two << 12 << 10 << 0 << "" << 0 << 0;
}

void TestUnitSearch::tries()
{
    QFETCH(QStringList, settings);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, index);
    QFETCH(QString, expectedSettings);
    QFETCH(int, expectedUnit);
    QFETCH(int, count);
    SearchPlan plan;
    plan.settings = settings;
    plan.firstUnit = first;
    plan.lastUnit = last;
    QCOMPARE(plan.tryCount(), count);
    const SearchTry t = TryAt(plan, index);
    QCOMPARE(t.settings, expectedSettings);
    QCOMPARE(t.unit, expectedUnit);
}

void TestUnitSearch::timeouts_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("ms");
    QTest::newRow("300") << 300 << 550 + 150;
    QTest::newRow("9600") << 9600 << 18 + 150;
    QTest::newRow("115200") << 115200 << 2 + 150;
}

void TestUnitSearch::timeouts()
{
    QFETCH(int, baud);
    QFETCH(int, ms);
    QCOMPARE(DefaultSearchTimeoutMs(baud), ms);
    SearchPlan plan;
    plan.settings = {QStringLiteral("%1,e,8,1").arg(baud)};
    QCOMPARE(TryAt(plan, 5).timeoutMs, ms);
    QCOMPARE(LongestSearchMs(plan), qint64(247) * ms);
    plan.timeoutMs = 40;  // given: the same for every try
    QCOMPARE(TryAt(plan, 5).timeoutMs, 40);
}

void TestUnitSearch::unitRanges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("all") << "1-247" << true << 1 << 247;
    QTest::newRow("one") << "17" << true << 17 << 17;
    QTest::newRow("blanks") << " 5 - 10 " << true << 5 << 10;
    QTest::newRow("broadcast") << "0-5" << false << 0 << 0;
    QTest::newRow("beyond 247") << "200-248" << false << 0 << 0;
    QTest::newRow("backwards") << "10-5" << false << 0 << 0;
    QTest::newRow("words") << "all" << false << 0 << 0;
    QTest::newRow("empty") << "" << false << 0 << 0;
}

void TestUnitSearch::unitRanges()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, first);
    QFETCH(int, last);
    int a = 0, b = 0;
    QString why;
    QCOMPARE(ParseUnitRange(text, a, b, &why), ok);
    QCOMPARE(why.isEmpty(), ok);
    if (ok) {
        QCOMPARE(a, first);
        QCOMPARE(b, last);
    }
    // Every standard baud rate with every parity, the stop bits as given.
    QCOMPARE(AllSearchSettings(2).size(), 30);
    QCOMPARE(AllSearchSettings(2).first(), QStringLiteral("9600,e,8,2"));
    QVERIFY(AllSearchSettings(2).contains(QStringLiteral("300,o,8,2")));
}

void TestUnitSearch::findsAUnitAtItsBaudRateAmongEverySetting()
{
    if (!QFileInfo::exists(ActuatorSimulator::program())) QSKIP("actuator-sim has not been built");
    QRandomGenerator random(quint32(QDateTime::currentMSecsSinceEpoch()));
    const int unit = random.bounded(1, 248);
    const int baud = StandardBaudRates().at(random.bounded(StandardBaudRates().size()));
    const int stopBits = random.bounded(1, 3);
    const QString settings = QStringLiteral("%1,n,8,%2").arg(baud).arg(stopBits);
    qInfo("the simulator answers as unit %d at %s", unit, qPrintable(settings));
    ActuatorSimulator sim;
    QVERIFY2(sim.start({"--strict-line", "--unit", QString::number(unit), "--settings", settings}),
             qPrintable(sim.errorText()));

    Buslink link;
    link.InitProperties();
    link.setDevicePath(sim.port());
    link.setSettings(QStringLiteral("9600,e,8,1"));
    SearchPlan plan;
    plan.settings = AllSearchSettings(stopBits);
    plan.firstUnit = qMax(1, unit - 1);
    plan.lastUnit = qMin(247, unit + 1);
    plan.timeoutMs = TryMs;
    UnitSearch search(link);
    QList<int> identified;
    search.setIdentify([&](Buslink& on, const SearchHit& hit) {
        identified << hit.unit;
        return on.Settings();  // identification talks on the settings that found the unit
    });
    QSignalSpy tried(&search, &UnitSearch::tryStarted);
    const QList<SearchHit> hits = search.run(plan);
    QVERIFY(!search.wasCancelled());
    QCOMPARE(tried.count(), plan.tryCount());
    // Found at its baud rate only (a pseudo-terminal does not carry the parity, so at each of those).
    QVERIFY(!hits.isEmpty());
    for (const SearchHit& hit : hits) {
        QCOMPARE(hit.unit, unit);
        QVERIFY2(hit.settings.startsWith(QStringLiteral("%1,").arg(baud)), qPrintable(hit.settings));
        QVERIFY(hit.settings.endsWith(QStringLiteral(",8,%1").arg(stopBits)));
        QCOMPARE(hit.exceptionCode, 0);
        QCOMPARE(hit.description, hit.settings);
    }
    QCOMPARE(identified.size(), hits.size());
    // The component as it was: settings, reply time-out, port closed.
    QCOMPARE(link.Settings(), QStringLiteral("9600,e,8,1"));
    QCOMPARE(link.ReplyTimeout(), 2000);
    QVERIFY(!link.port().portOpen());

    // A unit that answers with an exception is there all the same.
    sim.command(QStringLiteral("exception 40001:2"));
    QVERIFY(sim.process().waitForOutput("OK exception"));
    plan.settings = {settings};
    plan.firstUnit = plan.lastUnit = unit;
    const QList<SearchHit> refused = search.run(plan);
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().exceptionCode, 2);
}

void TestUnitSearch::cancelEndsWithinTheTryUnderWay()
{
    PtyPair line;  // nothing answers behind it
    QVERIFY(line.isValid());
    Buslink link;
    link.InitProperties();
    link.setDevicePath(line.devicePath());
    link.setReplyTimeout(1500);
    SearchPlan plan;
    plan.timeoutMs = 1000;
    UnitSearch search(link);
    QSignalSpy finished(&search, &UnitSearch::finished);
    // The engineer presses Cancel while the second try waits for its answer.
    QElapsedTimer clock;
    connect(&search, &UnitSearch::tryStarted, this, [&](int index) {
        if (index == 1) QTimer::singleShot(200, this, [&] {
            clock.start();
            search.cancel();
        });
    });
    search.start(plan);
    QVERIFY(waitUntil([&] { return finished.count() == 1; }, 10000));
    qInfo("cancelled in %lld ms", clock.elapsed());
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(search.wasCancelled());
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(search.triesDone(), 2);
    QVERIFY(search.hits().isEmpty());
    QCOMPARE(link.ReplyTimeout(), 1500);
    QVERIFY(!link.port().portOpen());
}

void TestUnitSearch::aPortThatCannotOpenEndsAtOnce()
{
    Buslink link;
    link.InitProperties();
    link.setDevicePath(QStringLiteral("/dev/buslink-test-no-such-line"));
    UnitSearch search(link);
    QSignalSpy tried(&search, &UnitSearch::tryStarted);
    const QList<SearchHit> hits = search.run(SearchPlan());
    QVERIFY(hits.isEmpty());
    QCOMPARE(tried.count(), 0);
    QVERIFY2(search.failure().contains(QStringLiteral("/dev/buslink-test-no-such-line")), qPrintable(search.failure()));
}

void TestUnitSearch::aComponentLeftWaitingIsResetFirst()
{
    // A host read whose answer never came, on a shown control (its watchdog stopped): the
    // component goes on waiting until someone resets it.
    PtyPair line;
    QVERIFY(line.isValid());
    Buslink link;
    link.InitProperties();
    link.Show();
    link.setDevicePath(line.devicePath());
    link.setReplyTimeout(100);
    link.setPortOpen(true);
    VariantArray values(1, 1);
    QVariant one(1);
    QCOMPARE(link.ReadPLC(QVariant(40001), values, one), qint16(0));
    QVERIFY(link.CommBusy().toBool());
    SearchPlan plan;
    plan.firstUnit = plan.lastUnit = 3;
    plan.timeoutMs = 50;
    UnitSearch search(link);
    QElapsedTimer clock;
    clock.start();
    search.run(plan);
    QCOMPARE(search.triesDone(), 1);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!link.CommBusy().toBool());
    QVERIFY(link.port().portOpen());  // it was open before the search
}

QTEST_MAIN(TestUnitSearch)
#include "test_unit_search.moc"
