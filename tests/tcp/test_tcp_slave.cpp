// Slave mode over TCP: independent clients on loopback (libmodbus, pymodbus and
// mbpoll over Modbus TCP, pymodbus with RTU and ASCII frames over rtu+tcp) for
// every function code served and the exception replies; unit ids; several
// clients at once; and bad input on the listening line: headers that lie or
// stop short, a client that sends nothing, a flood of connections, garbage,
// clients from addresses not allowed, and writes to a read-only image.
#include "PeerProcess.h"
#include "WaitUntil.h"
#include "shell/Buslink.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

namespace buslink {
class BuslinkTestAccess {
public:
    static size_t connectionBuffers(const Buslink& b) { return b.connectionBuffers.size(); }
};
} // namespace buslink

using namespace buslink;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// A port free on loopback a moment ago (the component's endpoints name a port).
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QByteArray mbap(quint16 transaction, const QByteArray& unitBytes)
{
    QByteArray adu;
    adu.append(char(transaction >> 8)).append(char(transaction & 0xFF)).append(2, '\0');
    adu.append(char(unitBytes.size() >> 8)).append(char(unitBytes.size() & 0xFF));
    return adu + unitBytes;
}

// The component serving on a loopback endpoint.
struct TcpSlave {
    Buslink link;
    QString endpoint;
    quint16 port = 0;
    QList<FrameTraceEntry> traced;

    explicit TcpSlave(const QString& scheme = "tcp", qint16 mode = SlaveRtu,
                      const std::function<void(Buslink&)>& before = {})
    {
        port = freePort();
        endpoint = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
        link.InitProperties();
        link.setModBusMode(mode);
        link.setDevicePath(endpoint);
        if (before) before(link);
        link.setFrameTrace([this](const FrameTraceEntry& e) { traced << e; });
        link.setPortOpen(true);
    }
    void set(int index, int value)
    {
        VariantArray v(1, 1);
        v[1] = value;
        link.SetModData(index, v);
    }
    int get(int index)
    {
        VariantArray v(1, 1);
        qint16 n = 1;
        link.ReadModData(index, v, n);
        return v[1].toInt();
    }
    bool traceHas(const QString& text) const
    {
        for (const FrameTraceEntry& e : traced)
            if (e.verdict.contains(text)) return true;
        return false;
    }
};

// A client the test plays, on the test's thread.
struct Client {
    QTcpSocket socket;
    bool open(quint16 port, const QString& from = QStringLiteral("127.0.0.1"))
    {
        socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000);
    }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // What arrives until `want` bytes are in or timeoutMs passed.
    QByteArray receive(int want, int timeoutMs = 3000)
    {
        QByteArray got;
        waitUntil([&] {
            got += socket.readAll();
            return got.size() >= want;
        }, timeoutMs);
        return got + socket.readAll();
    }
    QByteArray exchange(const QByteArray& bytes, int want)
    {
        send(bytes);
        return receive(want);
    }
    bool closedByPeer(int timeoutMs = 3000)
    {
        return waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    // A read of one register is answered (whatever its value).
    bool served(quint16 transaction = 9)
    {
        const QByteArray reply = exchange(mbap(transaction, hex("010300000001")), 11);
        return reply.size() == 11 && reply.startsWith(mbap(transaction, hex("0103020000")).left(9));
    }
};

// Runs an independent client to its end while the component serves it.
QStringList runClient(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(program, args);
    if (!client.waitForStarted(5000)) return {"START ERROR " + client.errorString()};
    waitUntil([&] { return client.state() == QProcess::NotRunning; }, timeoutMs);
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished(2000);
    }
    return QString::fromLocal8Bit(client.readAll()).split('\n', Qt::SkipEmptyParts);
}

QString numbers(int count, const std::function<int(int)>& value, const char* separator)
{
    QStringList out;
    for (int i = 0; i < count; ++i) out << QString::number(value(i));
    return out.join(separator);
}

// What each client runs and must print; the image is prepared to match.
QList<QPair<QString, QString>> everyFunctionCode()
{
    const auto word = [](int i) { return 1000 + i; };
    return {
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
        {"read-holding 9999 2", "EXCEPTION 2"},
        {"report-slave-id", "EXCEPTION 1"},
    };
}

