/*
 * Implements the test helpers that run the simulator and reach its line from outside. SimProcess
 * starts the simulator, checks its PORT and READY lines, and then keeps a consumed offset into the
 * process's growing output, so each command or wait only sees output no earlier call has matched.
 * LibModbusMaster wraps one libmodbus RTU or TCP context and stores errno in lastError after each
 * request. RawLine opens the device directly for byte-level exchanges, and withCrc and crcIsValid
 * build and check RTU frames.
 */
#include "SimHarness.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <modbus.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// A path fixed at compile time wins; otherwise the simulator is looked for under the peer's binary
// directory.
QString simulatorPath()
{
#ifdef ACTUATOR_SIM_PATH
    return QStringLiteral(ACTUATOR_SIM_PATH);
#else
    return PeerProcess::binaryDir() + "/tools/actuator-sim/actuator-sim";
#endif
}

// Parsing stops at the first "end" line, which sets complete, so anything after it is ignored.
// Three-word "write" lines go to writes. A two-word line whose first word has six characters and
// starts with a digit goes to values, so "400008 0" gives values["400008"] = 0. Other two-word
// lines go to keys, and lines with any other word count are dropped. Non-numeric values become 0
// through toInt.
SimDump parseDump(const QByteArray& text)
{
    SimDump dump;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line == "end") {
            dump.complete = true;
            break;
        }
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.size() == 3 && words[0] == "write") {
            dump.writes.append({words[1], words[2].toInt()});
        } else if (words.size() == 3 && words[0] == "counter") {
            // Stored under "counter NAME" because that is the key SimDump::counter looks up.
            dump.keys.insert(words[0] + " " + words[1], words[2]);
        } else if (words.size() == 2 && words[0].size() == 6 && words[0][0].isDigit()) {
            dump.values.insert(words[0], words[1].toInt());
        } else if (words.size() == 2) {
            dump.keys.insert(words[0], words[1]);
        }
    }
    return dump;
}

bool SimProcess::start(const QStringList& args)
{
    QStringList all = args;
    // Only an exact "--settings" element counts, so "--settings=..." would still get the default
    // appended.
    if (!all.contains("--settings")) all << "--settings" << "9600,n,8,1";
    if (!peer.start(simulatorPath(), all)) {
        error = peer.errorText();
        return false;
    }
    const QByteArray out = peer.output();
    const qsizetype portAt = out.indexOf("PORT ");
    const qsizetype readyAt = out.indexOf("READY\n");
    // The output must begin with "PORT " and contain a READY line; otherwise the whole output goes
    // into error.
    if (portAt != 0 || readyAt < 0) {
        error = "unexpected start-up output: " + QString::fromLatin1(out);
        return false;
    }
    // The path is the text between the five bytes of "PORT " and the first newline. For "PORT
    // /dev/pts/4\nREADY\n" this gives "/dev/pts/4" and consumed 16 + 6 = 22, so later waits skip
    // the start-up lines.
    portPath = QString::fromLatin1(out.mid(5, out.indexOf('\n') - 5));
    consumed = readyAt + 6;
    return true;
}

// Lines are scanned from consumed; a trailing partial line is left for the next pass. Unmatched
// lines before the match are consumed along with it, but nothing is consumed on time-out or
// process exit.
QByteArray SimProcess::awaitLine(const std::function<bool(const QByteArray&)>& matches, int timeoutMs,
                                 qsizetype& lineStart)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QByteArray out = peer.output();
        qsizetype at = consumed;
        while (at < out.size()) {
            const qsizetype end = out.indexOf('\n', at);
            if (end < 0) break;
            const QByteArray line = out.mid(at, end - at);
            if (matches(line)) {
                lineStart = at;
                consumed = end + 1;
                return out;
            }
            at = end + 1;
        }
        // This is checked only after a full scan, so lines buffered before the process exited can
        // still match.
        if (deadline.hasExpired() || peer.process().state() == QProcess::NotRunning) return {};
        peer.process().waitForReadyRead(50);
    }
}

QByteArray SimProcess::waitForLine(const QByteArray& prefix, int timeoutMs)
{
    qsizetype start = 0;
    const QByteArray out =
        awaitLine([&](const QByteArray& line) { return line.startsWith(prefix); }, timeoutMs, start);
    // consumed - 1 is the matched line's newline, so the returned line leaves it out.
    return out.isEmpty() ? QByteArray() : out.mid(start, consumed - 1 - start);
}

QByteArray SimProcess::command(const QByteArray& line, int timeoutMs)
{
    // The reply starts at the old consumed offset, so it also holds any earlier unconsumed output,
    // and it ends with the OK/ERROR line's newline.
    const qsizetype from = consumed;
    peer.send(line);
    qsizetype start = 0;
    const QByteArray out = awaitLine(
        [](const QByteArray& text) { return text.startsWith("OK") || text.startsWith("ERROR"); }, timeoutMs, start);
    return out.isEmpty() ? QByteArray() : out.mid(from, consumed - from);
}

SimDump SimProcess::dump() { return parseDump(command("dump")); }

LibModbusMaster::LibModbusMaster(const QString& device, int unit, int timeoutMs)
{
    // The line settings are fixed at 9600 8N1, which matches the default that start adds.
    context = modbus_new_rtu(device.toLocal8Bit().constData(), 9600, 'N', 8, 1);
    if (!context) return;
    if (modbus_connect(context) != 0) {
        modbus_free(context);
        context = nullptr;
        return;
    }
    modbus_set_slave(context, unit);
    setTimeout(timeoutMs);
    // Allows at most 50 ms between bytes of one reply frame.
    modbus_set_byte_timeout(context, 0, 50000);
    // Discards bytes already pending on the line before the first request.
    modbus_flush(context);
}

