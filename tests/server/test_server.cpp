// The host's Modbus server against independent masters: every function code
// over RTU and ASCII serial lines and over tcp:// and rtu+tcp://, writes that
// reach the host's map and its notification, the exceptions (those the request
// server raises and a host function's own), several TCP clients at once, and
// openings that fail with their cause.
#include "PeerProcess.h"
#include "PtyPair.h"
#include "WaitUntil.h"
#include "buslink/Server.h"
#include "protocol/AsciiFraming.h"
#include "protocol/FrameCodec.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace buslink;
using Table = Server::Table;

namespace {

// The tests write frames as hex text. rtu() runs the decoded bytes through AppendCRC, which is how
// the tests build complete RTU frames from a unit, function and fields.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
QByteArray rtu(const char* text) { return AppendCRC(QByteArray::fromHex(text)); }

// Binds a throwaway listener to port 0 so the system picks a port, then reports that port. The
// probe is destroyed on return, so the port is unbound again before the server under test opens
// it.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Wraps unit-plus-PDU bytes in an MBAP header: transaction id (big-endian), protocol id 0, then
// the length of what follows, counting the unit byte. For example, mbap(0x4242, hex("018701"))
// gives 42 42 00 00 00 03 01 87 01.
QByteArray mbap(quint16 transaction, const QByteArray& unitBytes)
{
    QByteArray adu;
    adu.append(char(transaction >> 8)).append(char(transaction & 0xFF)).append(2, '\0');
    adu.append(char(unitBytes.size() >> 8)).append(char(unitBytes.size() & 0xFF));
    return adu + unitBytes;
}

// Runs an independent master to its end while the server serves it.
QStringList runMaster(const QString& program, const QStringList& args, int timeoutMs)
{
    // Merging stderr into stdout makes a master's error text appear among the compared lines, so
    // it fails the comparison instead of vanishing.
    QProcess master;
    master.setProcessChannelMode(QProcess::MergedChannels);
    master.start(program, args);
    // A master that cannot start yields one "START ERROR" line, which then differs from the first
    // expected line.
    if (!master.waitForStarted(5000)) return {"START ERROR " + master.errorString()};
    // waitUntil only polls. A master still running at the timeout is killed and given 2 s to exit,
    // and whatever it printed so far is still returned.
    waitUntil([&] { return master.state() == QProcess::NotRunning; }, timeoutMs);
    if (master.state() != QProcess::NotRunning) {
        master.kill();
        master.waitForFinished(2000);
    }
    return QString::fromLocal8Bit(master.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Joins value(0)..value(count-1) with the separator. For example, numbers(3, word, ",") with word
// = 1000 + i gives "1000,1001,1002".
QString numbers(int count, const std::function<int(int)>& value, const char* separator)
{
    QStringList out;
    for (int i = 0; i < count; ++i) out << QString::number(value(i));
    return out.join(separator);
}

// One master operation and its expected output. The tests expect each printed line to be the
// operation followed by a space and the result.
struct Exchange {
    QString operation;  // for the master: name and arguments
    QString result;     // what the master prints after the operation
};

// Every function code served, the largest requests and the exceptions a master sees.
QList<Exchange> everyFunctionCode(bool longBitRequests, bool reportSlaveId)
{
    // word(i) is 1000 + i. bit(i) is 1 at indices 0, 3, 6, and so on.
    const auto word = [](int i) { return 1000 + i; };
    const auto bit = [](int i) { return i % 3 == 0 ? 1 : 0; };
    // Order matters: the reads at 200 and 30 check the writes just before them. "read-holding 300
    // 125" returns the 123 written values (1000..1122) plus registers 423 and 424, which stay 0.
    // With 1000 holding and 3 input registers in preparedMap, 999+2 and 2+2 run past the end, so
    // both answer exception 2.
    QList<Exchange> out{
        {"read-coils 0 10", "OK 1 0 1 0 0 0 0 0 0 1"},
        {"read-inputs 4 3", "OK 0 1 1"},
        {"read-holding 9 2", "OK 1234 0"},
        {"read-input-registers 0 3", "OK 7 65535 300"},
        {"write-coil 20 1", "OK"},
        {"write-register 100 4321", "OK"},
        {"write-coils 30 1,0,1,1,0,0,1,1,1", "OK"},
        {"write-registers 200 11,22,33", "OK"},
        {"read-holding 200 3", "OK 11 22 33"},
        {"read-coils 30 9", "OK 1 0 1 1 0 0 1 1 1"},
        {"write-registers 300 " + numbers(123, word, ","), "OK"},
        {"read-holding 300 125", "OK " + numbers(123, word, " ") + " 0 0"},
        {"read-holding 999 2", "EXCEPTION 2"},
        {"read-input-registers 2 2", "EXCEPTION 2"},
    };
    // Report slave id (function 17) is not served, so a master that can send it gets exception 1.
    if (reportSlaveId) out << Exchange{"report-slave-id", "EXCEPTION 1"};
    // The limits are 1968 coils for a multiple-coil write and 2000 for a coil read. Reading 2000
    // from 400 ends exactly at coil 2399, the map's last. Coils 2368..2399 were never written,
    // hence the 32 zeros.
    if (longBitRequests) {
        out << Exchange{"write-coils 400 " + numbers(1968, bit, ","), "OK"}
            << Exchange{"read-coils 400 2000", "OK " + numbers(1968, bit, " ") + QString(" 0").repeated(32)};
    }
    return out;
}

// The map the exchanges above expect.
RegisterMap preparedMap()
{
    // The sizes follow the exchanges: 2400 coils for the long bit requests, 16 discrete inputs,
    // 1000 holding registers so that 999 is the last, and 3 input registers.
    RegisterMap map(2400, 16, 1000, 3);
    map.coils[0] = map.coils[2] = map.coils[9] = true;
    map.discreteInputs[5] = map.discreteInputs[6] = true;
    map.holdingRegisters[9] = 1234;
    map.inputRegisters = {7, 65535, 300};
    return map;
}

void checkMapAfterWrites(const RegisterMap& map)
{
    // Register 422 is the last of the 123 values written at 300: word(122) = 1122.
    QCOMPARE(map.coils[20], true);
    QCOMPARE(map.holdingRegisters[100], 4321);
    const bool coils[] = {true, false, true, true, false, false, true, true, true};
    for (int i = 0; i < 9; ++i) QCOMPARE(map.coils[size_t(30 + i)], coils[i]);
    QCOMPARE(map.holdingRegisters[200], 11);
    QCOMPARE(map.holdingRegisters[202], 33);
    QCOMPARE(map.holdingRegisters[422], 1122);
}

void checkWriteNotifications(const QSignalSpy& spy)
{
    // Each written notification carries the table, the first offset and the count. For example,
    // "write-coils 30" with nine values gives (Coils, 30, 9).
    QList<QList<QVariant>> seen(spy.begin(), spy.end());
    const QList<QList<QVariant>> expected{
        {QVariant::fromValue(Table::Coils), 20, 1},
        {QVariant::fromValue(Table::HoldingRegisters), 100, 1},
        {QVariant::fromValue(Table::Coils), 30, 9},
        {QVariant::fromValue(Table::HoldingRegisters), 200, 3},
        {QVariant::fromValue(Table::HoldingRegisters), 300, 123},
    };
    // Only the first five notifications are compared, so rows that add the long coil write still
    // pass.
    QCOMPARE(seen.mid(0, expected.size()), expected);
}

// Path of the TCP master built with libmodbus, used by several tests.
QString libmodbusTcp() { return PeerProcess::binaryDir() + "/tests/tcp/libmodbus_tcp_master"; }

// A client the test plays.
struct Client {
    QTcpSocket socket;
    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // True once connected within 3 s. Otherwise it is false and the caller's QVERIFY fails.
        return waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000);
    }
    QByteArray exchange(const QByteArray& bytes, int want)
    {
        socket.write(bytes);
        socket.flush();
        QByteArray got;
        // Collects bytes until at least `want` have arrived or 3 s pass. It can return fewer on
        // timeout. The final readAll adds any surplus, so an over-long reply shows up in the
        // comparison.
        waitUntil([&] {
            got += socket.readAll();
            return got.size() >= want;
        }, 3000);
        return got + socket.readAll();
    }
};

} // namespace