void prepareImage(TcpSlave& s)
{
    s.set(1, 1);
    s.set(3, 1);
    s.set(10, 1);
    s.set(10006, 1);
    s.set(10007, 1);
    s.set(40010, 1234);
    s.set(30001, 7);
    s.set(30002, 65535);
    s.set(30003, 300);
}

QString libmodbusClient() { return PeerProcess::binaryDir() + "/tests/tcp/libmodbus_tcp_master"; }

} // namespace

class TestTcpSlave : public QObject {
    Q_OBJECT
private slots:
    void independentClientEveryFunction_data();
    void independentClientEveryFunction();
    void unitIds_data();
    void unitIds();
    void requestsInPiecesAndBackToBack();
    void clientsKeepTheirOwnBytes();
    void idleClientDoesNotHoldUpAnother();
    void badHeaderDropsOnlyThatClient_data();
    void badHeaderDropsOnlyThatClient();
    void silentClientIsDropped();
    void floodOfConnections();
    void allowedNetworks();
    void readOnlyImage();
    void listensOnlyOnTheAddressGiven();
    void goneClientsLeaveNothingBehind();
};

void TestTcpSlave::independentClientEveryFunction_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("leading");  // arguments before HOST:PORT (or HOST PORT) and the unit
    QTest::addColumn<QString>("framing");      // after the endpoint; empty: none
    QTest::addColumn<bool>("hostAndPortApart");
    QTest::addColumn<bool>("reportSlaveId");   // the client can send function 17
    const QString py = PeerProcess::python();
    const QString peers = PeerProcess::sourceDir() + "/tcp/peers/";
    QTest::newRow("libmodbus tcp client") << "tcp" << int(SlaveRtu) << libmodbusClient() << QStringList{} << "" << true << true;
    QTest::newRow("pymodbus tcp client") << "tcp" << int(SlaveRtu) << py << QStringList{peers + "pymodbus_tcp_master.py"}
                                         << "mbap" << false << true;
    QTest::newRow("mbpoll -m tcp") << "tcp" << int(SlaveRtu) << py << QStringList{peers + "mbpoll_tcp_master.py"} << ""
                                   << false << false;  // mbpoll sends function 17 only in RTU mode
    QTest::newRow("pymodbus rtu frames over rtu+tcp")
        << "rtu+tcp" << int(SlaveRtu) << py << QStringList{peers + "pymodbus_tcp_master.py"} << "rtu" << false << true;
    QTest::newRow("pymodbus ascii frames over rtu+tcp")
        << "rtu+tcp" << int(SlaveAscii) << py << QStringList{peers + "pymodbus_tcp_master.py"} << "ascii" << false << true;
}

void TestTcpSlave::independentClientEveryFunction()
{
    QFETCH(QString, scheme);
    QFETCH(int, mode);
    QFETCH(QString, program);
    QFETCH(QStringList, leading);
    QFETCH(QString, framing);
    QFETCH(bool, hostAndPortApart);
    QFETCH(bool, reportSlaveId);
    TcpSlave s(scheme, qint16(mode));
    prepareImage(s);
    QStringList args = leading;
    if (hostAndPortApart) args << "127.0.0.1" << QString::number(s.port);
    else args << QStringLiteral("127.0.0.1:%1").arg(s.port);
    if (!framing.isEmpty()) args << framing;
    args << "1";
    QStringList expected;
    for (const auto& [operation, result] : everyFunctionCode()) {
        if (operation == "report-slave-id" && !reportSlaveId) continue;
        args << operation.split(' ');
        expected << operation + " " + result;
    }
    expected << "DONE";
    const QStringList printed = runClient(program, args, 60000);
    for (int i = 0; i < qMax(printed.size(), expected.size()); ++i)
        QCOMPARE(printed.value(i).left(200), expected.value(i).left(200));
    QCOMPARE(s.get(21), 1);
    QCOMPARE(s.get(40101), 4321);
    QCOMPARE(s.get(40203), 33);
    QCOMPARE(s.get(40423), 1122);
}

