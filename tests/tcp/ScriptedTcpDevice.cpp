/*
 * Plays a Modbus device on a loopback QTcpServer; the constructor wires up accepted sockets,
 * installs the correct-answer script and binds a port. Bytes from every socket go into one pending
 * buffer shared by all sockets. readable cuts that buffer into requests, by the MBAP length field
 * or, for RTU, by function code, and logs each one in requests. It then hands each request to the
 * script, whose chunks sendLater writes in turn through chained single-shot timers.
 */
#include "ScriptedTcpDevice.h"

#include "protocol/FrameCodec.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
int byteAt(const QByteArray& b, int i) { return quint8(b[i]); }
int wordAt(const QByteArray& b, int i) { return byteAt(b, i) * 256 + byteAt(b, i + 1); }
} // namespace

ScriptedTcpDevice::ScriptedTcpDevice(Framing f) : framing(f), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, [this] {
        // Drains every connection queued by one signal.
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            ++accepted;
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // each chunk its own segment
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readable(socket); });
            // The socket is a child of the server until deleted here, which is how dropClients
            // finds it.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    serveCorrectly();
    listen();
}

ScriptedTcpDevice::~ScriptedTcpDevice() { dropClients(); }

bool ScriptedTcpDevice::listen()
{
    // With boundPort 0 the first call picks a free port; later calls ask for that same port again.
    if (!server->listen(QHostAddress::LocalHost, boundPort)) return false;
    boundPort = server->serverPort();
    return true;
}

bool ScriptedTcpDevice::isListening() const { return server->isListening(); }
quint16 ScriptedTcpDevice::port() const { return boundPort; }

QString ScriptedTcpDevice::endpoint() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(framing == Mbap ? "tcp" : "rtu+tcp").arg(boundPort);
}

void ScriptedTcpDevice::stopListening() { server->close(); }

void ScriptedTcpDevice::dropClients()
{
    for (QTcpSocket* socket : server->findChildren<QTcpSocket*>()) socket->abort();
    // Also discards half-received request bytes.
    pending.clear();
}

void ScriptedTcpDevice::serveCorrectly()
{
    // One chunk, no delay, holding the framed correct answer.
    script = [this](const Request& r) { return QList<Chunk>{{framedAnswer(r)}}; };
}

QByteArray ScriptedTcpDevice::answer(const QByteArray& request) const
{
    // Request 01 03 00 0A 00 02 gives 01 03 04 00 6E 00 6F, i.e. registers 110 and 111.
    QByteArray out = request.left(2);
    const int fc = byteAt(request, 1);
    if (fc == 3 && request.size() == 6) {
        const int first = wordAt(request, 2), count = wordAt(request, 4);
        out.append(char(2 * count));
        for (int i = 0; i < count; ++i) {
            const int v = 100 + first + i;
            out.append(char(v >> 8));
            out.append(char(v & 0xFF));
        }
        return out;
    }
    if (fc == 6 && request.size() == 6) return request;
    // Other functions get the exception form: function 16 becomes 0x90 followed by code 1.
    out[1] = char(fc | 0x80);
    out.append(char(1));
    return out;
}

QByteArray ScriptedTcpDevice::framed(quint16 transactionId, const QByteArray& unitBytes) const
{
    if (framing == Rtu) return buslink::AppendCRC(unitBytes);
    QByteArray adu;
    // Transaction id, protocol id 0, then the length field counting the unit bytes.
    adu.append(char(transactionId >> 8)).append(char(transactionId & 0xFF)).append(2, '\0');
    adu.append(char(unitBytes.size() >> 8)).append(char(unitBytes.size() & 0xFF));
    return adu + unitBytes;
}

void ScriptedTcpDevice::readable(QTcpSocket* socket)
{
    pending += socket->readAll();
    for (;;) {
        Request r;
        int length = 0;
        if (framing == Mbap) {
            // Bytes 4 and 5 give how many bytes follow the 6-byte header; wait until all are in.
            if (pending.size() < 6 || pending.size() < 6 + wordAt(pending, 4)) return;
            length = 6 + wordAt(pending, 4);
            r.transactionId = quint16(wordAt(pending, 0));
            r.unitBytes = pending.mid(6, length - 6);
        } else {
            // Function 3 and 6 requests are 8 bytes; a multiple write gives its byte count.
            if (pending.size() < 7) return;
            // Function 16 has 7 leading bytes, the byte count, then 2 CRC bytes, so 9 plus byte 6.
            length = byteAt(pending, 1) == 16 ? 9 + byteAt(pending, 6) : 8;
            if (pending.size() < length) return;
            // The CRC is dropped unchecked.
            r.unitBytes = pending.left(length - 2);
        }
        pending.remove(0, length);
        requests << r;
        sendLater(socket, script(r));
    }
}

void ScriptedTcpDevice::sendLater(QTcpSocket* socket, QList<Chunk> chunks)
{
    if (chunks.isEmpty()) return;
    const Chunk next = chunks.takeFirst();
    // QPointer makes a timer for a socket deleted meanwhile do nothing.
    QPointer<QTcpSocket> target(socket);
    QTimer::singleShot(next.delayMs, this, [this, target, next, chunks] {
        if (!target || target->state() != QAbstractSocket::ConnectedState) return;
        target->write(next.bytes);
        target->flush();
        // A closing chunk ends the chain; any later chunks are never sent.
        if (next.close) {
            target->disconnectFromHost();
            return;
        }
        sendLater(target, chunks);
    });
}
