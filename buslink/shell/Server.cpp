// The host's Modbus server: the line (a serial device or a listening TCP
// endpoint), a receive buffer per client, the framers to find the requests and
// the slave request server (SlaveServing.h) over the host's model. Driven by
// the line's arrival and silence notifications; nothing here waits for bytes.
#include "buslink/Server.h"

#include "base/BuslinkError.h"
#include "base/FlagScope.h"
#include "line/Endpoint.h"
#include "line/LineSettings.h"
#include "line/SerialLine.h"
#include "line/TcpServerLine.h"
#include "protocol/AsciiFraming.h"
#include "protocol/FrameSearch.h"
#include "protocol/MbapFraming.h"
#include "protocol/ReceiveBuffer.h"
#include "protocol/RtuFraming.h"
#include "protocol/SlaveDataModel.h"
#include "protocol/SlaveServing.h"

#include <QDateTime>
#include <QList>

#include <map>

namespace buslink {

namespace {

// Holds the longest frame of any framing (an ASCII one of 513 characters) with room to spare;
// what does not fit waits until the framer has taken what came before it.
constexpr int kServerBufferBytes = 4096;

// A model's own answer: 0, or an exception code as the reply carries it (1 to 255).
int answer(int code)
{
    return code >= 0 && code <= 255 ? code : kDeviceFailure;
}

// The host's functions as the request server's data model; a write that was stored is reported.
class HostModel : public SlaveDataModel {
public:
    HostModel(ServerCallbacks& callbacks, std::function<void(Server::Table, int, int)> changed)
        : callbacks(callbacks), changed(std::move(changed))
    {
    }

    int readCoils(int offset, int count, std::vector<bool>& values) override
    {
        return callbacks.readCoils ? answer(callbacks.readCoils(offset, count, values)) : kIllegalFunction;
    }
    int readDiscreteInputs(int offset, int count, std::vector<bool>& values) override
    {
        return callbacks.readDiscreteInputs ? answer(callbacks.readDiscreteInputs(offset, count, values)) : kIllegalFunction;
    }
    int readHoldingRegisters(int offset, int count, std::vector<quint16>& values) override
    {
        return callbacks.readHoldingRegisters ? answer(callbacks.readHoldingRegisters(offset, count, values))
                                              : kIllegalFunction;
    }
    int readInputRegisters(int offset, int count, std::vector<quint16>& values) override
    {
        return callbacks.readInputRegisters ? answer(callbacks.readInputRegisters(offset, count, values)) : kIllegalFunction;
    }
    int writeCoils(int offset, const std::vector<quint16>& values) override
    {
        if (!callbacks.writeCoils) return kIllegalFunction;
        // A coil sent as a 16-bit value (function 15's one-value-per-coil form) is ON when not 0.
        std::vector<bool> bits(values.size());
        for (size_t i = 0; i < values.size(); ++i) bits[i] = values[i] != 0;
        return stored(Server::Table::Coils, offset, int(values.size()), answer(callbacks.writeCoils(offset, bits)));
    }
    int writeHoldingRegisters(int offset, const std::vector<quint16>& values) override
    {
        if (!callbacks.writeHoldingRegisters) return kIllegalFunction;
        return stored(Server::Table::HoldingRegisters, offset, int(values.size()),
                      answer(callbacks.writeHoldingRegisters(offset, values)));
    }

private:
    int stored(Server::Table table, int offset, int count, int code)
    {
        if (code == 0 && changed) changed(table, offset, count);
        return code;
    }