// Each slot is one test. A `_data` slot supplies the rows its same-named test fetches with QFETCH.
class TestServer : public QObject {
    Q_OBJECT
private slots:
    void serialMasterEveryFunction_data();
    void serialMasterEveryFunction();
    void tcpClientEveryFunction_data();
    void tcpClientEveryFunction();
    void exceptions_data();
    void exceptions();
    void unitsAndBroadcastOnASerialLine();
    void noiseBeforeARequest_data();
    void noiseBeforeARequest();
    void severalClientsAtOnce();
    void hostClosesTheServerInItsHandler();
    void openingFailsWithItsCause_data();
    void openingFailsWithItsCause();
    void serveMapExample();
};

void TestServer::serialMasterEveryFunction_data()
{
    // mode holds a Server::Mode as int. deviceAsOption picks "--device PATH" over "PATH 1", which
    // passes the path and then unit 1.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("leading");  // arguments before the device
    QTest::addColumn<bool>("deviceAsOption");
    QTest::addColumn<bool>("longBitRequests");
    QTest::addColumn<bool>("reportSlaveId");
    // The mbpoll row skips the long bit requests.
    QTest::newRow("libmodbus RTU master") << int(Server::Rtu) << PeerProcess::binaryDir() + "/tests/scan/scan_modbus_master"
                                          << QStringList{} << true << true << true;
    QTest::newRow("pymodbus ASCII master") << int(Server::Ascii) << PeerProcess::python()
                                           << QStringList{PeerProcess::sourceDir() + "/scan/peers/ascii_master.py"} << false
                                           << true << true;
    QTest::newRow("mbpoll RTU master") << int(Server::Rtu) << PeerProcess::python()
                                       << QStringList{PeerProcess::sourceDir() + "/scan/peers/mbpoll_master.py"} << false
                                       << false << true;
}

