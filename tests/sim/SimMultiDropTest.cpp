// actuator-sim --units: several independent actuators on one line, asked by a
// libmodbus master on the pseudo-terminal and by a Modbus TCP client: each answers
// only its own address with its own state, a command prefixed with `unit N` reaches
// that unit alone, and a silent unit leaves the others answering.
#include "SimHarness.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <modbus.h>

using Values = std::vector<int>;

namespace {
// The tag name of a unit as its six registers give it.
QString tagOf(LibModbusMaster& m)
{
    const auto words = m.holding(26, 6);
    if (!words) return QStringLiteral("<no reply>");
    QString text;
    for (int w : *words) text += QChar(w & 0xFF) + QString(QChar((w >> 8) & 0xFF));
    return text.trimmed();
}

int portOf(const SimProcess& sim)
{
    return QRegularExpression(":(\\d+)$").match(sim.port()).captured(1).toInt();
}
}  // namespace

class SimMultiDropTest : public QObject {
    Q_OBJECT
private slots:
    void eachUnitAnswersItsOwnAddress();
    void commandsReachOneUnit();
    void broadcastReachesEveryUnit();
    void overModbusTcpTheUnitIdNamesTheActuator();
    void rtuFramesOverTcpReachEveryUnit();
};

void SimMultiDropTest::eachUnitAnswersItsOwnAddress()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--units", "3,7,12"}), qPrintable(sim.errorText()));
    LibModbusMaster m(sim.port(), 3, 300);
    QVERIFY(m.isOpen());
    for (int unit : {3, 7, 12}) {
        m.setUnit(unit);
        QCOMPARE(tagOf(m), QStringLiteral("SIM UNIT %1").arg(unit));
        QCOMPARE(m.holding(22, 1), std::optional<Values>(Values{unit}));  // 40023, its own address
    }
    m.setUnit(5);
    QVERIFY(!m.holding(0, 1));  // nobody at 5
    QCOMPARE(m.lastError, ETIMEDOUT);
    // A write to one unit leaves the others as they were.
    m.setUnit(7);
    const auto before = m.holding(10, 1);  // deadband 40011, the same in every unit at start
    QVERIFY(before && before->at(0) != 42);
    QVERIFY(m.writeRegister(10, 42));
    for (int unit : {3, 12}) {
        m.setUnit(unit);
        QCOMPARE(m.holding(10, 1), before);
    }
    const SimDump seven = parseDump(sim.command("unit 7 dump"));
    const SimDump three = parseDump(sim.command("unit 3 dump"));
    QVERIFY(seven.complete && three.complete);
    QCOMPARE(seven.value("400011"), 42);
    QCOMPARE(seven.counter("requests"), 4);  // tag, address, deadband, write
    QCOMPARE(three.counter("requests"), 3);  // tag, address, deadband
    QCOMPARE(three.counter("foreign"), 8);   // unit 7: 4, unit 12: 3, unit 5: 1
}

void SimMultiDropTest::commandsReachOneUnit()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--units", "3,7,12"}), qPrintable(sim.errorText()));
    QVERIFY(sim.command("unit 7 tag VALVE SEVEN").endsWith("OK tag VALVE SEVEN\n"));
    QVERIFY(sim.command("unit 12").endsWith("OK unit 12\n"));
    QVERIFY(sim.command("set 40009 55").endsWith("OK set 400009 55\n"));  // the selected unit, 12
    QVERIFY(sim.command("unit 9 dump").contains("ERROR usage: unit N [COMMAND] with N one of 3,7,12"));
    QVERIFY(sim.command("units").contains("unit 12 address 12 selected\n"));
    LibModbusMaster m(sim.port(), 7, 300);
    QCOMPARE(tagOf(m), QStringLiteral("VALVE SEVEN"));
    m.setUnit(12);
    QCOMPARE(m.holding(8, 1), std::optional<Values>(Values{55}));
    m.setUnit(3);
    QCOMPARE(m.holding(8, 1), std::optional<Values>(Values{0}));

    // One unit goes silent; the others go on answering.
    QVERIFY(sim.command("unit 7 silent").endsWith("OK silent\n"));
    m.setUnit(7);
    QVERIFY(!m.holding(8, 1));
    for (int unit : {3, 12}) {
        m.setUnit(unit);
        QVERIFY(m.holding(8, 1));
    }
    QVERIFY(sim.command("unit 7 resume").endsWith("OK resume\n"));
    m.setUnit(7);
    QVERIFY(m.holding(8, 1));
}

void SimMultiDropTest::broadcastReachesEveryUnit()
{
    SimProcess sim;
    // --silent-after counts each unit's own answers: unit 3 falls silent after two, 7 too.
    QVERIFY2(sim.start({"--units", "3,7", "--silent-after", "2"}), qPrintable(sim.errorText()));
    LibModbusMaster m(sim.port(), 0, 300);
    m.writeRegister(11, 33);  // a broadcast write of 40012: nobody answers (a time-out), both apply it
    for (int unit : {3, 7}) {
        m.setUnit(unit);
        QCOMPARE(m.holding(11, 1), std::optional<Values>(Values{33}));
        QVERIFY(m.holding(11, 1));
        QVERIFY(!m.holding(11, 1));  // its third answer is not given
    }
}

void SimMultiDropTest::overModbusTcpTheUnitIdNamesTheActuator()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--listen", "tcp://127.0.0.1:0", "--units", "3,7"}), qPrintable(sim.errorText()));
    LibModbusMaster m(LibModbusMaster::Tcp{"127.0.0.1", portOf(sim)}, 3);
    QVERIFY(m.isOpen());
    QCOMPARE(tagOf(m), QStringLiteral("SIM UNIT 3"));
    m.setUnit(7);
    QCOMPARE(m.holding(22, 1), std::optional<Values>(Values{7}));
    for (int unit : {1, 255}) {  // not on the line: the gateway says so at once
        m.setUnit(unit);
        QVERIFY(!m.holding(22, 1));
        QCOMPARE(m.lastError, LibModbusMaster::exceptionError(11));
    }
}

void SimMultiDropTest::rtuFramesOverTcpReachEveryUnit()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--listen", "rtu+tcp://127.0.0.1:0", "--units", "3,7"}), qPrintable(sim.errorText()));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(portOf(sim)));
    QVERIFY(client.waitForConnected(3000));
    auto exchange = [&client](const QByteArray& frame, int want) {
        client.write(frame);
        client.waitForBytesWritten(1000);
        QByteArray got;
        QDeadlineTimer deadline(want ? 2000 : 400);
        while (got.size() < qMax(want, 1) && !deadline.hasExpired()) {
            if (client.bytesAvailable() == 0) client.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            got += client.readAll();
        }
        return got;
    };
    // 40023 of unit 7 holds 7, of unit 3 holds 3; nobody answers for unit 5.
    QCOMPARE(exchange(withCrc("070300160001"), 7), withCrc("0703020007"));
    QCOMPARE(exchange(withCrc("030300160001"), 7), withCrc("0303020003"));
    QCOMPARE(exchange(withCrc("050300160001"), 0), QByteArray());
}

QTEST_GUILESS_MAIN(SimMultiDropTest)
#include "SimMultiDropTest.moc"
