#pragma once
/// \file
/// \brief A Modbus server (slave) for host programs: serves a register model the
/// host supplies over a serial line (RTU or ASCII) or a listening TCP endpoint.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace buslink {

/// \brief The exception codes a Server's reply can carry; a model answers 0 when it served the request.
///
/// A model may answer with any other code of the Modbus standard (for instance 6, server busy);
/// it is sent as it stands.
enum ServerException : int {
    ServedWithoutException = 0,  ///< the request was served
    IllegalFunction = 1,         ///< the server does not serve this function (or this table)
    IllegalDataAddress = 2,      ///< the range asked for is not in the model
    IllegalDataValue = 3,        ///< a value or quantity the server does not take
    ServerDeviceFailure = 4,     ///< the model failed while serving the request
};

/// \brief A ready register model: the four tables of the Modbus data model, sized by the host.
///
/// Element i of a table is the item at offset i of the requests. A request for a range that
/// reaches past a table's end is answered with exception 2 (IllegalDataAddress) and changes
/// nothing. The host reads and changes the tables directly, between the Server's events.
struct RegisterMap {
    std::vector<bool> coils;               ///< read and written by the masters (functions 1, 5, 15)
    std::vector<bool> discreteInputs;      ///< read by the masters (function 2)
    std::vector<quint16> holdingRegisters; ///< read and written by the masters (functions 3, 6, 16)
    std::vector<quint16> inputRegisters;   ///< read by the masters (function 4)

    /// \brief A map with tables of the given sizes, every item 0.
    /// \param coilCount number of coils
    /// \param discreteInputCount number of discrete inputs
    /// \param holdingRegisterCount number of holding registers
    /// \param inputRegisterCount number of input registers
    explicit RegisterMap(int coilCount = 0, int discreteInputCount = 0, int holdingRegisterCount = 0, int inputRegisterCount = 0)
        : coils(size_t(qMax(0, coilCount))),
          discreteInputs(size_t(qMax(0, discreteInputCount))),
          holdingRegisters(size_t(qMax(0, holdingRegisterCount))),
          inputRegisters(size_t(qMax(0, inputRegisterCount)))
    {
    }
};

/// \brief A register model the host serves through its own functions.
///
/// Each function serves one request's whole range: it fills or stores every item and returns 0,
/// or changes nothing and returns the exception code the reply carries (see ServerException).
/// A function left empty makes the requests it would serve get exception 1 (IllegalFunction);
/// one that throws a std::exception gets exception 4 (ServerDeviceFailure). The Server checks
/// function codes, quantities and frame layout before any function is called, so a function
/// sees only counts from 1 to the standard's limits (2000 bits and 125 registers read, 1968
/// coils and 123 registers written) and offsets from 0 to 65535.
struct ServerCallbacks {
    /// \brief Reads coils. Arguments: the first offset, the count, and the values to fill
    ///        (sized to the count already). Returns 0 or an exception code.
    std::function<int(int offset, int count, std::vector<bool>& values)> readCoils;
    /// \brief Reads discrete inputs. Arguments as for readCoils.
    std::function<int(int offset, int count, std::vector<bool>& values)> readDiscreteInputs;
    /// \brief Reads holding registers. Arguments: the first offset, the count, and the values
    ///        to fill (sized to the count already). Returns 0 or an exception code.
    std::function<int(int offset, int count, std::vector<quint16>& values)> readHoldingRegisters;
    /// \brief Reads input registers. Arguments as for readHoldingRegisters.
    std::function<int(int offset, int count, std::vector<quint16>& values)> readInputRegisters;
    /// \brief Writes coils (functions 5 and 15). Arguments: the first offset and the new values.
    ///        Returns 0 or an exception code.
    std::function<int(int offset, const std::vector<bool>& values)> writeCoils;
    /// \brief Writes holding registers (functions 6 and 16). Arguments: the first offset and
    ///        the new values. Returns 0 or an exception code.
    std::function<int(int offset, const std::vector<quint16>& values)> writeHoldingRegisters;
};

/// \brief A Modbus server on one line: serves functions 1 to 6, 15 and 16 from the host's model.
///
/// Open it on a serial device (RTU or ASCII frames), on `tcp://ADDRESS:PORT` (Modbus TCP) or
/// on `rtu+tcp://ADDRESS:PORT` (RTU or ASCII frames over TCP); a network endpoint is listened
/// on, and every client that connects is served with its own receive buffer. Requests for
/// another unit get no reply on a serial line; over Modbus TCP unit ids 0 and 255 mean this
/// server and other units get exception 11. Broadcasts (unit 0 on a serial line) are carried
/// out and not answered. Everything runs in the thread's event loop; nothing blocks.
///
/// \code
/// buslink::RegisterMap map(16, 0, 10, 0);
/// buslink::Server server(map);
/// if (auto opened = server.open("tcp://127.0.0.1:1502"); !opened) qWarning() << opened.error;
/// QObject::connect(&server, &buslink::Server::written, [&](buslink::Server::Table, int, int) { ... });
/// \endcode
class Server : public QObject {
    Q_OBJECT
public:
    /// \brief The frames a serial line (or an rtu+tcp:// endpoint) carries.
    enum Mode {
        Rtu,    ///< binary frames with a CRC
        Ascii,  ///< ":" hex text LRC CR LF
    };
    Q_ENUM(Mode)