void TestTcpSlave::unitIds_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("printed");
    QTest::newRow("its own unit") << "3" << "read-holding 9 1 OK 1234";
    QTest::newRow("255: this device, as gateways send it") << "255" << "read-holding 9 1 OK 1234";
    QTest::newRow("0: this device, no broadcast over TCP") << "0" << "read-holding 9 1 OK 1234";
    QTest::newRow("another unit: no device behind it") << "7" << "read-holding 9 1 EXCEPTION 11";
}

void TestTcpSlave::unitIds()
{
    QFETCH(QString, unit);
    QFETCH(QString, printed);
    TcpSlave s("tcp", SlaveRtu, [](Buslink& b) { b.setAddress(3); });
    s.set(40010, 1234);
    const QStringList out = runClient(libmodbusClient(), {"127.0.0.1", QString::number(s.port), unit, "read-holding", "9", "1"}, 10000);
    QCOMPARE(out, (QStringList{printed, "DONE"}));
}

// A request in three segments, and two requests in one: each answered whole, in
// order, with its own transaction id.
void TestTcpSlave::requestsInPiecesAndBackToBack()
{
    TcpSlave s;
    s.set(40001, 5);
    Client c;
    QVERIFY(c.open(s.port));
    const QByteArray request = mbap(0x1234, hex("01100000000204000A000B"));
    c.send(request.left(4));
    LetPendingEventsRun(50);
    c.send(request.mid(4, 5));
    LetPendingEventsRun(50);
    QCOMPARE(c.exchange(request.mid(9), 12).toHex(' '), mbap(0x1234, hex("011000000002")).toHex(' '));
    const QByteArray expected = mbap(0xFFFF, hex("01060002000C")) + mbap(0, hex("010306000A000B000C"));
    QCOMPARE(c.exchange(mbap(0xFFFF, hex("01060002000C")) + mbap(0, hex("010300000003")), int(expected.size())).toHex(' '),
             expected.toHex(' '));
}

// Half a request from one client, a whole one from another, then the rest of the
// first: each client's bytes are framed on their own.
void TestTcpSlave::clientsKeepTheirOwnBytes()
{
    TcpSlave s;
    s.set(40001, 77);
    Client a, b;
    QVERIFY(a.open(s.port));
    QVERIFY(b.open(s.port));
    const QByteArray request = mbap(1, hex("010300000001"));
    a.send(request.left(7));
    LetPendingEventsRun(50);
    QCOMPARE(b.exchange(mbap(2, hex("010300000001")), 11).toHex(' '), mbap(2, hex("010302004D")).toHex(' '));
    QCOMPARE(a.exchange(request.mid(7), 11).toHex(' '), mbap(1, hex("010302004D")).toHex(' '));
}

// An independent client that holds its connection without traffic does not keep
// another from being served.
void TestTcpSlave::idleClientDoesNotHoldUpAnother()
{
    TcpSlave s;
    s.set(40010, 1234);
    QProcess idle;
    idle.start(libmodbusClient(), {"127.0.0.1", QString::number(s.port), "1", "read-holding", "9", "1", "pause", "3000",
                                   "read-holding", "9", "1"});
    QVERIFY(idle.waitForStarted());
    QByteArray idleOut;
    QVERIFY(waitUntil([&] { return (idleOut += idle.readAllStandardOutput()).contains("OK 1234\n"); }, 5000));
    const QStringList busy = runClient(libmodbusClient(), {"127.0.0.1", QString::number(s.port), "1", "write-register", "9", "55",
                                                           "read-holding", "9", "1"}, 10000);
    QCOMPARE(busy, (QStringList{"write-register 9 55 OK", "read-holding 9 1 OK 55", "DONE"}));
    QVERIFY(idle.state() == QProcess::Running);  // still in its pause
    QVERIFY(waitUntil([&] { return idle.state() == QProcess::NotRunning; }, 10000));
    idleOut += idle.readAllStandardOutput();
    QCOMPARE(QString::fromLatin1(idleOut), QString("read-holding 9 1 OK 1234\nread-holding 9 1 OK 55\nDONE\n"));
}