void TestServer::serialMasterEveryFunction()
{
    QFETCH(int, mode);
    QFETCH(QString, program);
    QFETCH(QStringList, leading);
    QFETCH(bool, deviceAsOption);
    QFETCH(bool, longBitRequests);
    QFETCH(bool, reportSlaveId);
    // Two linked serial endpoints: the server opens endA and the master is given endB.
    SocatPair line;
    QVERIFY(line.isValid());
    RegisterMap map = preparedMap();
    Server server(map);
    server.setMode(Server::Mode(mode));
    QSignalSpy writes(&server, &Server::written);
    // Opened converts to true on success and otherwise carries error text, which QVERIFY2 prints.
    const Server::Opened opened = server.open(line.endA(), "9600,n,8,1");
    QVERIFY2(opened, qPrintable(opened.error));
    QStringList ops, expected;
    // The operations are flattened into one argument list for the master. Each expected line
    // repeats the operation because the masters echo it before the result.
    for (const Exchange& e : everyFunctionCode(longBitRequests, reportSlaveId)) {
        ops << e.operation.split(' ');
        expected << e.operation + " " + e.result;
    }
    expected << "DONE";
    const QStringList device = deviceAsOption ? QStringList{"--device", line.endB()} : QStringList{line.endB(), "1"};
    // The long limit covers many exchanges, including 2000-coil reads, at 9600 baud.
    const QStringList printed = runMaster(program, leading + device + ops, 90000);
    // Iterating to the longer of the two lists makes a missing or extra line fail, since value(i)
    // past the end is an empty string. Only the first 200 characters of a line are compared.
    for (int i = 0; i < qMax(printed.size(), expected.size()); ++i)
        QCOMPARE(printed.value(i).left(200), expected.value(i).left(200));
    checkMapAfterWrites(map);
    checkWriteNotifications(writes);
}

