// actuator-sim listening on loopback TCP (--listen): a libmodbus Modbus TCP client,
// RTU frames over rtu+tcp, two clients at once, the faults as they show over TCP,
// unit ids, a client whose header lies, and clients beyond the limit.
#include "SimHarness.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <modbus.h>

#include <memory>

using Values = std::vector<int>;
Q_DECLARE_METATYPE(Values)

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaces inside some frame
// literals below are ignored and do not change the bytes.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

int portOf(const SimProcess& sim)
{
    return QRegularExpression(":(\\d+)$").match(sim.port()).captured(1).toInt();
}

// A client the test plays with raw bytes, blocking with time-outs.
struct RawClient {
    // Owned by value, so the socket closes when the RawClient is destroyed;
    // clientsBeyondTheLimitAreRefused relies on that to free a slot.
    QTcpSocket socket;
    // Returns false if loopback does not accept within 3 s.
    bool open(int port)
    {
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        return socket.waitForConnected(3000);
    }
    // Writes the bytes, then collects whatever arrives until at least `want` bytes are in or the
    // deadline passes; the result may be shorter than `want` (nothing on a lost reply) or longer
    // if more arrived in one read.
    QByteArray exchange(const QByteArray& bytes, int want, int timeoutMs = 2000)
    {
        socket.write(bytes);
        socket.waitForBytesWritten(1000);
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (got.size() < want && !deadline.hasExpired()) {
            // Waits only when nothing is buffered; the qMax keeps the wait at 1 ms or more,
            // because an expired deadline reports 0 remaining.
            if (socket.bytesAvailable() == 0) socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            got += socket.readAll();
            // A peer that closes the connection ends the loop at once instead of letting it run to
            // the deadline.
            if (socket.state() != QAbstractSocket::ConnectedState) break;
        }
        return got;
    }
    // True straight away if the socket is already down; otherwise waits for the peer to close it
    // and reports the state afterwards.
    bool closedByPeer(int timeoutMs = 3000)
    {
        if (socket.state() == QAbstractSocket::UnconnectedState) return true;
        socket.waitForDisconnected(timeoutMs);
        return socket.state() == QAbstractSocket::UnconnectedState;
    }
};

const QByteArray kReadStatus = hex("01020000000601030005 0001");  // transaction 0x0102: read 400006
// The 11 bytes the simulator sends back for kReadStatus; the tests use 11 as the byte count to
// wait for.
const QByteArray kStatusReply = hex("0102000000050103020001");

} // namespace

class SimTcpTest : public QObject {
    Q_OBJECT
private slots:
    void modbusTcpClient();
    void rtuFramesOverTcp();
    void twoClientsAtOnce();
    void faults_data();
    void faults();
    void unitIds_data();
    void unitIds();
    void addressChangeAfterPowerCycle();
    void badHeaderDropsOnlyThatClient();
    void clientsBeyondTheLimitAreRefused();
};

// Uses libmodbus as the client, so the simulator's TCP framing is checked against an independent
// implementation.
void SimTcpTest::modbusTcpClient()
{
    SimProcess sim;
    // Port 0 lets the system pick a free port; sim.port() then reports the real one.
    QVERIFY2(sim.start({"--listen", "tcp://127.0.0.1:0", "--unit", "7"}), qPrintable(sim.errorText()));
    QVERIFY2(QRegularExpression("^tcp://127\\.0\\.0\\.1:\\d+$").match(sim.port()).hasMatch(), qPrintable(sim.port()));
    LibModbusMaster m(LibModbusMaster::Tcp{"127.0.0.1", portOf(sim)}, 7);
    QVERIFY(m.isOpen());
    QCOMPARE(m.holding(22, 4), std::optional<Values>(Values{7, 6, 0, 1}));  // unit, 9600, n,1, MK 2
    QVERIFY(m.writeRegister(10, 20));                                      // deadband 40011
    QCOMPARE(m.holding(10, 1), std::optional<Values>(Values{20}));
    // Offset 60 lies past the holding map, so the read fails with exception 2 (illegal data
    // address).
    QVERIFY(!m.holding(60, 1));
    QCOMPARE(m.lastError, LibModbusMaster::exceptionError(2));
    QVERIFY(m.writeCoil(4, true));  // relay 1
    QCOMPARE(m.coils(4, 1), std::optional<Values>(Values{1}));
    const SimDump dump = sim.dump();
    QCOMPARE(dump.value("400011"), 20);
    // Six requests reached the simulator: three holding reads (one of them refused), one register
    // write, one coil write and one coil read; only the refused read counts as an exception.
    QCOMPARE(dump.counter("requests"), 6);
    QCOMPARE(dump.counter("exceptions"), 1);
}

