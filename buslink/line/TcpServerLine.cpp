/*
 * Listens on one TCP address and port and keeps each accepted client in `open_` as a numbered
 * connection with its peer text and the time it last sent data. A caller picks one connection with
 * selectConnection(); bytesAvailable(), read(), peek(), discardInput() and write() then act on
 * that connection's socket, and do nothing or return empty while no live connection is selected.
 * Incoming data is announced per connection through connectionReadyRead(id), so the caller selects
 * that id before reading. A timer ticking once a second drops connections that stay silent for
 * `idleTimeoutMs`; refused and idle clients are reported through `refused`, removed ones through
 * `connectionClosed`.
 */
#include "TcpServerLine.h"

#include "base/BuslinkError.h"
#include "base/WholeSecondClock.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace buslink {

bool ParseNetwork(const QString& text, QPair<QHostAddress, int>& network)
{
    const QString t = text.trimmed();
    if (t.contains(QLatin1Char('/'))) {
        network = QHostAddress::parseSubnet(t);
        return !network.first.isNull();
    }
    QHostAddress address;
    if (!address.setAddress(t)) return false;
    network = {address, address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32};
    return true;
}

TcpServerLine::TcpServerLine(const QString& h, quint16 p, const QString& name, QObject* parent)
    : Line(parent), server(new QTcpServer(this)), host(h), port(p), endpointName(name)
{
    connect(server, &QTcpServer::newConnection, this, &TcpServerLine::accept);
    // Idle connections are looked for once a second, so a silent client goes some time after
    // `idleTimeoutMs` has passed, not exactly at it.
    idleCheck.setInterval(1000);
    connect(&idleCheck, &QTimer::timeout, this, &TcpServerLine::checkIdle);
}

TcpServerLine::~TcpServerLine()
{
    close();
}

void TcpServerLine::open()
{
    QHostAddress address;
    // setAddress takes only numeric addresses, so "localhost" is mapped to loopback by hand; any
    // other host name throws.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) address = QHostAddress::LocalHost;
    else if (!address.setAddress(host))
        throw BuslinkError(ErrInvalidPortNumber,
                           QStringLiteral("cannot listen on %1: %2 is no address of this machine (give an IP address)")
                               .arg(endpointName, host));
    // The parser also takes the short and octal forms of IPv4 ("0" is 0.0.0.0, every
    // interface; "010.0.0.1" is 8.0.0.1): only the address written in full is listened on,
    // so all interfaces are opened only when 0.0.0.0 is typed.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() != host.trimmed())
        throw BuslinkError(ErrInvalidPortNumber,
                           QStringLiteral("cannot listen on %1: write the IPv4 address in full (%2 stands for %3)")
                               .arg(endpointName, host.trimmed(), address.toString()));
    if (!server->listen(address, port))
        throw BuslinkError(ErrInvalidPortNumber, QStringLiteral("cannot listen on %1: %2").arg(endpointName, server->errorString()));
    // The idle check starts only once the server is listening.
    idleCheck.start();
}

void TcpServerLine::close()
{
    idleCheck.stop();
    server->close();
    // Each socket is disconnected from this before abort(), so a disconnected signal cannot run
    // dropConnection() and erase from `open_` while the loop walks it; close() emits no
    // connectionClosed.
    for (auto& [id, c] : open_) {
        c.socket->disconnect(this);
        c.socket->abort();
        c.socket->deleteLater();
    }
    open_.clear();
    // With `current` reset, later reads and writes find no socket.
    current = 0;
}

bool TcpServerLine::isOpen() const
{
    return server->isListening();
}

