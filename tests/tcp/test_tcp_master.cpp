// The master over TCP: against independent servers on loopback (libmodbus and
// pymodbus with Modbus TCP, pymodbus with RTU and ASCII frames carried over
// TCP) for every function code it sends and their exception replies; against a
// device the test plays for what the peers never do (answers split across
// segments, answers of another transaction, headers that lie, a peer that
// closes mid-answer); and the connection itself (refused, gone and back).
#include "PeerProcess.h"
#include "PeerSuiteSteps.h"
#include "ScriptedTcpDevice.h"
#include "WaitUntil.h"
#include "shell/Buslink.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>

namespace buslink {
// Gives the tests access to the component's Timer1, which Rig stops.
class BuslinkTestAccess {
public:
    static QTimer& watchdog(Buslink& b) { return b.Timer1; }
};
} // namespace buslink

using namespace buslink;
using Chunk = ScriptedTcpDevice::Chunk;
using Request = ScriptedTcpDevice::Request;

// Registers Outcome with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(Outcome)

namespace {

// The peers' data (zero-based): coil i on when i % 3 == 0, input i on when odd,
// input register i = 1000 + i, holding register i = i.
QVariantList series(int first, int n, int step = 1)
{
    // Gives n numbers from first, step apart; series(1000, 3) gives 1000, 1001, 1002.
    QVariantList v;
    for (int i = 0; i < n; ++i) v << first + i * step;
    return v;
}

QVariantList bits(bool (*on)(int), int first, int n)
{
    QVariantList v;
    // One 1 or 0 per address from first on; bits(peerCoil, 0, 4) gives 1, 0, 0, 1.
    for (int i = 0; i < n; ++i) v << (on(first + i) ? 1 : 0);
    return v;
}

bool peerCoil(int i) { return i % 3 == 0; }
bool peerInput(int i) { return i % 2 == 1; }

// One independent server and the component connected to it.
struct PeerLine {
    // Names the peer in failure messages.
    const char* name;
    QString scheme;      // tcp or rtu+tcp
    qint16 mode;         // the framing ModBusMode picks on an rtu+tcp line
    QString program;
    QStringList args;    // before the port
    PeerProcess peer;
    // Created only once the peer has started, by start().
    std::unique_ptr<Buslink> link;
    // Why start() failed, for the message in initTestCase.
    QString error;