LibModbusMaster::LibModbusMaster(const Tcp& endpoint, int unit, int timeoutMs)
{
    context = modbus_new_tcp(endpoint.host.toLatin1().constData(), endpoint.port);
    if (!context) return;
    if (modbus_connect(context) != 0) {
        modbus_free(context);
        context = nullptr;
        return;
    }
    modbus_set_slave(context, unit);
    setTimeout(timeoutMs);
}

LibModbusMaster::~LibModbusMaster()
{
    if (!context) return;
    modbus_close(context);
    modbus_free(context);
}

void LibModbusMaster::setUnit(int unit) { modbus_set_slave(context, unit); }

// The milliseconds are split into seconds and microseconds, so 1500 becomes 1 s and 500000 µs.
void LibModbusMaster::setTimeout(int ms) { modbus_set_response_timeout(context, uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000); }

void LibModbusMaster::flush() { modbus_flush(context); }

// libmodbus reports exception code N as MODBUS_ENOBASE + N.
int LibModbusMaster::exceptionError(int code) { return MODBUS_ENOBASE + code; }

namespace {
template <typename T, typename Read>
std::optional<std::vector<int>> readWith(int& lastError, int count, Read read)
{
    std::vector<T> buffer(std::size_t(count) + 1);
    // errno is cleared so that a negative result reports libmodbus's own error. A non-negative
    // count that differs from the request is reported as EMBBADDATA instead.
    errno = 0;
    const int n = read(buffer.data());
    if (n != count) {
        lastError = n < 0 ? errno : EMBBADDATA;
        return std::nullopt;
    }
    lastError = 0;
    return std::vector<int>(buffer.begin(), buffer.begin() + count);
}
}  // namespace

std::optional<std::vector<int>> LibModbusMaster::holding(int offset, int count)
{
    return readWith<uint16_t>(lastError, count,
                              [&](uint16_t* b) { return modbus_read_registers(context, offset, count, b); });
}

std::optional<std::vector<int>> LibModbusMaster::inputRegisters(int offset, int count)
{
    return readWith<uint16_t>(lastError, count,
                              [&](uint16_t* b) { return modbus_read_input_registers(context, offset, count, b); });
}

std::optional<std::vector<int>> LibModbusMaster::discreteInputs(int offset, int count)
{
    return readWith<uint8_t>(lastError, count,
                             [&](uint8_t* b) { return modbus_read_input_bits(context, offset, count, b); });
}

std::optional<std::vector<int>> LibModbusMaster::coils(int offset, int count)
{
    return readWith<uint8_t>(lastError, count, [&](uint8_t* b) { return modbus_read_bits(context, offset, count, b); });
}

bool LibModbusMaster::writeCoil(int offset, bool on)
{
    errno = 0;
    // modbus_write_bit returns the number of bits written, which is 1 on success.
    const bool ok = modbus_write_bit(context, offset, on ? 1 : 0) == 1;
    lastError = ok ? 0 : errno;
    return ok;
}

bool LibModbusMaster::writeRegister(int offset, int value)
{
    errno = 0;
    const bool ok = modbus_write_register(context, offset, value) == 1;
    lastError = ok ? 0 : errno;
    return ok;
}

bool LibModbusMaster::writeRegisters(int offset, const std::vector<int>& values)
{
    // Each value is narrowed to uint16_t, so ints outside 0..65535 wrap modulo 65536.
    std::vector<uint16_t> words(values.begin(), values.end());
    errno = 0;
    const bool ok = modbus_write_registers(context, offset, int(words.size()), words.data()) == int(words.size());
    lastError = ok ? 0 : errno;
    return ok;
}

RawLine::RawLine(const QString& device)
{
    // O_NONBLOCK keeps read from blocking after poll; O_NOCTTY stops the device from becoming the
    // controlling terminal.
    fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    termios tio{};
    tcgetattr(fd, &tio);
    // Raw mode turns off echo, line editing and byte translation, so frames pass unchanged.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    tcflush(fd, TCIOFLUSH);
}

RawLine::~RawLine()
{
    if (fd >= 0) ::close(fd);
}

bool RawLine::write(const QByteArray& bytes)
{
    // A partial write counts as failure.
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
}

QByteArray RawLine::read(int want, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    // A want of zero or less reads until the deadline. Otherwise reading stops once want bytes are
    // in, though one 512-byte read can go past want.
    while (!deadline.hasExpired() && (want <= 0 || got.size() < want)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, n);
        }
    }
    return got;
}

// CRC-16/MODBUS: start value 0xFFFF, reflected polynomial 0xA001, and no final XOR.
static quint16 crc16(const QByteArray& bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray withCrc(const QByteArray& hexFrame)
{
    QByteArray frame = QByteArray::fromHex(hexFrame);
    const quint16 crc = crc16(frame);
    // Low byte first, as RTU frames carry the CRC.
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

bool crcIsValid(const QByteArray& frame)
{
    // A frame needs at least one data byte plus the two CRC bytes.
    if (frame.size() < 3) return false;
    const quint16 crc = crc16(frame.left(frame.size() - 2));
    return quint8(frame[frame.size() - 2]) == (crc & 0xFF) && quint8(frame[frame.size() - 1]) == (crc >> 8);
}