void TestServer::tcpClientEveryFunction_data()
{
    // framing is "mbap", "rtu" or "ascii" and is appended after the endpoint for the Python
    // master. hostAndPortApart passes host and port as two arguments, which is the form the
    // libmodbus master takes.
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("leading");
    QTest::addColumn<QString>("framing");  // after the endpoint; empty: none
    QTest::addColumn<bool>("hostAndPortApart");
    QTest::addColumn<bool>("reportSlaveId");
    const QString py = PeerProcess::python();
    const QString peers = PeerProcess::sourceDir() + "/tcp/peers/";
    QTest::newRow("libmodbus tcp client") << "tcp" << int(Server::Rtu) << libmodbusTcp() << QStringList{} << "" << true << true;
    QTest::newRow("pymodbus tcp client") << "tcp" << int(Server::Rtu) << py << QStringList{peers + "pymodbus_tcp_master.py"}
                                         << "mbap" << false << true;
    QTest::newRow("mbpoll -m tcp") << "tcp" << int(Server::Rtu) << py << QStringList{peers + "mbpoll_tcp_master.py"} << ""
                                   << false << false;
    // On rtu+tcp the server's mode picks the framing inside the TCP stream: RTU frames for
    // Server::Rtu, ASCII frames for Server::Ascii.
    QTest::newRow("pymodbus rtu frames over rtu+tcp")
        << "rtu+tcp" << int(Server::Rtu) << py << QStringList{peers + "pymodbus_tcp_master.py"} << "rtu" << false << true;
    QTest::newRow("pymodbus ascii frames over rtu+tcp")
        << "rtu+tcp" << int(Server::Ascii) << py << QStringList{peers + "pymodbus_tcp_master.py"} << "ascii" << false << true;
}

void TestServer::tcpClientEveryFunction()
{
    QFETCH(QString, scheme);
    QFETCH(int, mode);
    QFETCH(QString, program);
    QFETCH(QStringList, leading);
    QFETCH(QString, framing);
    QFETCH(bool, hostAndPortApart);
    QFETCH(bool, reportSlaveId);
    RegisterMap map = preparedMap();
    Server server(map);
    server.setMode(Server::Mode(mode));
    QSignalSpy writes(&server, &Server::written);
    const quint16 port = freePort();
    const Server::Opened opened = server.open(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port));
    QVERIFY2(opened, qPrintable(opened.error));
    QStringList args = leading;
    if (hostAndPortApart) args << "127.0.0.1" << QString::number(port);
    else args << QStringLiteral("127.0.0.1:%1").arg(port);
    if (!framing.isEmpty()) args << framing;
    // Unit 1 is the unit the masters address.
    args << "1";
    QStringList expected;
    // TCP rows never send the long bit requests.
    for (const Exchange& e : everyFunctionCode(false, reportSlaveId)) {
        args << e.operation.split(' ');
        expected << e.operation + " " + e.result;
    }
    expected << "DONE";
    const QStringList printed = runMaster(program, args, 60000);
    for (int i = 0; i < qMax(printed.size(), expected.size()); ++i)
        QCOMPARE(printed.value(i).left(200), expected.value(i).left(200));
    checkMapAfterWrites(map);
    checkWriteNotifications(writes);
}

void TestServer::exceptions_data()
{
    // The request is unit plus PDU. The test adds the MBAP header on both sides.
    QTest::addColumn<QByteArray>("request");  // unit, function, fields
    QTest::addColumn<QByteArray>("reply");
    // An exception reply is the function code with 0x80 set, then the code. For example, function
    // 07 gives 87 01.
    QTest::newRow("function 7: exception 1") << hex("0107") << hex("018701");
    QTest::newRow("function 8: exception 1") << hex("010800000000") << hex("018801");
    // No coil callbacks are set in exceptions(), so coil functions are illegal.
    QTest::newRow("no coil functions given: exception 1") << hex("010100000001") << hex("018101");
    QTest::newRow("no coil writes given: exception 1") << hex("01050000FF00") << hex("018501");
    // Three registers from offset 8 reach 10, past the ten registers the callback has, so it
    // returns IllegalDataAddress (2).
    QTest::newRow("read past the holding registers: exception 2") << hex("010300080003") << hex("018302");
    QTest::newRow("write past the holding registers: exception 2") << hex("0106000A0001") << hex("018602");
    // The callback would succeed for count 0 (offset 0 does not reach register 5 or pass 10), so
    // exception 3 here comes from the request server's own check.
    QTest::newRow("read 0 registers: exception 3") << hex("010300000000") << hex("018303");
    // 0x7E is 126, one more than the 125 registers a read may ask for.
    QTest::newRow("read 126 registers: exception 3") << hex("01040000007E") << hex("018403");
    // Two registers need byte count 4, but the request says 3.
    QTest::newRow("byte count disagrees: exception 3") << hex("011000000002030001000200") << hex("019003");
    // Reading register 5 makes the callback return 6, which goes back to the client as exception
    // 6.
    QTest::newRow("the function's own code 6 (busy)") << hex("010300050001") << hex("018306");
    QTest::newRow("a function that throws: exception 4") << hex("010400070001") << hex("018404");
    // Offset 9 makes the callback return 300, which cannot be an exception byte, so the server
    // answers 4 as it does for a throw.
    QTest::newRow("a code outside 0..255: exception 4") << hex("010400090001") << hex("018404");
    // The callback fills register i with 100 + offset + i, so registers 0 and 1 read 0x64 and
    // 0x65.
    QTest::newRow("served: input register 0") << hex("010400000002") << hex("010404" "0064" "0065");
    // The callback refuses any write covering register 1 with IllegalDataValue, and does so before
    // copying.
    QTest::newRow("rejected write leaves the model as it was") << hex("0106000100FF") << hex("018603");
    QTest::newRow("accepted write") << hex("0106000200FF") << hex("0106000200FF");
    // Unit 7 is not this server. Over TCP that is exception 0x0B.
    QTest::newRow("another unit over TCP: exception 11") << hex("070300000001") << hex("07830B");
    // Unit 255 is answered here too, with input register 0 = 0x64.
    QTest::newRow("unit 255 is this server") << hex("FF0400000001") << hex("FF04020064");
}