    bool start()
    {
        if (!peer.start(program, args)) {
            error = peer.errorText();
            return false;
        }
        // Each peer prints "READY PORT" once it listens; the port it chose is taken from that
        // line.
        const QRegularExpressionMatch m = QRegularExpression("READY (\\d+)").match(QString::fromLatin1(peer.output()));
        link = std::make_unique<Buslink>();
        link->InitProperties();
        link->setModBusMode(mode);
        link->setReplyTimeout(4000);  // so that "at once" below is plainly short of it
        link->setDevicePath(QStringLiteral("%1://127.0.0.1:%2").arg(scheme, m.captured(1)));
        try {
            // Opening throws BuslinkError on failure; it is caught here so initTestCase can report
            // its text.
            link->setPortOpen(true);
        } catch (const BuslinkError& e) {
            error = e.text();
            return false;
        }
        return true;
    }
};

// A device the test plays, and the component connected to it.
struct Rig {
    // device is declared before link, so it is built first and link is destroyed first, closing
    // its connection before the device goes.
    explicit Rig(ScriptedTcpDevice::Framing framing, int replyTimeoutMs = 4000) : device(framing)
    {
        link.InitProperties();
        link.setReplyTimeout(replyTimeoutMs);
        // The reply watchdog may end a wait in the moment its time-out runs out, and then
        // names no cause; these cases are about the causes, so only the wait ends them.
        BuslinkTestAccess::watchdog(link).stop();
        link.setDevicePath(device.endpoint());
        link.setPortOpen(true);
    }
    // Reads count holding registers from 40001, clearing CommBusy first as independentServers
    // does. It returns -1 when the transaction was answered and 0 when it failed, and the scripted
    // device's correct answer is 100, 101.
    qint16 read(VariantArray& v, int count = 2)
    {
        link.setCommBusy(false);
        return peersuite::read(link, 40001, v, count);
    }
    ScriptedTcpDevice device;
    Buslink link;
};

// Scripts for the device: what it sends for a request.
using Script = std::function<QList<Chunk>(const Request&, const ScriptedTcpDevice&)>;

// Cuts are offsets into bytes, not piece lengths. For 11 bytes and cuts {3, 9} the pieces are
// bytes 0-2, 3-8 and 9-10; the first has 0 in Chunk's time field and each later piece pauseMs.
QList<Chunk> inPieces(const QByteArray& bytes, const QList<int>& cuts, int pauseMs)
{
    QList<Chunk> chunks;
    int from = 0;
    for (int cut : cuts) {
        chunks << Chunk{bytes.mid(from, cut - from), chunks.isEmpty() ? 0 : pauseMs};
        from = cut;
    }
    chunks << Chunk{bytes.mid(from), pauseMs};
    return chunks;
}

// Writes a 16-bit big-endian word into a copy of the ADU; offset 2 is the MBAP protocol id and
// offset 4 its length. A two-register answer is 13 bytes with length 7, so writing 9 claims 15
// bytes, which the "length longer than the answer" case expects in its text.
QByteArray withHeaderWord(QByteArray adu, int at, int value)
{
    adu[at] = char(value >> 8);
    adu[at + 1] = char(value & 0xFF);
    return adu;
}

// How soon a transaction must end: at once (well within a reply time-out of 4000 ms),
// or when its reply time-out of 800 ms ran out.
enum Ends { AtOnce, AfterTimeout };
// An AtOnce case keeps the long 4000 ms time-out yet must end within 2000 ms, so only an end not
// caused by the time-out passes; an AfterTimeout case waits out 800 ms and must end within 3000
// ms.
constexpr int replyTimeoutFor(Ends e) { return e == AtOnce ? 4000 : 800; }
constexpr int endsWithin(Ends e) { return e == AtOnce ? 2000 : 3000; }

struct ScriptedCase {
    const char* name;
    ScriptedTcpDevice::Framing framing;
    Script script;
    // -1 when the read must succeed, 0 when it must fail.
    qint16 result;
    Outcome outcome;
    const char* text;  // a pattern of the whole result text; <endpoint> is the device's
    Ends ends;
    const char* knownFault = nullptr;  // the text is known to be wrong: why
};

QList<ScriptedCase> scriptedCases()
{
    const auto M = ScriptedTcpDevice::Mbap, R = ScriptedTcpDevice::Rtu;
    // The device's correct answer to the request, framed for the connection.
    const auto answer = [](const Request& r, const ScriptedTcpDevice& d) { return d.framedAnswer(r); };
    const auto exception = [](const Request& r, const ScriptedTcpDevice& d) {
        // The request's unit byte, then function 0x83 (function 3 with its exception bit) and
        // exception code 2, illegal data address.
        return d.framed(r.transactionId, r.unitBytes.left(1) + QByteArray::fromHex("8302"));
    };
    return {
        {"answer in one segment", M, [=](auto& r, auto& d) { return QList<Chunk>{{answer(r, d)}}; },
         -1, Outcome::Answered, "", AtOnce},
        {"answer in three segments", M, [=](auto& r, auto& d) { return inPieces(answer(r, d), {3, 9}, 60); },
         -1, Outcome::Answered, "", AtOnce},
        {"header cut inside its length field", M, [=](auto& r, auto& d) { return inPieces(answer(r, d), {5}, 60); },
         -1, Outcome::Answered, "", AtOnce},
        {"answer a byte a segment", M, [=](auto& r, auto& d) {
             const QByteArray a = answer(r, d);
             QList<int> cuts;
             // A cut after every byte, so each byte is sent as its own piece, 15 ms apart.
             for (int i = 1; i < a.size(); ++i) cuts << i;
             return inPieces(a, cuts, 15);
         }, -1, Outcome::Answered, "", AtOnce},
        {"two answers in one segment: a late one of the transaction before, then this one", M,
         [=](auto& r, auto& d) {
             // The quint16 cast wraps, so a transaction id of 0 gives 65535 for the late answer.
             return QList<Chunk>{{d.framed(quint16(r.transactionId - 1), d.answer(r.unitBytes)) + answer(r, d)}};
         }, -1, Outcome::Answered, "", AtOnce},
        {"an answer of another transaction, the right one later", M, [=](auto& r, auto& d) {
             // A correct answer in every byte but the transaction id, then 100 ms later the right
             // one, which the read must take.
             return QList<Chunk>{{d.framed(quint16(r.transactionId + 7), d.answer(r.unitBytes))}, {answer(r, d), 100}};
         }, -1, Outcome::Answered, "", AtOnce},
        {"only an answer of another transaction", M, [=](auto& r, auto& d) {
             // No right answer ever follows, so the read fails only when its 800 ms run out.
             return QList<Chunk>{{d.framed(quint16(r.transactionId + 1), d.answer(r.unitBytes))}};
         }, 0, Outcome::BadReply, "reply to transaction \\d+, expected transaction \\d+", AfterTimeout,
         "the reply finder describes an answer of another transaction by its byte count"},
        {"exception reply", M, [=](auto& r, auto& d) { return QList<Chunk>{{exception(r, d)}}; },
         0, Outcome::Exception, "exception 2: illegal data address", AtOnce},
        {"exception reply in two segments", M, [=](auto& r, auto& d) { return inPieces(exception(r, d), {8}, 60); },
         0, Outcome::Exception, "exception 2: illegal data address", AtOnce},
        {"answer from another unit", M, [=](auto& r, auto& d) {
             QByteArray u = d.answer(r.unitBytes);
             // The first byte of the unframed answer is the unit id; the request went to unit 1.
             u[0] = 2;
             return QList<Chunk>{{d.framed(r.transactionId, u)}};
         }, 0, Outcome::OtherUnitOrFunction, "reply from unit 2, expected unit 1", AfterTimeout},
        {"no answer", M, [](auto&, auto&) { return QList<Chunk>{}; },
         0, Outcome::NoReply, "no reply from unit 1 within 800 ms", AfterTimeout},
        {"peer closes before answering", M, [](auto&, auto&) { return QList<Chunk>{{QByteArray(), 0, true}}; },
         0, Outcome::LineLost, "line lost: the connection to <endpoint> is gone \\(closed by the peer\\)", AtOnce},
        {"peer closes mid-answer", M, [=](auto& r, auto& d) { return QList<Chunk>{{answer(r, d).left(9), 0, true}}; },
         0, Outcome::LineLost, "line lost: the connection to <endpoint> is gone \\(closed by the peer\\)", AtOnce},
        {"peer closes inside the header", M, [=](auto& r, auto& d) { return QList<Chunk>{{answer(r, d).left(4), 0, true}}; },
         0, Outcome::LineLost, "line lost: the connection to <endpoint> is gone \\(closed by the peer\\)", AtOnce},
        // A header that lies leaves nothing to find the answer by: its bytes are noise, and
        // the transaction waits out its time.
        {"length 0", M, [=](auto& r, auto& d) { return QList<Chunk>{{withHeaderWord(answer(r, d), 4, 0)}}; },
         0, Outcome::NoReply, "no reply from unit 1 within 800 ms", AfterTimeout},
        {"length 1", M, [=](auto& r, auto& d) { return QList<Chunk>{{withHeaderWord(answer(r, d), 4, 1)}}; },
         0, Outcome::NoReply, "no reply from unit 1 within 800 ms", AfterTimeout},
        {"length 300", M, [=](auto& r, auto& d) { return QList<Chunk>{{withHeaderWord(answer(r, d), 4, 300)}}; },
         0, Outcome::NoReply, "no reply from unit 1 within 800 ms", AfterTimeout},
        {"protocol id 1", M, [=](auto& r, auto& d) { return QList<Chunk>{{withHeaderWord(answer(r, d), 2, 1)}}; },
         0, Outcome::NoReply, "no reply from unit 1 within 800 ms", AfterTimeout},
        {"length longer than the answer", M, [=](auto& r, auto& d) { return QList<Chunk>{{withHeaderWord(answer(r, d), 4, 9)}}; },
         0, Outcome::BadReply, "reply too short: 13 of 15 bytes from unit 1", AfterTimeout,
         "the text counts the bytes against the answer's expected length, not the header's"},
        {"rtu+tcp: answer in three segments", R, [=](auto& r, auto& d) { return inPieces(answer(r, d), {2, 5}, 60); },
         -1, Outcome::Answered, "", AtOnce},
        {"rtu+tcp: exception reply", R, [=](auto& r, auto& d) { return QList<Chunk>{{exception(r, d)}}; },
         0, Outcome::Exception, "exception 2: illegal data address", AtOnce},
        {"rtu+tcp: CRC error", R, [=](auto& r, auto& d) {
             QByteArray a = answer(r, d);
             // Flips one bit of the last byte, which lies in the CRC, so the frame is whole but
             // its checksum is wrong.
             a[a.size() - 1] = char(a[a.size() - 1] ^ 1);
             return QList<Chunk>{{a}};
         }, 0, Outcome::ChecksumError, "checksum error \\(CRC\\) in the reply from unit 1", AtOnce},
        {"rtu+tcp: peer closes mid-answer", R, [=](auto& r, auto& d) { return QList<Chunk>{{answer(r, d).left(4), 0, true}}; },
         0, Outcome::LineLost, "line lost: the connection to <endpoint> is gone \\(closed by the peer\\)", AtOnce},
    };
}

} // namespace