void TcpServerLine::accept()
{
    // One newConnection signal can stand for several clients, so every pending one is taken.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        const QHostAddress from = socket->peerAddress();
        const QString peer = QStringLiteral("%1:%2").arg(from.toString()).arg(socket->peerPort());
        // An empty `allowed` list admits every address; otherwise the peer must lie in one of its
        // networks.
        bool permitted = allowed.isEmpty();
        for (const auto& network : allowed) permitted = permitted || from.isInSubnet(network);
        if (!permitted || int(open_.size()) >= maxConnections) {
            emit refused(permitted ? QStringLiteral("connection from %1 refused: %2 clients already").arg(peer).arg(maxConnections)
                                   : QStringLiteral("connection from %1 refused: not an allowed address").arg(peer));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Ids come from a counter that only goes up here, so a dropped client's id is not given to
        // the next one.
        const int id = nextId++;
        socket->setParent(this);
        // LowDelayOption turns off Nagle's algorithm, so a short reply leaves at once rather than
        // waiting to be merged with later bytes.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        open_[id] = Connection{socket, peer, WholeSecondClock::nowMilliseconds()};
        // The id is looked up again because the connection may have been dropped by then; only
        // received data refreshes the activity time, and replies sent do not.
        connect(socket, &QTcpSocket::readyRead, this, [this, id] {
            auto it = open_.find(id);
            if (it == open_.end()) return;
            it->second.lastActivityMs = WholeSecondClock::nowMilliseconds();
            emit connectionReadyRead(id);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { dropConnection(id); });
    }
}

// A timeout of 0 or less turns the idle check off. With 30000 ms, a client last heard at 100000 ms
// is dropped at 130000 ms or later, reported as "silent for 30 s".
void TcpServerLine::checkIdle()
{
    if (idleTimeoutMs <= 0) return;
    const qint64 now = WholeSecondClock::nowMilliseconds();
    QList<int> idle;
    for (const auto& [id, c] : open_)
        if (now - c.lastActivityMs >= idleTimeoutMs) idle << id;
    // Ids are collected first and dropped afterwards, because dropConnection() erases from
    // `open_`, which the first loop is walking.
    for (int id : idle) {
        // The peer text is fetched before the drop, since peerOf() returns empty once the id is
        // erased.
        emit refused(QStringLiteral("connection from %1 dropped: silent for %2 s").arg(peerOf(id)).arg(idleTimeoutMs / 1000));
        dropConnection(id);
    }
}

void TcpServerLine::selectConnection(int id)
{
    // An id not in `open_` sets `current` to 0.
    current = open_.count(id) ? id : 0;
}

QList<int> TcpServerLine::connections() const
{
    QList<int> ids;
    for (const auto& entry : open_) ids << entry.first;
    return ids;
}

QString TcpServerLine::peerOf(int id) const
{
    const auto it = open_.find(id);
    return it == open_.end() ? QString() : it->second.peer;
}

// The entry is erased and the socket's signals to this cut before abort(), so its disconnected
// signal cannot come back here; a second call for the same id stops at the lookup.
void TcpServerLine::dropConnection(int id)
{
    auto it = open_.find(id);
    if (it == open_.end()) return;
    QTcpSocket* socket = it->second.socket;
    open_.erase(it);
    if (current == id) current = 0;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit connectionClosed(id);
}

QTcpSocket* TcpServerLine::currentSocket() const
{
    const auto it = open_.find(current);
    return it == open_.end() ? nullptr : it->second.socket;
}

qint64 TcpServerLine::bytesAvailable() const
{
    QTcpSocket* s = currentSocket();
    return s ? s->bytesAvailable() : 0;
}

QByteArray TcpServerLine::read(qint64 maxBytes)
{
    QTcpSocket* s = currentSocket();
    if (!s) return {};
    // A `maxBytes` of 0 or less reads everything buffered.
    return maxBytes > 0 ? s->read(maxBytes) : s->readAll();
}

QByteArray TcpServerLine::peek(qint64 maxBytes) const
{
    QTcpSocket* s = currentSocket();
    // Unlike read(), a `maxBytes` of 0 or less gives an empty result here.
    return s && maxBytes > 0 ? s->peek(maxBytes) : QByteArray();
}

void TcpServerLine::discardInput()
{
    if (QTcpSocket* s = currentSocket(); s && s->bytesAvailable() > 0) s->readAll();
}

void TcpServerLine::discardOutput()
{
}

void TcpServerLine::write(const QByteArray& bytes)
{
    QTcpSocket* s = currentSocket();
    if (!s) return;  // the client went away before its answer: nobody to send it to
    s->write(bytes);
    // flush() hands the buffered bytes to the socket now rather than at the next event-loop pass.
    s->flush();
}

} // namespace buslink