// rtu+tcp: RTU frames with their CRC over the stream, as a serial device server passes them.
void SimTcpTest::rtuFramesOverTcp()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--listen", "rtu+tcp://127.0.0.1:0"}), qPrintable(sim.errorText()));
    QVERIFY(sim.port().startsWith("rtu+tcp://127.0.0.1:"));
    RawClient c;
    QVERIFY(c.open(portOf(sim)));
    // 13 is the length of the expected reply frame, so the exchange stops once the whole answer is
    // in.
    QCOMPARE(c.exchange(withCrc("010300160004"), 13).toHex(' '), withCrc("0103080001000600000001").toHex(' '));
    // A request in two segments, then one with a bad CRC (ignored) before a good one.
    const QByteArray write = withCrc("0106000A0014");
    // Sends the first three bytes alone and pauses 5 ms, so the simulator has to join a request
    // that arrives in two TCP segments.
    c.socket.write(write.left(3));
    c.socket.waitForBytesWritten(1000);
    QThread::msleep(5);
    // A single-register write is answered with an echo of the request, which is why the reply is
    // compared with `write`.
    QCOMPARE(c.exchange(write.mid(3), 8).toHex(' '), write.toHex(' '));
    QByteArray bad = withCrc("0103000A0001");
    // The frame is 6 bytes plus 2 CRC bytes, so index 7 is the last CRC byte; flipping one bit
    // makes the CRC fail.
    bad[7] = char(bad[7] ^ 1);
    // The bad and the good frame go out in one write; only one 7-byte answer comes back, holding
    // the value written just before, so the bad frame was skipped and the simulator found the next
    // frame.
    QCOMPARE(c.exchange(bad + withCrc("0103000A0001"), 7).toHex(' '), withCrc("0103020014").toHex(' '));
    // The discarded frame shows up in the bad-bytes counter.
    QVERIFY(sim.dump().counter("bad-bytes") > 0);
}

void SimTcpTest::twoClientsAtOnce()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--listen", "tcp://127.0.0.1:0"}), qPrintable(sim.errorText()));
    LibModbusMaster a(LibModbusMaster::Tcp{"127.0.0.1", portOf(sim)});
    LibModbusMaster b(LibModbusMaster::Tcp{"127.0.0.1", portOf(sim)});
    QVERIFY(a.isOpen() && b.isOpen());
    // In each round one client writes and the other reads back, so both connections must see the
    // same register and coil state.
    for (int round = 0; round < 5; ++round) {
        QVERIFY(a.writeRegister(10, 30 + round));
        QCOMPARE(b.holding(10, 1), std::optional<Values>(Values{30 + round}));
        QVERIFY(b.writeCoil(5, round % 2 == 0));
        QCOMPARE(a.coils(5, 1), std::optional<Values>(Values{round % 2 == 0 ? 1 : 0}));
    }
    // 5 rounds of 4 requests each give 20.
    QCOMPARE(sim.dump().counter("requests"), 20);
}

void SimTcpTest::faults_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("reply");  // to kReadStatus; empty: none
    // Lower bound on the wall time of the exchange, for the delay row.
    QTest::addColumn<int>("atLeastMs");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<int>("count");
    QTest::newRow("no fault") << QStringList{} << kStatusReply << 0 << "replies" << 1;
    QTest::newRow("exception rule") << QStringList{"--exception", "400006:3"} << hex("010200000003018303") << 0 << "exceptions" << 1;
    // The check is 350 ms rather than 400 to leave room for timer slack.
    QTest::newRow("late reply") << QStringList{"--delay", "400"} << kStatusReply << 350 << "delayed" << 1;
    // A drop rate of 1 loses this reply, so nothing comes back.
    QTest::newRow("lost reply") << QStringList{"--drop", "1"} << QByteArray() << 0 << "dropped" << 1;
    // MBAP has no checksum to spoil: a corrupted reply goes with a protocol id no master takes.
    QTest::newRow("corrupted reply") << QStringList{"--corrupt", "1"} << hex("0102FFFF000501030200 01") << 0 << "corrupted" << 1;
    // With silence starting after 0 requests, the very first request is ignored.
    QTest::newRow("silent") << QStringList{"--silent-after", "0"} << QByteArray() << 0 << "ignored" << 1;
}

void SimTcpTest::faults()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, reply);
    QFETCH(int, atLeastMs);
    QFETCH(QString, counter);
    QFETCH(int, count);
    SimProcess sim;
    QVERIFY2(sim.start(QStringList{"--listen", "tcp://127.0.0.1:0"} + options), qPrintable(sim.errorText()));
    RawClient c;
    QVERIFY(c.open(portOf(sim)));
    QElapsedTimer wall;
    wall.start();
    // With no reply expected, the test waits for a single byte for 700 ms and expects to get none;
    // otherwise it waits up to 3 s for the full reply length.
    const QByteArray got = c.exchange(kReadStatus, reply.isEmpty() ? 1 : int(reply.size()), reply.isEmpty() ? 700 : 3000);
    QCOMPARE(got.toHex(' '), reply.toHex(' '));
    QVERIFY(wall.elapsed() >= atLeastMs);
    // Each fault must be counted exactly once under its own counter name.
    QCOMPARE(sim.dump().counter(counter), count);
}