class TestTcpMaster : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void independentServers_data();
    void independentServers();
    void scriptedAnswers_data();
    void scriptedAnswers();
    void eachRequestHasTheNextTransactionId();
    void refusedConnectionNamesTheEndpoint();
    void connectingHasItsOwnTimeLimit();
    void peerGoneAndBackReconnects();
    void writesEndAtOnceWhenThePeerCloses();

private:
    // Created in initTestCase and deleted in cleanupTestCase; their order matches the peer indexes
    // of independentServers_data.
    QList<PeerLine*> peers;
};

void TestTcpMaster::initTestCase()
{
    const QString libmodbus = PeerProcess::binaryDir() + "/tests/tcp/libmodbus_tcp_slave";
    const QString pymodbus = PeerProcess::sourceDir() + "/tcp/peers/pymodbus_tcp_slave.py";
    // mode matters only on the rtu+tcp lines, so the Modbus TCP peers carry Rtu without effect.
    peers << new PeerLine{"libmodbus tcp", "tcp", Rtu, libmodbus, {"127.0.0.1", "0"}, {}, {}, {}}
          << new PeerLine{"pymodbus tcp", "tcp", Rtu, PeerProcess::python(), {pymodbus, "127.0.0.1", "0", "mbap"}, {}, {}, {}}
          << new PeerLine{"pymodbus rtu+tcp", "rtu+tcp", Rtu, PeerProcess::python(), {pymodbus, "127.0.0.1", "0", "rtu"}, {}, {}, {}}
          << new PeerLine{"pymodbus ascii over rtu+tcp", "rtu+tcp", Ascii, PeerProcess::python(),
                          {pymodbus, "127.0.0.1", "0", "ascii"}, {}, {}, {}};
    // A peer that cannot start or cannot be connected ends the whole test run here.
    for (PeerLine* p : peers) QVERIFY2(p->start(), qPrintable(QString(p->name) + ": " + p->error));
}