// A server over the host's own functions, on tcp://: each request's reply as the
// client sees it. Holding registers 0..9; register 1 takes no writes (exception 3),
// reading holding register 5 answers "busy"; input register 7 throws, 9 answers 300.
void TestServer::exceptions()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    std::vector<quint16> holding(10, 0);
    ServerCallbacks callbacks;
    callbacks.readHoldingRegisters = [&](int offset, int count, std::vector<quint16>& v) {
        // The busy check runs before the range check, so any read covering register 5, even one
        // running past 10, answers 6.
        if (offset <= 5 && offset + count > 5) return 6;
        if (offset + count > 10) return int(IllegalDataAddress);
        std::copy(holding.begin() + offset, holding.begin() + offset + count, v.begin());
        return 0;
    };
    callbacks.writeHoldingRegisters = [&](int offset, const std::vector<quint16>& v) {
        if (offset + int(v.size()) > 10) return int(IllegalDataAddress);
        if (offset <= 1 && offset + int(v.size()) > 1) return int(IllegalDataValue);
        std::copy(v.begin(), v.end(), holding.begin() + offset);
        return 0;
    };
    callbacks.readInputRegisters = [](int offset, int count, std::vector<quint16>& v) {
        if (offset == 7) throw std::runtime_error("sensor gone");
        if (offset == 9) return 300;
        for (int i = 0; i < count; ++i) v[size_t(i)] = quint16(100 + offset + i);
        return 0;
    };
    Server server(callbacks);
    QSignalSpy writes(&server, &Server::written);
    const quint16 port = freePort();
    QVERIFY(server.open(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
    Client c;
    QVERIFY(c.open(port));
    // The same transaction id is sent and expected, so the reply must echo it.
    const QByteArray expected = mbap(0x4242, reply);
    QCOMPARE(c.exchange(mbap(0x4242, request), int(expected.size())).toHex(' '), expected.toHex(' '));
    // Only a non-exception function 6 reply counts as a write. Exception replies are 3 bytes and
    // carry 0x86. Only the "accepted write" row meets this.
    const bool wrote = reply.size() > 3 && quint8(reply[1]) == 6;
    QCOMPARE(writes.size(), wrote ? 1 : 0);
    // Register 1 must stay 0 in every row, including the refused write of 0xFF.
    QCOMPARE(holding[1], quint16(0));
    QCOMPARE(holding[2], quint16(wrote ? 0xFF : 0));
}

// On a serial line: its own unit answered, another unit and broadcasts not, the
// broadcast's write carried out; a unit outside 1..247 is not taken; the trace sees
// the frames both ways.
void TestServer::unitsAndBroadcastOnASerialLine()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    // Four holding registers and no other tables.
    RegisterMap map(0, 0, 4, 0);
    Server server(map);
    // Unit ids 0 and 248 are refused; only 1..247 are accepted.
    QVERIFY(!server.setUnit(0));
    QVERIFY(!server.setUnit(248));
    QVERIFY(server.setUnit(7));
    QCOMPARE(server.unit(), 7);
    QList<Server::Frame> frames;
    // The trace sees every frame with its bytes, its verdict, and whether it was sent or received.
    server.setFrameTrace([&](const Server::Frame& f) { frames << f; });
    QVERIFY(server.open(pty.devicePath(), "19200,e,8,1"));
    // With want 0 the predicate never holds, so answer() listens the whole 500 ms. An empty result
    // therefore means the server stayed silent for that long.
    const auto answer = [&](const QByteArray& request, int want) {
        pty.write(request);
        QByteArray got;
        waitUntil([&] {
            got += pty.read(0, 1);
            return want > 0 && got.size() >= want;
        }, want > 0 ? 3000 : 500);
        return got;
    };
    QCOMPARE(answer(rtu("070600010005"), 8).toHex(), rtu("070600010005").toHex());
    // Unit 8 gets no reply, and its write of 9 to register 1 is not carried out, as the map check
    // shows.
    QCOMPARE(answer(rtu("080600010009"), 0), QByteArray());
    // Unit 0 is a broadcast: no reply, but register 2 becomes 6.
    QCOMPARE(answer(rtu("000600020006"), 0), QByteArray());
    QCOMPARE(map.holdingRegisters, (std::vector<quint16>{0, 5, 6, 0}));
    // Four registers give byte count 8: 0000 0005 0006 0000.
    QCOMPARE(answer(rtu("070300000004"), 13).toHex(), rtu("070308000000050006" "0000").toHex());
    // The first traced frame is the received write with verdict "ok". The second is its reply,
    // marked as sent.
    QVERIFY(frames.size() >= 5);
    QCOMPARE(frames.first().bytes, rtu("070600010005"));
    QCOMPARE(frames.first().verdict, QString("ok"));
    QCOMPARE(frames[1].sent, true);
    // A frame whose CRC is bad is not answered; once the next frame shows it is no
    // frame's start, it is dropped with its verdict and the next one is served.
    QByteArray bad = rtu("070300000001");
    // XOR with 0x55 spoils the last CRC byte and leaves the rest of the frame intact.
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 0x55);
    QCOMPARE(answer(bad, 0), QByteArray());
    // Register 1 still holds 5 from the first write.
    QCOMPARE(answer(rtu("070300010001"), 7).toHex(), rtu("0703020005").toHex());
    // The bad frame must appear in the trace on its own, with bytes equal to what was written.
    const auto dropped = std::find_if(frames.begin(), frames.end(), [&](const Server::Frame& f) { return f.bytes == bad; });
    QVERIFY(dropped != frames.end());
    QCOMPARE(dropped->verdict, QString("CRC error"));
    // After close the server reports not open.
    server.close();
    QVERIFY(!server.isOpen());
}