    /// \brief The four tables of the Modbus data model.
    enum class Table {
        Coils,             ///< functions 1, 5 and 15
        DiscreteInputs,    ///< function 2
        HoldingRegisters,  ///< functions 3, 6 and 16
        InputRegisters,    ///< function 4
    };
    Q_ENUM(Table)

    /// \brief How an open() went: true when the line is open, else the cause in `error`.
    struct Opened {
        bool ok = false;  ///< the line is open and served
        QString error;    ///< why it did not open: the endpoint and the cause
        /// \brief Whether the line opened.
        /// \return true when the line is open
        explicit operator bool() const { return ok; }
    };

    /// \brief One frame seen on the line, for the frame trace.
    struct Frame {
        bool sent = false;      ///< true: a reply this server sent; false: bytes it received
        QByteArray bytes;       ///< the frame as on the line (ASCII frames as their text, TCP ones with their header)
        qint64 timestampMs = 0; ///< milliseconds since the epoch
        QString verdict;        ///< received bytes: "ok", "CRC error", "LRC error", "noise", "incomplete", ...
        int connection = 0;     ///< the TCP client it came from or went to (numbered from 1); 0 on a serial line
    };
    /// \brief A function that sees every frame (see setFrameTrace()).
    using FrameTrace = std::function<void(const Frame&)>;

    /// \brief A server over a ready map, which must outlive it.
    /// \param map the tables served; masters' writes change them
    /// \param parent the QObject parent
    explicit Server(RegisterMap& map, QObject* parent = nullptr);
    /// \brief A server over the host's own functions.
    /// \param callbacks the functions that serve reads and writes
    /// \param parent the QObject parent
    explicit Server(ServerCallbacks callbacks, QObject* parent = nullptr);
    /// \brief Closes the line.
    ~Server() override;

    /// \brief Opens a line and serves it until close().
    /// \param endpoint a serial device ("/dev/ttyUSB0"), "tcp://ADDRESS:PORT" or "rtu+tcp://ADDRESS:PORT";
    ///        a network endpoint is listened on at that address only
    /// \param settings "baud,parity,data,stop" for a serial line ("19200,e,8,1"); not used on a network endpoint
    /// \return true when open; else false and a text that names the endpoint and the cause. An open line is
    ///         closed first.
    Opened open(const QString& endpoint, const QString& settings = QStringLiteral("9600,e,8,1"));
    /// \brief Stops serving: closes the line and every client connection. Nothing happens when closed.
    void close();
    /// \brief Whether the server is serving.
    /// \return true while a line is open and served
    bool isOpen() const;

    /// \brief Sets the unit (1 to 247) the server answers for; 1 until set.
    /// \param unit the unit address; values outside 1 to 247 are ignored and false is returned
    /// \return true when the unit was taken
    bool setUnit(int unit);
    /// \brief The unit the server answers for.
    /// \return the unit address, 1 to 247
    int unit() const;

    /// \brief Sets the frames of a serial line or an rtu+tcp:// endpoint (tcp:// always carries Modbus TCP);
    ///        Rtu until set. Takes effect at once: bytes of the other framing still held are dropped.
    /// \param mode Rtu or Ascii
    void setMode(Mode mode);
    /// \brief The frames of a serial line or an rtu+tcp:// endpoint.
    /// \return Rtu or Ascii
    Mode mode() const;

    /// \brief Sets the largest number of TCP clients served at once (16 until set); more are refused.
    ///        Takes effect at the next open().
    /// \param connections the limit, at least 1
    void setMaxConnections(int connections);

    /// \brief Has `trace` called with every frame received and sent (empty: none).
    /// \param trace the function; it must not destroy the server
    void setFrameTrace(FrameTrace trace);

signals:
    /// \brief A master's write changed the model (emitted after the write was stored, before the reply).
    /// \param table Coils or HoldingRegisters
    /// \param offset the first item written
    /// \param count how many items were written
    void written(buslink::Server::Table table, int offset, int count);
    /// \brief The line went away under the server (a device unplugged, the far end closed); it is closed.
    /// \param reason what happened
    void lineLost(const QString& reason);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace buslink