void TestTcpMaster::cleanupTestCase()
{
    qDeleteAll(peers);
    peers.clear();
}

void TestTcpMaster::independentServers_data()
{
    QTest::addColumn<int>("peer");
    QTest::addColumn<bool>("isWrite");     // write the values, then read them back
    QTest::addColumn<QVariant>("address");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<int>("exception");    // 0: none expected
    // Must list the peers in the order initTestCase creates them, since a row holds its peer as an
    // index into that list.
    const QString names[] = {"libmodbus tcp", "pymodbus tcp", "pymodbus rtu+tcp", "pymodbus ascii over rtu+tcp"};
    for (int p = 0; p < 4; ++p) {
        // Row names read, for example, "libmodbus tcp: fc6 40101 = 300".
        const auto row = [&](const char* what) -> QTestData& { return QTest::addRow("%s: %s", qPrintable(names[p]), what) << p; };
        // Addresses are given both as numbers and as strings, including the six-digit form
        // "400001".
        row("fc1 coils 00001 x20") << false << QVariant("00001") << bits(peerCoil, 0, 20) << 0;
        row("fc2 inputs 10001 x12") << false << QVariant(10001) << bits(peerInput, 0, 12) << 0;
        row("fc3 holding 40001 x25") << false << QVariant(40001) << series(0, 25) << 0;
        // 125 registers is the most one function 3 request may read; 123 is the most function 16
        // may write.
        row("fc3 largest read, 125 registers") << false << QVariant("400001") << series(0, 125) << 0;
        row("fc4 input registers 30001 x10") << false << QVariant(30001) << series(1000, 10) << 0;
        row("fc5 coil 00002 on") << true << QVariant("00002") << QVariantList{1} << 0;
        row("fc6 40101 = 300") << true << QVariant(40101) << QVariantList{300} << 0;
        row("fc15 ten coils from 101") << true << QVariant(101) << QVariantList{1, 1, 0, 1, 0, 0, 1, 1, 1, 0} << 0;
        row("fc16 123 registers at 40301") << true << QVariant(40301) << series(5000, 123) << 0;
        // 40995 is register 994, so ten registers reach past the 1000 the peers hold and the peer
        // answers exception 2; the values only size the array.
        row("exception to a read beyond the registers") << false << QVariant(40995) << series(994, 10) << 2;
        // Register 997 plus five registers also passes the end at 1000.
        row("exception to a write beyond the registers") << true << QVariant(40998) << series(1, 5) << 2;
    }
}