void TestTcpSlave::badHeaderDropsOnlyThatClient_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("verdict");  // in the trace; empty: the client is not dropped
    QTest::newRow("length 0") << hex("000100000000") << "noise (length 0, not 2 to 254): connection from 127.0.0.1:";
    QTest::newRow("length 1") << hex("00010000000101") << "noise (length 1, not 2 to 254): connection from 127.0.0.1:";
    QTest::newRow("length 300") << hex("00010000012c01") + QByteArray(300, '\x03')
                                << "noise (length 300, not 2 to 254): connection from 127.0.0.1:";
    QTest::newRow("protocol id 1") << hex("000100010006010300000001") << "noise (protocol id 1, not 0): connection from 127.0.0.1:";
    QTest::newRow("text, not Modbus") << QByteArray("GET / HTTP/1.0\r\n\r\n")
                                      << "noise (protocol id 21536, not 0): connection from 127.0.0.1:";
    QTest::newRow("a header cut short") << hex("00010000") << "";
    QTest::newRow("a request cut short") << hex("0001000000060103") << "";
}

// A client whose header breaks the rules is dropped at once (its stream cannot be put
// back in step); one that stops short waits for the rest. Clients connected before and
// after are served all along, and nothing the bad client sent reaches the image.
void TestTcpSlave::badHeaderDropsOnlyThatClient()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, verdict);
    TcpSlave s;
    Client before, bad, after;
    QVERIFY(before.open(s.port));
    QVERIFY(bad.open(s.port));
    bad.send(bytes);
    if (verdict.isEmpty()) {
        QVERIFY(!bad.closedByPeer(300));
        QVERIFY(before.served());
        bad.socket.abort();  // and goes away without finishing it
    } else {
        QVERIFY(bad.closedByPeer());
        QVERIFY(waitUntil([&] { return s.traceHas(verdict); }, 1000));
    }
    QVERIFY(before.served());
    QVERIFY(after.open(s.port));
    QVERIFY(after.served());
    QCOMPARE(s.get(40001), 0);
    QVERIFY(waitUntil([&] { return s.link.port().connectionIds().size() == 2; }, 1000));
}

// A client that connects and sends nothing is dropped after the idle time; one that
// keeps talking stays.
void TestTcpSlave::silentClientIsDropped()
{
    TcpSlave s("tcp", SlaveRtu, [](Buslink& b) {
        SerialPortService::ServerLimits limits;
        limits.idleTimeoutMs = 1000;
        b.port().setServerLimits(limits);
    });
    Client silent, talking;
    QVERIFY(silent.open(s.port));
    QVERIFY(talking.open(s.port));
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 4000) {  // the idle check runs once a second: ample time for it
        QVERIFY(talking.served());
        LetPendingEventsRun(300);
    }
    QCOMPARE(silent.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(talking.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(s.traceHas("dropped: silent for 1 s"));
}

// Beyond the limit a connection is refused at once; those accepted are still served,
// and a place that comes free is taken again.
void TestTcpSlave::floodOfConnections()
{
    TcpSlave s("tcp", SlaveRtu, [](Buslink& b) { b.setServerLimits(4, {}); });
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<Client>());
        clients.back()->socket.connectToHost(QHostAddress::LocalHost, s.port);
    }
    QVERIFY(waitUntil([&] {
        int gone = 0;
        for (auto& c : clients) gone += c->socket.state() == QAbstractSocket::UnconnectedState ? 1 : 0;
        return gone == 36;
    }, 5000));
    QCOMPARE(s.link.port().connectionIds().size(), 4);
    QVERIFY(s.traceHas("refused: 4 clients already"));
    std::vector<Client*> kept;
    for (auto& c : clients)
        if (c->socket.state() == QAbstractSocket::ConnectedState) kept.push_back(c.get());
    QCOMPARE(int(kept.size()), 4);
    for (Client* c : kept) QVERIFY(c->served());
    kept[0]->socket.disconnectFromHost();
    QVERIFY(waitUntil([&] { return s.link.port().connectionIds().size() == 3; }, 3000));
    Client late;
    QVERIFY(late.open(s.port));
    QVERIFY(late.served());
    QVERIFY(kept[3]->served());
}

