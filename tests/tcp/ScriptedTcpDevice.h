#pragma once
// A Modbus device on a loopback TCP port, played by the test itself: it collects
// each request a client sends and answers as a script says, in one segment or in
// several with pauses, with another transaction id, damaged, cut short, or by
// closing the connection. It runs on the test's thread, so it answers from inside
// the component's waits. Registers: holding register i = 100 + i.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

class ScriptedTcpDevice : public QObject {
    Q_OBJECT
public:
    enum Framing { Mbap, Rtu };  // tcp:// or rtu+tcp://
    struct Request {
        quint16 transactionId = 0;  // Mbap
        QByteArray unitBytes;       // unit, function, fields (no header, no CRC)
    };
    struct Chunk {
        QByteArray bytes;
        int delayMs = 0;     // after the previous chunk (the first: after the request)
        bool close = false;  // close the connection after these bytes
    };
    using Script = std::function<QList<Chunk>(const Request& request)>;

    explicit ScriptedTcpDevice(Framing framing);
    ~ScriptedTcpDevice() override;

    bool isListening() const;
    quint16 port() const;
    QString endpoint() const;  // "tcp://127.0.0.1:PORT" or "rtu+tcp://127.0.0.1:PORT"
    // Stops listening (a client's next connection is refused); listen() takes the same port again.
    void stopListening();
    bool listen();
    // Closes every connection accepted so far, as a device that restarts does.
    void dropClients();

    void setScript(Script s) { script = std::move(s); }
    void serveCorrectly();

    // The correct answer's unit bytes (function 3 and 6; any other gets exception 1).
    QByteArray answer(const QByteArray& requestUnitBytes) const;
    // Unit bytes framed for the line: the MBAP header with this transaction id, or the CRC.
    QByteArray framed(quint16 transactionId, const QByteArray& unitBytes) const;
    QByteArray framedAnswer(const Request& r) const { return framed(r.transactionId, answer(r.unitBytes)); }

    QList<Request> requests;
    int accepted = 0;

private:
    void readable(QTcpSocket* socket);
    void sendLater(QTcpSocket* socket, QList<Chunk> chunks);

    Framing framing;
    QTcpServer* server;
    quint16 boundPort = 0;
    Script script;
    QByteArray pending;
};