void TestTcpMaster::independentServers()
{
    QFETCH(int, peer);
    QFETCH(bool, isWrite);
    QFETCH(QVariant, address);
    QFETCH(QVariantList, values);
    QFETCH(int, exception);
    Buslink& link = *peers[peer]->link;
    link.setCommBusy(false);
    const int n = int(values.size());
    if (exception != 0) {
        // VariantArray here is indexed from 1 to n, hence a[i + 1].
        VariantArray a(1, n);
        for (int i = 0; i < n; ++i) a[i + 1] = values[i];
        QElapsedTimer wall;
        wall.start();
        // An exception reply makes both read and write return 0, and it must come well within the
        // 4000 ms reply time-out.
        QCOMPARE(isWrite ? peersuite::write(link, address, a, n) : peersuite::read(link, address, a, n), qint16(0));
        QVERIFY2(wall.elapsed() < 2000, "an exception reply ends the transaction at once");
        QCOMPARE(link.LastResult().outcome, Outcome::Exception);
        QCOMPARE(int(link.LastExceptionCode()), exception);
        return;
    }
    if (isWrite) {
        peersuite::writeReadsBack(link, address, values);
        return;
    }
    VariantArray v(1, n);
    QCOMPARE(peersuite::read(link, address, v, n), qint16(-1));
    for (int i = 0; i < n; ++i) QCOMPARE(v[i + 1].toInt(), values[i].toInt());
}

void TestTcpMaster::scriptedAnswers_data()
{
    QTest::addColumn<int>("index");
    const QList<ScriptedCase> cases = scriptedCases();
    // A row carries only the case's index; the test rebuilds the list and takes the case from it.
    for (int i = 0; i < cases.size(); ++i) QTest::newRow(cases[i].name) << i;
}