void TestServer::noiseBeforeARequest_data()
{
    // An empty scheme means a pseudo-terminal. Otherwise the server listens on that scheme.
    QTest::addColumn<QString>("scheme");  // empty: a pseudo-terminal
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("noiseBytes");
    QTest::newRow("RTU line, a few bytes") << "" << int(Server::Rtu) << 5;
    // Per its row name, 10000 bytes is more than the server's buffer holds.
    QTest::newRow("RTU line, more than the buffer holds") << "" << int(Server::Rtu) << 10000;
    QTest::newRow("ASCII line, more than the buffer holds") << "" << int(Server::Ascii) << 10000;
    QTest::newRow("rtu+tcp, more than the buffer holds") << "rtu+tcp" << int(Server::Rtu) << 10000;
}

// Garbage, then a request: the garbage is dropped, the request answered, the map untouched.
void TestServer::noiseBeforeARequest()
{
    QFETCH(QString, scheme);
    QFETCH(int, mode);
    QFETCH(int, noiseBytes);
    // Seeding with noiseBytes + mode makes each row's noise the same on every run.
    QRandomGenerator random(noiseBytes + mode);
    QByteArray noise(noiseBytes, '\0');
    // ASCII noise is letters A..Z only, so it never contains a ':' frame start or a line ending.
    // RTU noise can be any byte.
    for (char& c : noise) c = char(mode == Server::Ascii ? 'A' + random.bounded(26) : random.bounded(256));
    RegisterMap map(0, 0, 4, 0);
    map.holdingRegisters[1] = 0x0BAD;
    Server server(map);
    server.setMode(Server::Mode(mode));
    // Both framings carry the same request: unit 1 reads holding register 1, which holds 0x0BAD.
    const QByteArray request = mode == Server::Ascii ? AsciiFrame(hex("010300010001")) : rtu("010300010001");
    const QByteArray reply = mode == Server::Ascii ? AsciiFrame(hex("0103020BAD")) : rtu("0103020BAD");
    QByteArray got;
    if (scheme.isEmpty()) {
        PtyPair pty;
        QVERIFY(server.open(pty.devicePath(), "9600,n,8,1"));
        pty.write(noise + request);
        waitUntil([&] {
            got += pty.read(0, 1);
            return got.size() >= reply.size();
        }, 5000);
    } else {
        const quint16 port = freePort();
        QVERIFY(server.open(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port)));
        Client c;
        QVERIFY(c.open(port));
        got = c.exchange(noise + request, int(reply.size()));
    }
    // Only the reply at the end is required. On failure the last 40 bytes are shown in hex.
    QVERIFY2(got.endsWith(reply), got.right(40).toHex().constData());
    // The noise must not have written anything.
    QCOMPARE(map.holdingRegisters, (std::vector<quint16>{0, 0x0BAD, 0, 0}));
}