// --allow: connections from elsewhere are dropped at accept; the whole of 127/8 is
// loopback, so 127.0.0.2 serves as the one allowed address.
void TestTcpSlave::allowedNetworks()
{
    TcpSlave s("tcp", SlaveRtu, [](Buslink& b) { b.setServerLimits(16, {"127.0.0.2", "10.0.0.0/8"}); });
    Client stranger, allowed;
    stranger.open(s.port, "127.0.0.1");
    QVERIFY(stranger.closedByPeer());
    QVERIFY(s.traceHas("connection from 127.0.0.1:"));
    QVERIFY(s.traceHas("refused: not an allowed address"));
    QVERIFY(allowed.open(s.port, "127.0.0.2"));
    QVERIFY(allowed.served());
    QVERIFY_EXCEPTION_THROWN(s.link.setServerLimits(16, {"127.0.0.300"}), BuslinkError);
}

// Read-only: every write is answered with exception 1 and changes nothing; reads are served.
void TestTcpSlave::readOnlyImage()
{
    TcpSlave s("tcp", SlaveRtu, [](Buslink& b) { b.setSlaveReadOnly(true); });
    s.set(40001, 5);
    s.set(1, 1);
    const QStringList out = runClient(libmodbusClient(), {"127.0.0.1", QString::number(s.port), "1", "write-coil", "0", "0",
                                                          "write-register", "0", "9", "write-coils", "0", "0,0",
                                                          "write-registers", "0", "9,9", "read-holding", "0", "1",
                                                          "read-coils", "0", "1"}, 10000);
    QCOMPARE(out, (QStringList{"write-coil 0 0 EXCEPTION 1", "write-register 0 9 EXCEPTION 1", "write-coils 0 0,0 EXCEPTION 1",
                               "write-registers 0 9,9 EXCEPTION 1", "read-holding 0 1 OK 5", "read-coils 0 1 OK 1", "DONE"}));
    QCOMPARE(s.get(40001), 5);
    QCOMPARE(s.get(40002), 0);
    QCOMPARE(s.get(1), 1);
}

// The slave listens on the address it is given and no other; a name or a short form
// that is no full address of this machine is refused with the reason.
void TestTcpSlave::listensOnlyOnTheAddressGiven()
{
    TcpSlave s;
    Client elsewhere;
    elsewhere.socket.connectToHost(QHostAddress("127.0.0.2"), s.port);
    QVERIFY(elsewhere.closedByPeer());
    QCOMPARE(elsewhere.socket.error(), QAbstractSocket::ConnectionRefusedError);
    Client here;
    QVERIFY(here.open(s.port));
    QVERIFY(here.served());

    // Short and octal forms of IPv4 would open other addresses ("0" every interface).
    const QList<QPair<QString, QString>> refused{
        {"plant-gateway.invalid", "plant-gateway.invalid is no address of this machine"},
        {"0", "write the IPv4 address in full (0 stands for 0.0.0.0)"},
        {"127.1", "write the IPv4 address in full (127.1 stands for 127.0.0.1)"},
        {"0177.0.0.1", "write the IPv4 address in full (0177.0.0.1 stands for 127.0.0.1)"},
    };
    for (const auto& [host, why] : refused) {
        Buslink other;
        other.InitProperties();
        other.setModBusMode(SlaveRtu);
        other.setDevicePath(QStringLiteral("tcp://%1:%2").arg(host).arg(freePort()));
        try {
            other.setPortOpen(true);
            QFAIL(qPrintable(host + ": the port opened"));
        } catch (const BuslinkError& e) {
            QVERIFY2(e.text().contains(why), qPrintable(e.text()));
        }
    }
}

// Clients that came and went, well-behaved or dropped for garbage, leave no receive
// buffer behind.
void TestTcpSlave::goneClientsLeaveNothingBehind()
{
    TcpSlave s;
    for (int i = 0; i < 10; ++i) {
        Client good, bad;
        QVERIFY(good.open(s.port));
        QVERIFY(bad.open(s.port));
        QVERIFY(good.served());
        bad.send(hex("000100000000"));
        QVERIFY(bad.closedByPeer());
        good.socket.disconnectFromHost();
        QVERIFY(waitUntil([&] { return s.link.port().connectionIds().isEmpty(); }, 3000));
    }
    QVERIFY(waitUntil([&] { return BuslinkTestAccess::connectionBuffers(s.link) == 0; }, 1000));
}

QTEST_GUILESS_MAIN(TestTcpSlave)
#include "test_tcp_slave.moc"