void SimTcpTest::unitIds_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    // How many requests the simulator counted as meant for another unit.
    QTest::addColumn<int>("foreign");
    QTest::newRow("its own unit") << "tcp" << hex("000900000006010300050001") << hex("0009000000050103020001") << 0;
    QTest::newRow("255: the module itself") << "tcp" << hex("0009000000066F0300050001") << hex("000900000003 6F830B") << 1;
    QTest::newRow("255") << "tcp" << hex("000900000006FF0300050001") << hex("000900000005FF03020001") << 0;
    QTest::newRow("0: the module itself, answered") << "tcp" << hex("000900000006000300050001")
                                                    << hex("000900000005000302 0001") << 0;
    QTest::newRow("rtu+tcp: another unit is not answered") << "rtu+tcp" << withCrc("090300050001") << QByteArray() << 1;
}

// Starts a simulator with the row's listen scheme and sends one raw request for the unit under
// test.
void SimTcpTest::unitIds()
{
    QFETCH(QString, listen);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, foreign);
    SimProcess sim;
    QVERIFY2(sim.start({"--listen", listen + "://127.0.0.1:0"}), qPrintable(sim.errorText()));
    RawClient c;
    QVERIFY(c.open(portOf(sim)));
    // Same rule as in faults: an unanswered row waits briefly for one byte, here 500 ms.
    QCOMPARE(c.exchange(request, reply.isEmpty() ? 1 : int(reply.size()), reply.isEmpty() ? 500 : 3000).toHex(' '),
             reply.toHex(' '));
    QCOMPARE(sim.dump().counter("foreign"), foreign);
}

// A new address takes effect at the power cycle, as on the serial line; the clients stay connected.
void SimTcpTest::addressChangeAfterPowerCycle()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--listen", "tcp://127.0.0.1:0"}), qPrintable(sim.errorText()));
    LibModbusMaster m(LibModbusMaster::Tcp{"127.0.0.1", portOf(sim)});
    // Writes 5 into 40023, the address register; the unit stays 1 until the power cycle.
    QVERIFY(m.writeRegister(22, 5));
    QVERIFY(m.holding(5, 1));
    // The power-cycle reply confirms unit 5 is now in force.
    QVERIFY(sim.command("power-cycle").startsWith("OK power-cycle format mk2 unit 5"));
    QVERIFY(!m.holding(5, 1));
    // Over TCP the old unit gets exception 11 (gateway target failed to respond) rather than
    // silence.
    QCOMPARE(m.lastError, LibModbusMaster::exceptionError(11));
    // Switching the master to unit 5 is enough; the TCP connection made before the power cycle is
    // reused.
    m.setUnit(5);
    QCOMPARE(m.holding(5, 1), std::optional<Values>(Values{1}));
}

// A header that breaks the rules drops that client, with a line on standard error;
// a client connected all along is served before and after.
void SimTcpTest::badHeaderDropsOnlyThatClient()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--listen", "tcp://127.0.0.1:0"}), qPrintable(sim.errorText()));
    RawClient good, bad;
    QVERIFY(good.open(portOf(sim)) && bad.open(portOf(sim)));
    // The good client is served before the bad one misbehaves.
    QCOMPARE(good.exchange(kReadStatus, 11).toHex(' '), kStatusReply.toHex(' '));
    // No reply comes for the malformed header within 500 ms.
    QVERIFY(bad.exchange(hex("00010000012C01"), 1, 500).isEmpty());
    QVERIFY(bad.closedByPeer());
    QCOMPARE(good.exchange(kReadStatus, 11).toHex(' '), kStatusReply.toHex(' '));
    const SimDump dump = sim.dump();
    // All 7 bytes the bad client sent are counted as bad bytes.
    QCOMPARE(dump.counter("bad-bytes"), 7);
    // Only the good client's two reads count as requests.
    QCOMPARE(dump.counter("requests"), 2);
    // The text stop() returns carries the standard-error line about the connection.
    QVERIFY(sim.stop().contains("actuator-sim: connection from 127.0.0.1:"));
}

void SimTcpTest::clientsBeyondTheLimitAreRefused()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--listen", "tcp://127.0.0.1:0"}), qPrintable(sim.errorText()));
    std::vector<std::unique_ptr<RawClient>> clients;
    // Sixteen clients each connect and are served, filling the limit.
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        QVERIFY(clients.back()->open(portOf(sim)));
        QCOMPARE(clients.back()->exchange(kReadStatus, 11).toHex(' '), kStatusReply.toHex(' '));
    }
    RawClient extra;
    // Not checked with QVERIFY: the TCP connect itself may succeed before the simulator closes the
    // connection.
    extra.open(portOf(sim));
    QVERIFY(extra.closedByPeer());
    // The first client still works after the extra one was turned away.
    QCOMPARE(clients.front()->exchange(kReadStatus, 11).toHex(' '), kStatusReply.toHex(' '));
    // Destroying the last client closes its socket and frees one slot.
    clients.pop_back();
    RawClient later;
    QVERIFY(later.open(portOf(sim)));
    QCOMPARE(later.exchange(kReadStatus, 11).toHex(' '), kStatusReply.toHex(' '));
    // The simulator logs the refusal with the count it held at the time.
    QVERIFY(sim.stop().contains("refused: 16 clients already"));
}

// Runs the test cases with a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(SimTcpTest)
#include "SimTcpTest.moc"