// Several clients at once, each its own process writing and reading back its own
// registers: every one served, every write in the map.
void TestServer::severalClientsAtOnce()
{
    RegisterMap map(0, 0, 100, 0);
    Server server(map);
    QSignalSpy writes(&server, &Server::written);
    const quint16 port = freePort();
    QVERIFY(server.open(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
    // Client k writes registers 10k..10k+9, each twice, with value 1000k + round. The last write
    // to register 10k+i comes in round 10+i, so it ends at 1000k+10+i. For example, k=2, i=3 gives
    // register 23 = 2013.
    constexpr int kClients = 5;
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int k = 0; k < kClients; ++k) {
        QStringList args{"127.0.0.1", QString::number(port), "1"};
        for (int round = 0; round < 20; ++round) {
            const QString offset = QString::number(10 * k + round % 10);
            args << "write-register" << offset << QString::number(1000 * k + round) << "read-holding" << offset << "1";
        }
        clients.push_back(std::make_unique<QProcess>());
        clients.back()->setProcessChannelMode(QProcess::MergedChannels);
        clients.back()->start(libmodbusTcp(), args);
    }
    QVERIFY(waitUntil([&] {
        for (auto& c : clients)
            if (c->state() != QProcess::NotRunning) return false;
        return true;
    }, 60000));
    for (int k = 0; k < kClients; ++k) {
        const QStringList out = QString::fromLocal8Bit(clients[size_t(k)]->readAll()).split('\n', Qt::SkipEmptyParts);
        // Forty-one lines: 20 writes, 20 read-backs and DONE. The read-back of a round is at index
        // 2*round+1.
        QCOMPARE(out.size(), 41);
        for (int round = 0; round < 20; ++round) {
            const QString offset = QString::number(10 * k + round % 10);
            QCOMPARE(out[2 * round + 1], QStringLiteral("read-holding %1 1 OK %2").arg(offset).arg(1000 * k + round));
        }
        QCOMPARE(out.last(), QString("DONE"));
        for (int i = 0; i < 10; ++i) QCOMPARE(map.holdingRegisters[size_t(10 * k + i)], quint16(1000 * k + 10 + i));
    }
    // Each of the 100 writes gives exactly one notification.
    QCOMPARE(writes.size(), kClients * 20);
}

// The host closes the server from its write notification: the request in hand is not
// answered, nothing else breaks, and the server opens again.
void TestServer::hostClosesTheServerInItsHandler()
{
    RegisterMap map(0, 0, 4, 0);
    Server server(map);
    // The server is closed from inside its own written notification.
    connect(&server, &Server::written, &server, [&] { server.close(); });
    const quint16 port = freePort();
    QVERIFY(server.open(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
    Client c;
    QVERIFY(c.open(port));
    // Both requests go out in one write. The write to register 0 triggers the close, so the read
    // after it is never answered.
    c.socket.write(mbap(1, hex("010600000009")) + mbap(2, hex("010300000001")));
    c.socket.flush();
    QVERIFY(waitUntil([&] { return c.socket.state() == QAbstractSocket::UnconnectedState; }, 3000));
    QVERIFY(!server.isOpen());
    // The write reaches the map before the notification that closes the server.
    QCOMPARE(map.holdingRegisters[0], 9);
    // Reopening on the same port must work, so close released the port.
    QVERIFY(server.open(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
    Client again;
    QVERIFY(again.open(port));
    // Eleven bytes: the 7-byte header and 03 02 00 09. The 9 written before the close is still
    // there.
    QCOMPARE(again.exchange(mbap(3, hex("010300000001")), 11).toHex(), mbap(3, hex("0103020009")).toHex());
}

void TestServer::openingFailsWithItsCause_data()
{
    QTest::addColumn<QString>("endpoint");  // PTY: a pseudo-terminal; BUSY: a port another server has
    QTest::addColumn<QString>("settings");
    // An empty cause checks only that the endpoint is named, since every string contains an empty
    // one.
    QTest::addColumn<QString>("cause");  // the text names the endpoint and contains this
    QTest::newRow("no such device") << "/dev/no-such-line" << "9600,e,8,1" << "";
    QTest::newRow("settings that do not parse") << "PTY" << "9600,x,8,1" << "settings \"9600,x,8,1\"";
    QTest::newRow("no port") << "tcp://127.0.0.1" << "" << "port";
    // Port 0 is refused rather than left for the system to pick.
    QTest::newRow("port 0") << "tcp://127.0.0.1:0" << "" << "port";
    QTest::newRow("short IPv4 form") << "tcp://127.1:1502" << "" << "write the IPv4 address in full";
    QTest::newRow("not an address of this machine") << "rtu+tcp://192.0.2.1:1502" << "" << "cannot listen";
    QTest::newRow("a port another server has") << "BUSY" << "" << "";
}

void TestServer::openingFailsWithItsCause()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, settings);
    QFETCH(QString, cause);
    // Created for every row but used only by the PTY row.
    PtyPair pty;
    RegisterMap map(1, 1, 1, 1);
    Server first(map);
    if (endpoint == "PTY") endpoint = pty.devicePath();
    if (endpoint == "BUSY") {
        endpoint = QStringLiteral("tcp://127.0.0.1:%1").arg(freePort());
        // The first server must hold the port for the second open to fail on it.
        QVERIFY(first.open(endpoint));
    }
    Server server(map);
    const Server::Opened opened = server.open(endpoint, settings);
    QVERIFY(!opened);
    // The error text must contain the endpoint exactly as passed to open.
    QVERIFY2(opened.error.contains(endpoint) && opened.error.contains(cause), qPrintable(opened.error));
    QVERIFY(!server.isOpen());
}

// The example host: its map served over tcp://, a master's write printed.
void TestServer::serveMapExample()
{
    const quint16 port = freePort();
    PeerProcess example;
    // "serving unit 5" is the output line passed to start. The test fails with the peer's error
    // text if start fails.
    QVERIFY2(example.start(PeerProcess::binaryDir() + "/examples/serve_map",
                           {QStringLiteral("tcp://127.0.0.1:%1").arg(port), "--unit", "5"}, "serving unit 5"),
             qPrintable(example.errorText()));
    const QStringList out = runMaster(libmodbusTcp(), {"127.0.0.1", QString::number(port), "5", "write-register", "3", "77",
                                                       "write-coils", "14", "1,1", "read-holding", "3", "1",
                                                       "read-input-registers", "1", "1"}, 10000);
    // Exception 2 on input register 1 means the example's map has fewer than two input registers.
    QCOMPARE(out, (QStringList{"write-register 3 77 OK", "write-coils 14 1,1 OK", "read-holding 3 1 OK 77",
                               "read-input-registers 1 1 EXCEPTION 2", "DONE"}));
    QVERIFY(example.waitForOutput("holding registers 3..3 written: 77"));
    // Two coils written at 14 are reported as the range 14..15.
    QVERIFY(example.waitForOutput("coils 14..15 written: 1 1"));
}

// Runs the tests under a QCoreApplication, with no GUI. The moc include is needed because Q_OBJECT
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestServer)
#include "test_server.moc"
