// A host of the installed Server: serves a map on loopback, reads a register of
// it over Modbus TCP and writes one, and prints what it saw.
#include <buslink/Server.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    buslink::RegisterMap map(0, 0, 4, 0);
    map.holdingRegisters[2] = 0x1234;
    buslink::Server server(map);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    const auto opened = server.open(QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    if (!opened) {
        std::printf("open failed: %s\n", qPrintable(opened.error));
        return 1;
    }
    QObject::connect(&server, &buslink::Server::written, [&](buslink::Server::Table, int offset, int count) {
        std::printf("written %d %d value %d\n", offset, count, int(map.holdingRegisters[size_t(offset)]));
    });
    QTcpSocket client;
    QByteArray reply;
    QObject::connect(&client, &QTcpSocket::connected, [&] {
        // Read holding register 2, then write 7 to register 0.
        client.write(QByteArray::fromHex("000100000006010300020001" "000200000006010600000007"));
    });
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        reply += client.readAll();
        if (reply.size() >= 11 + 12) app.quit();
    });
    QTimer::singleShot(5000, &app, [&] { app.exit(1); });
    client.connectToHost(QHostAddress::LocalHost, port);
    const int rc = app.exec();
    std::printf("reply %s\n", reply.toHex().constData());
    return rc;
}