// Each case, then a correct answer to the next request: whatever the case did to
// the connection, the next transaction connects again where needed and succeeds.
void TestTcpMaster::scriptedAnswers()
{
    QFETCH(int, index);
    const ScriptedCase c = scriptedCases()[index];
    Rig rig(c.framing, replyTimeoutFor(c.ends));
    QList<FrameTraceEntry> traced;
    rig.link.setFrameTrace([&](const FrameTraceEntry& e) { traced << e; });
    // The script is handed the device so it can frame its answers for the request's transaction.
    rig.device.setScript([&](const Request& r) { return c.script(r, rig.device); });
    VariantArray v(1, 2);
    QElapsedTimer wall;
    wall.start();
    QCOMPARE(rig.read(v), c.result);
    const qint64 took = wall.elapsed();
    const TransactionResult result = rig.link.LastResult();
    QCOMPARE(result.outcome, c.outcome);
    QString pattern = QString::fromLatin1(c.text);
    // The endpoint is escaped because it contains dots that would otherwise match any character.
    pattern.replace("<endpoint>", QRegularExpression::escape(rig.device.endpoint()));
    // With Continue, a mismatch of the text below is recorded as an expected failure and the
    // remaining checks still run.
    if (c.knownFault) QEXPECT_FAIL("", c.knownFault, Continue);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(result.text).hasMatch(),
             qPrintable(result.text));
    QVERIFY2(took < endsWithin(c.ends), qPrintable(QString("took %1 ms").arg(took)));
    if (c.result == -1) {
        // A successful read must hold the device's correct values, whatever pieces they came in.
        QCOMPARE(v[1].toInt(), 100);
        QCOMPARE(v[2].toInt(), 101);
    }

    // From here the device answers every request correctly, so the next read must succeed,
    // connecting again where the case closed the connection.
    rig.device.serveCorrectly();
    VariantArray next(1, 2);
    QCOMPARE(rig.read(next), qint16(-1));
    QCOMPARE(next[2].toInt(), 101);
    // Only cases whose outcome is LineLost make the component connect a second time.
    QCOMPARE(rig.device.accepted, c.outcome == Outcome::LineLost ? 2 : 1);
}

void TestTcpMaster::eachRequestHasTheNextTransactionId()
{
    Rig rig(ScriptedTcpDevice::Mbap);
    VariantArray v(1, 1);
    for (int i = 0; i < 3; ++i) QCOMPARE(rig.read(v, 1), qint16(-1));
    QCOMPARE(rig.device.requests.size(), 3);
    // The cast wraps as the id does, so the check holds across 65535 to 0.
    QCOMPARE(rig.device.requests[1].transactionId, quint16(rig.device.requests[0].transactionId + 1));
    QCOMPARE(rig.device.requests[2].transactionId, quint16(rig.device.requests[0].transactionId + 2));
    // Unit 1, function 3, address 0 (holding register 40001) and a count of 1.
    QCOMPARE(rig.device.requests[0].unitBytes.toHex(), QByteArray("010300000001"));
}

void TestTcpMaster::refusedConnectionNamesTheEndpoint()
{
    // A port nobody listens on: one a server just held.
    quint16 port = 0;
    {
        QTcpServer probe;
        // The server gets a free port and is destroyed at the end of the block, leaving a port
        // that refuses connections.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    Buslink link;
    link.InitProperties();
    const QString endpoint = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    link.setDevicePath(endpoint);
    QElapsedTimer wall;
    wall.start();
    try {
        link.setPortOpen(true);
        // Reached only if opening did not throw.
        QFAIL("the port opened");
    } catch (const BuslinkError& e) {
        QVERIFY2(e.text().contains("cannot connect to " + endpoint + ": Connection refused"), qPrintable(e.text()));
    }
    QVERIFY(wall.elapsed() < 2000);
    // A refused open leaves the port closed.
    QVERIFY(!link.port().portOpen());
}

// A server whose queue of connections is full lets a connection attempt hang (the
// system drops its handshake): opening gives up after its own time limit, naming why.
void TestTcpMaster::connectingHasItsOwnTimeLimit()
{
    QTcpServer full;
    // With a backlog of 0 the queue fills after few connections; fillers connect until one is not
    // connected within 300 ms, up to eight.
    full.setListenBacklogSize(0);
    full.setMaxPendingConnections(1);
    QVERIFY(full.listen(QHostAddress::LocalHost));
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 8; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, full.serverPort());
        if (!waitUntil([&] { return fillers.back()->state() == QAbstractSocket::ConnectedState; }, 300)) break;
    }
    // The last filler still waiting shows the queue is full, so the next attempt hangs rather than
    // being refused.
    QVERIFY2(fillers.back()->state() != QAbstractSocket::ConnectedState, "the server's queue never filled");
    Buslink link;
    link.InitProperties();
    const QString endpoint = QStringLiteral("tcp://127.0.0.1:%1").arg(full.serverPort());
    link.setDevicePath(endpoint);
    QElapsedTimer wall;
    wall.start();
    try {
        link.setPortOpen(true);
        QFAIL("the port opened");
    } catch (const BuslinkError& e) {
        QVERIFY2(e.text().contains("cannot connect to " + endpoint + ": no connection within 3000 ms"), qPrintable(e.text()));
    }
    // The attempt must end no sooner than about its 3000 ms limit and well before 8000 ms.
    QVERIFY2(wall.elapsed() >= 2900 && wall.elapsed() < 8000, qPrintable(QString::number(wall.elapsed())));
}