    ServerCallbacks& callbacks;
    std::function<void(Server::Table, int, int)> changed;
};

// A table of the map served by offset: out of range is exception 2.
template <typename T>
bool inTable(const std::vector<T>& table, int offset, int count)
{
    return offset >= 0 && count >= 0 && size_t(offset) + size_t(count) <= table.size();
}

template <typename T>
int readTable(const std::vector<T>& table, int offset, int count, std::vector<T>& values)
{
    if (!inTable(table, offset, count)) return kIllegalDataAddress;
    std::copy(table.begin() + offset, table.begin() + offset + count, values.begin());
    return 0;
}

template <typename T>
int writeTable(std::vector<T>& table, int offset, const std::vector<T>& values)
{
    if (!inTable(table, offset, int(values.size()))) return kIllegalDataAddress;
    std::copy(values.begin(), values.end(), table.begin() + offset);
    return 0;
}

ServerCallbacks callbacksOver(RegisterMap& map)
{
    ServerCallbacks c;
    c.readCoils = [&map](int offset, int count, std::vector<bool>& v) { return readTable(map.coils, offset, count, v); };
    c.readDiscreteInputs = [&map](int offset, int count, std::vector<bool>& v) {
        return readTable(map.discreteInputs, offset, count, v);
    };
    c.readHoldingRegisters = [&map](int offset, int count, std::vector<quint16>& v) {
        return readTable(map.holdingRegisters, offset, count, v);
    };
    c.readInputRegisters = [&map](int offset, int count, std::vector<quint16>& v) {
        return readTable(map.inputRegisters, offset, count, v);
    };
    c.writeCoils = [&map](int offset, const std::vector<bool>& v) { return writeTable(map.coils, offset, v); };
    c.writeHoldingRegisters = [&map](int offset, const std::vector<quint16>& v) {
        return writeTable(map.holdingRegisters, offset, v);
    };
    return c;
}

} // namespace

class Server::Private {
public:
    Private(Server* q, ServerCallbacks callbacks)
        : q(q), callbacks(std::move(callbacks)),
          model(this->callbacks, [q](Table table, int offset, int count) { emit q->written(table, offset, count); })
    {
    }

    void openLine(const QString& endpointText, const QString& settings);
    void retireLine(bool now = false);
    void arrived(int connection);
    void silence();
    void serveConnection(int connection, bool quiet);
    void serveSerialFrames(int connection, ReceiveBuffer& buffer);
    void serveMbapFrames(int connection, ReceiveBuffer& buffer);
    void serveFrame(const QByteArray& frame, int connection, quint16 transaction);
    ReceiveBuffer& bufferFor(int connection);
    Framing framing() const { return mbap ? Framing::Mbap : mode == Ascii ? Framing::Ascii : Framing::Rtu; }
    bool serving() const { return line && line->isOpen(); }
    void trace(bool sent, const QByteArray& bytes, const QString& verdict, int connection)
    {
        if (frameTrace) frameTrace(Frame{sent, bytes, QDateTime::currentMSecsSinceEpoch(), verdict, connection});
    }

