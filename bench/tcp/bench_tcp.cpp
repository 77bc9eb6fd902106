// Throughput and CPU cost of a 25-register read over loopback Modbus TCP: the
// component's ReadPLC against libmodbus's modbus_read_registers, in one process,
// against the same libmodbus TCP server (a child process).
//
//   bench_tcp [N [ROUNDS]]   (default 40000 reads each, in 8 rounds)
//
// Prints reads per second and CPU microseconds per read (this thread's, from
// CLOCK_THREAD_CPUTIME_ID) for each (the median round), and the ratios (component /
// libmodbus). The component runs twice: with its own in-memory I/O database
// service, which stores every value of every reply as the component must hand
// them on, and with a service that keeps nothing, which times the protocol alone
// as libmodbus's client does. A last row times a QTcpSocket and the event-loop
// wait alone, with no protocol work: the floor under the component.
//
// BENCH_ONLY=stored|bare|component|libmodbus|floor runs one client alone (for profiling).
#include "PeerProcess.h"
#include "ReadRounds.h"
#include "scan/IoDatabaseService.h"
#include "shell/Buslink.h"
#include "base/EventWait.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTcpSocket>

#include <modbus.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using namespace benchreads;

Figures failed(int n, const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    return failedRound(n);
}

Figures benchComponent(quint16 port, int n, bool withDatabase)
{
    buslink::Buslink link;
    NoIoDatabase none;
    if (!withDatabase) link.setIoDatabaseService(&none);
    link.InitProperties();
    link.setDevicePath(QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    try {
        link.setPortOpen(true);
    } catch (const buslink::BuslinkError& e) {
        return failed(n, qPrintable(e.text()));
    }
    buslink::VariantArray values(1, 25);
    QVariant size = 25;
    qint16 type = buslink::ioWord;
    const Figures f =
        measure(n, [&] { return link.ReadPLC(40001, values, size, type) == -1 && values[25].toInt() == 24; });
    link.setPortOpen(false);
    return f;
}

Figures benchLibmodbus(quint16 port, int n)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx || modbus_connect(ctx) != 0) return failed(n, "libmodbus cannot connect");
    modbus_set_slave(ctx, 1);
    uint16_t regs[25];
    const Figures f = measure(n, [&] { return modbus_read_registers(ctx, 0, 25, regs) == 25 && regs[24] == 24; });
    modbus_close(ctx);
    modbus_free(ctx);
    return f;
}

// The floor under any event-driven client built on Qt: the same ADU written to a
// QTcpSocket and its 59-byte answer awaited with the component's wait, with no
// protocol work at all (no request building, no checks, no values).
Figures benchEventLoopFloor(quint16 port, int n)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) return failed(n, "cannot connect");
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    quint16 transaction = 0;
    const auto once = [&] {
        ++transaction;
        QByteArray request = QByteArray::fromHex("000000000006010300000019");
        request[0] = char(transaction >> 8);
        request[1] = char(transaction & 0xFF);
        socket.write(request);
        socket.flush();
        for (int spins = 0; socket.bytesAvailable() < 59 && spins < 1000; ++spins) buslink::LetPendingEventsRun(100);
        return socket.read(59).size() == 59;
    };
    return measure(n, once);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 40000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    PeerProcess server;
    if (!server.start(BUSLINK_LIBMODBUS_TCP_SLAVE, {"127.0.0.1", "0"})) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorText()));
        return 1;
    }
    const quint16 port = quint16(QRegularExpression("READY (\\d+)").match(QString::fromLatin1(server.output())).captured(1).toUInt());
    // Alternate the clients round by round so drift on the machine affects them alike.
    const QByteArray only = qgetenv("BENCH_ONLY");
    std::vector<Figures> stored, bare, reference, floor;
    for (int round = 0; round < rounds; ++round) {
        const bool component = only.isEmpty() || only == "component";
        if (component || only == "stored") stored.push_back(benchComponent(port, n / rounds, true));
        if (component || only == "bare") bare.push_back(benchComponent(port, n / rounds, false));
        if (only.isEmpty() || only == "libmodbus") reference.push_back(benchLibmodbus(port, n / rounds));
        if (only.isEmpty() || only == "floor") floor.push_back(benchEventLoopFloor(port, n / rounds));
    }
    const Summary s = summarise(stored), b = summarise(bare), r = summarise(reference), e = summarise(floor);
    std::printf("25-register reads over loopback Modbus TCP against a libmodbus TCP server, median of %d rounds\n", rounds);
    if (s.n) print("ReadPLC, values stored", s);
    if (b.n) print("ReadPLC, no I/O store", b);
    if (r.n) print("modbus_read_registers", r);
    if (e.n) print("QTcpSocket + wait only", e);
    if (s.n && r.n) printRatio("ReadPLC (values stored in the I/O database)", s, r);
    if (b.n && r.n) printRatio("ReadPLC (no I/O database service)          ", b, r);
    if (e.n && r.n) printRatio("QTcpSocket and wait alone, no protocol     ", e, r);
    server.stop();
    return s.failures + b.failures + r.failures + e.failures > 0 ? 2 : 0;
}