// The device closes the connection between transactions: the line is reported lost
// at once, naming the endpoint; the next transaction connects again. With the device
// gone for good, a transaction fails at once, not after the reply time-out.
void TestTcpMaster::peerGoneAndBackReconnects()
{
    Rig rig(ScriptedTcpDevice::Mbap);
    QSignalSpy lost(&rig.link, &Buslink::LineLost);
    QSignalSpy restored(&rig.link, &Buslink::LineRestored);
    VariantArray v(1, 1);
    QCOMPARE(rig.read(v, 1), qint16(-1));
    // The connection is lost with no transaction running, and LineLost must still be signalled.
    rig.device.dropClients();
    QVERIFY(waitUntil([&] { return lost.count() == 1; }, 3000));
    QVERIFY2(lost[0][0].toString().contains(rig.device.endpoint()), qPrintable(lost[0][0].toString()));
    // The next read connects again and signals LineRestored once; the device counts a second
    // accepted connection.
    QCOMPARE(rig.read(v, 1), qint16(-1));
    QCOMPARE(restored.count(), 1);
    QCOMPARE(rig.device.accepted, 2);

    // With nothing listening, the next connection attempt is refused.
    rig.device.stopListening();
    rig.device.dropClients();
    QVERIFY(waitUntil([&] { return lost.count() == 2; }, 3000));
    QElapsedTimer wall;
    wall.start();
    // The read fails with LineLost as soon as it cannot connect, not after the reply time-out.
    QCOMPARE(rig.read(v, 1), qint16(0));
    QVERIFY(wall.elapsed() < 2000);  // at once: the reply time-out is 4000 ms
    QCOMPARE(rig.link.LastResult().outcome, Outcome::LineLost);
    QVERIFY2(rig.link.LastResult().text.contains(rig.device.endpoint()), qPrintable(rig.link.LastResult().text));

    // Once the device listens again, the next read reconnects and LineRestored is signalled a
    // second time.
    QVERIFY(rig.device.listen());
    QCOMPARE(rig.read(v, 1), qint16(-1));
    QCOMPARE(restored.count(), 2);
}

void TestTcpMaster::writesEndAtOnceWhenThePeerCloses()
{
    Rig rig(ScriptedTcpDevice::Mbap);
    // The device closes the connection with no reply, 20 in Chunk's time field.
    rig.device.setScript([](const Request&) { return QList<Chunk>{{QByteArray(), 20, true}}; });
    VariantArray a(1, 1);
    a[1] = 7;
    QElapsedTimer wall;
    wall.start();
    QCOMPARE(peersuite::write(rig.link, 40001, a, 1), qint16(0));
    QVERIFY(wall.elapsed() < 2000);  // at once: the reply time-out is 4000 ms
    QCOMPARE(rig.link.LastResult().outcome, Outcome::LineLost);
    rig.device.serveCorrectly();
    // After the close, the next write connects again and succeeds.
    QCOMPARE(peersuite::write(rig.link, 40001, a, 1), qint16(-1));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestTcpMaster)
#include "test_tcp_master.moc"