    Server* q;
    ServerCallbacks callbacks;
    HostModel model;
    std::unique_ptr<Line> line;
    TcpServerLine* listener = nullptr;  // the line, when it listens
    bool mbap = false;
    Mode mode = Rtu;
    int ownUnit = 1;
    int maxConnections = 16;
    FrameTrace frameTrace;
    std::map<int, ReceiveBuffer> buffers;  // by connection; 0 is the serial line
    QList<int> pending;                    // connections whose bytes came in during a pass
    bool passRunning = false;
};

void Server::Private::openLine(const QString& endpointText, const QString& settings)
{
    Endpoint e;
    QString why;
    if (!ParseEndpoint(endpointText, e, &why)) throw BuslinkError(ErrInvalidPortNumber, why);
    if (e.isNetwork()) {
        auto s = std::make_unique<TcpServerLine>(e.host, e.port, e.text());
        s->setMaxConnections(maxConnections);
        listener = s.get();
        line = std::move(s);
        QObject::connect(listener, &TcpServerLine::connectionReadyRead, q, [this](int id) { arrived(id); });
        QObject::connect(listener, &TcpServerLine::connectionClosed, q, [this](int id) {
            buffers.erase(id);
            pending.removeAll(id);
        });
        QObject::connect(listener, &TcpServerLine::refused, q,
                         [this](const QString& text) { trace(false, QByteArray(), text, 0); });
    } else {
        auto s = std::make_unique<SerialLine>(e.device);
        s->setSettings(ParseLineSettings(settings), settings);
        s->setDataTerminalReady(true);
        line = std::move(s);
        line->setArrivalHandler([this] { arrived(0); });
        QObject::connect(line.get(), &Line::silence, q, [this] { silence(); });
    }
    mbap = e.kind == Endpoint::Tcp;
    QObject::connect(line.get(), &Line::lost, q, [this](const QString& reason) {
        buffers.clear();
        pending.clear();
        emit q->lineLost(reason);
    });
    line->open();
}

void Server::Private::retireLine(bool now)
{
    buffers.clear();
    pending.clear();
    if (!line) return;
    line->disconnect(q);
    line->setArrivalHandler({});
    line->close();
    // A host's function may have closed the server while a pass over this line's bytes
    // runs: the line object goes once that has unwound.
    listener = nullptr;
    if (now) line.reset();
    else line.release()->deleteLater();
}

ReceiveBuffer& Server::Private::bufferFor(int connection)
{
    auto it = buffers.find(connection);
    if (it == buffers.end()) {
        it = buffers.emplace(connection, ReceiveBuffer()).first;
        it->second.redim(0, kServerBufferBytes - 1);
    }
    return it->second;
}

void Server::Private::arrived(int connection)
{
    if (passRunning) {
        // A host function let events run: the running pass takes these bytes.
        if (!pending.contains(connection)) pending << connection;
        return;
    }
    FlagScope running(passRunning);
    serveConnection(connection, false);
    while (serving() && !pending.isEmpty()) serveConnection(pending.takeFirst(), false);
    pending.clear();
}

void Server::Private::silence()
{
    if (passRunning) {
        if (!pending.contains(0)) pending << 0;
        bufferFor(0).markSilence();
        return;
    }
    FlagScope running(passRunning);
    serveConnection(0, true);
    while (serving() && !pending.isEmpty()) serveConnection(pending.takeFirst(), false);
    pending.clear();
}

void Server::Private::serveConnection(int connection, bool quiet)
{
    for (;;) {
        if (!serving()) return;
        if (listener) {
            if (!listener->connections().contains(connection)) return;
            listener->selectConnection(connection);
        }
        const QByteArray arrived = line->read(0);
        int kept = 0;
        do {
            // A client dropped for what it sent has no buffer any more: the rest of its bytes go with it.
            if (listener && !listener->connections().contains(connection)) return;
            ReceiveBuffer& buffer = bufferFor(connection);
            kept += buffer.append(QByteArrayView(arrived).sliced(kept));
            if (quiet && kept == arrived.size()) buffer.markSilence();
            const int before = buffer.size();
            if (mbap) serveMbapFrames(connection, buffer);
            else serveSerialFrames(connection, buffer);
            // A pass that could take nothing out of a full buffer would not end: what cannot be framed goes.
            if (serving() && buffers.count(connection) && before == kServerBufferBytes && buffer.size() == before) {
                trace(false, buffer.bytes(), DroppedBytesVerdict(DroppedBytes::Noise, framing()), connection);
                buffer.clear();
            }
        } while (serving() && kept < arrived.size());
        if (!serving() || arrived.isEmpty()) return;
        // Bytes that came in while a host function ran raise no notification of their own.
        if (listener) {
            if (!listener->connections().contains(connection)) return;
            listener->selectConnection(connection);
        }
        if (line->bytesAvailable() == 0) return;
        quiet = false;
    }
}

void Server::Private::serveSerialFrames(int connection, ReceiveBuffer& buffer)
{
    const Framing f = framing();
    while (serving()) {
        // Bytes up to the last silence are settled as they stand; later ones may still grow.
        const int quiet = buffer.silentBytes();
        QByteArrayView view(buffer.bytes());
        if (quiet > 0) view = view.first(quiet);
        const FrameSearch found = f == Framing::Rtu ? FindRtuRequest(view, quiet > 0) : FindAsciiFrame(view, quiet > 0);
        if (found.kind == FrameSearch::Kind::NeedMore) {
            if (quiet == 0) return;
            buffer.forgetSilence();
            continue;
        }
        const QByteArray dropped = buffer.bytes().left(found.offset);
        const QByteArray frame =
            found.kind == FrameSearch::Kind::Frame ? buffer.bytes().mid(found.offset, found.length) : QByteArray();
        buffer.drop(found.consumed());
        if (!dropped.isEmpty()) trace(false, dropped, DroppedBytesVerdict(found.dropped, f), connection);
        if (!frame.isEmpty()) serveFrame(frame, connection, 0);
        // The host's function may have let this client's closing run: its buffer is gone.
        if (!buffers.count(connection)) return;
    }
}

void Server::Private::serveMbapFrames(int connection, ReceiveBuffer& buffer)
{
    while (serving()) {
        const MbapCut cut = CutMbapFrame(buffer.bytes());
        if (cut.status == MbapCut::NeedMore) return;
        if (cut.status == MbapCut::Invalid) {
            // A stream whose header lies cannot be put back in step: the client goes, the others stay.
            trace(false, buffer.bytes(),
                  QStringLiteral("noise (%1): connection from %2 dropped").arg(cut.problem, listener->peerOf(connection)),
                  connection);
            buffers.erase(connection);
            listener->dropConnection(connection);
            return;
        }
        buffer.drop(cut.length);
        serveFrame(cut.unitBytes, connection, cut.transactionId);
        // The host's function may have let this client's closing run: its buffer is gone.
        if (!buffers.count(connection)) return;
    }
}

void Server::Private::serveFrame(const QByteArray& frame, int connection, quint16 transaction)
{
    const Framing f = framing();
    SlaveSetup setup;
    setup.framing = f;
    setup.ownUnit = qint16(ownUnit);
    const QByteArray seen = f == Framing::Mbap ? MbapFrame(transaction, frame) : frame;
    trace(false, seen, QStringLiteral("ok"), connection);
    const SlaveOutcome outcome = ServeSlaveRequest(frame, setup, model);
    if (outcome.reply.isEmpty() || !serving()) return;
    const QByteArray reply = f == Framing::Mbap ? MbapFrame(transaction, outcome.reply) : outcome.reply;
    if (listener) {
        // Nested events may have selected another client, or closed this one, meanwhile.
        if (!listener->connections().contains(connection)) return;
        listener->selectConnection(connection);
    }
    trace(true, reply, QString(), connection);
    try {
        line->write(reply);
    } catch (const BuslinkError&) {
        // The line went away while sending: its loss is reported by the line.
    }
}

Server::Server(RegisterMap& map, QObject* parent) : Server(callbacksOver(map), parent) {}

Server::Server(ServerCallbacks callbacks, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(this, std::move(callbacks)))
{
}

Server::~Server()
{
    d->retireLine(true);
}

Server::Opened Server::open(const QString& endpoint, const QString& settings)
{
    d->retireLine();
    try {
        d->openLine(endpoint, settings);
    } catch (const BuslinkError& error) {
        d->retireLine();
        // The line's own texts name the device or endpoint already.
        const QString cause = error.text();
        return Opened{false, cause.contains(endpoint) ? cause : QStringLiteral("cannot open %1: %2").arg(endpoint, cause)};
    }
    return Opened{true, QString()};
}

void Server::close()
{
    d->retireLine();
}

bool Server::isOpen() const
{
    return d->serving();
}

bool Server::setUnit(int unit)
{
    if (unit < 1 || unit > 247) return false;
    d->ownUnit = unit;
    return true;
}

int Server::unit() const
{
    return d->ownUnit;
}

void Server::setMode(Mode mode)
{
    if (mode == d->mode) return;
    d->mode = mode;
    // Bytes held for the other framing mean nothing now (the buffers stay: a pass may be using them).
    if (!d->mbap)
        for (auto& held : d->buffers) held.second.clear();
}

Server::Mode Server::mode() const
{
    return d->mode;
}

void Server::setMaxConnections(int connections)
{
    d->maxConnections = qMax(1, connections);
}

void Server::setFrameTrace(FrameTrace trace)
{
    d->frameTrace = std::move(trace);
}

} // namespace buslink
