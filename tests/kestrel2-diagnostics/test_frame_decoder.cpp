// The frame decoder from byte tables: every function the master and the slave
// use, both ways, in RTU, ASCII and MBAP framing; exceptions, broadcasts, damaged
// checks, fragments, noise and fields of the wrong length.
#include "protocol/FrameCodec.h"
#include "protocol/FrameDecoder.h"
#include "protocol/MbapFraming.h"

#include <QtTest>

using namespace buslink;

// The enums are registered as metatypes so that QTest::addColumn and QFETCH can carry them through
// the data tables below.
Q_DECLARE_METATYPE(TraceFraming)
Q_DECLARE_METATYPE(TraceStation)
Q_DECLARE_METATYPE(VerdictKind)

namespace {
// QByteArray::fromHex skips characters that are not hex digits, so the spaces in the tables only
// group the fields and never reach the frame.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
// Each of these three helpers builds a complete frame in one framing from the same unit bytes
// (address, function, data), so a row states only the Modbus content.
QByteArray rtu(const char* unitBytes) { return AppendCRC(hex(unitBytes)); }
QByteArray ascii(const char* unitBytes) { return AsciiFrame(hex(unitBytes)); }
QByteArray mbap(quint16 id, const char* unitBytes) { return MbapFrame(id, hex(unitBytes)); }
// The frame with its last byte changed: the check no longer holds.
QByteArray damaged(QByteArray frame)
{
    // XOR with a nonzero mask always changes the byte, so the frame keeps its length and layout
    // and only its trailing check stops matching.
    frame[frame.size() - 1] = char(frame[frame.size() - 1] ^ 0x5A);
    return frame;
}
} // namespace

class TestFrameDecoder : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void bytesAsShown();
    void verdictKinds_data();
    void verdictKinds();
};

// Only line, unit and function are compared afterwards; sent, verdict and station are inputs to
// DecodeFrame, which is why requests pass an empty verdict.
void TestFrameDecoder::decode_data()
{
    QTest::addColumn<TraceFraming>("framing");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<TraceStation>("station");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("function");
    // Short aliases keep each row on one or two lines.
    const auto R = TraceFraming::Rtu, A = TraceFraming::Ascii, M = TraceFraming::Mbap;
    const auto master = TraceStation::Master, slave = TraceStation::Slave;
    const QString ok = QStringLiteral("ok");

    // Requests of every function the master sends.
    QTest::newRow("read coils") << R << rtu("01010004 0004") << true << "" << master << "unit 1: read coils 5, count 4" << 1 << 1;
    // Discrete inputs are numbered from 10001, so address 0 becomes 10001, and count 0x0010
    // becomes 16.
    QTest::newRow("read inputs") << R << rtu("0102 0000 0010") << true << "" << master
                                 << "unit 1: read discrete inputs 10001, count 16" << 1 << 2;
    // Holding registers are numbered from 40001, so 0x0007 becomes 40008, and 0x0019 becomes a
    // count of 25.
    QTest::newRow("read holding (the upload)") << R << rtu("0103 0007 0019") << true << "" << master
                                               << "unit 1: read holding registers 40008, count 25" << 1 << 3;
    QTest::newRow("read input registers") << R << rtu("0704 0003 0001") << true << "" << master
                                          << "unit 7: read input registers 30004, count 1" << 7 << 4;
    // 0x2710 is 10000, which lies beyond the five-digit range, so the decoder uses the six-digit
    // base: 400001 + 10000 = 410001.
    QTest::newRow("six-digit reference") << R << rtu("0103 2710 0002") << true << "" << master
                                         << "unit 1: read holding registers 410001, count 2" << 1 << 3;
    QTest::newRow("coil on") << R << rtu("0105 0002 FF00") << true << "" << master << "unit 1: write coil 3 = on" << 1 << 5;
    QTest::newRow("coil off") << R << rtu("0105 0006 0000") << true << "" << master << "unit 1: write coil 7 = off" << 1 << 5;
    // FF00 reads as on and 0000 as off; any other value is shown in hex with a note and is not
    // rejected.
    QTest::newRow("coil value neither") << R << rtu("0105 0006 1234") << true << "" << master
                                        << "unit 1: write coil 7 = 0x1234 (neither on nor off)" << 1 << 5;
    QTest::newRow("write register") << R << rtu("0106 0006 0190") << true << "" << master
                                    << "unit 1: write register 40007 = 400" << 1 << 6;
    // The single data byte 05 is 0000 0101, and coils 5 to 8 take its bits from the lowest up: 1 0
    // 1 0.
    QTest::newRow("write coils") << R << rtu("010F 0004 0004 01 05") << true << "" << master
                                 << "unit 1: write coils 5, count 4: 1 0 1 0" << 1 << 15;
    // Byte count 04 covers two registers, 000A = 10 and 0014 = 20.
    QTest::newRow("write registers") << R << rtu("0110 0007 0002 04 000A 0014") << true << "" << master
                                     << "unit 1: write registers 40008, count 2: 10 20" << 1 << 16;
    // Unit 0 is printed as "broadcast" rather than "unit 0", while the unit column still reports
    // 0.
    QTest::newRow("broadcast write") << R << rtu("0006 0006 0001") << true << "" << master
                                     << "broadcast: write register 40007 = 1" << 0 << 6;
    // Two registers need 4 data bytes; here both the byte count and the bytes present are 3. The
    // line reports this mismatch instead of values, but the frame still decodes to unit and
    // function.
    QTest::newRow("write registers, byte count lies") << R << rtu("0110 0007 0002 03 000A 00") << true << "" << master
                                                      << "unit 1: write multiple registers 40008, count 2, with byte count 3 and 3 data bytes (4 expected)"
                                                      << 1 << 16;
    // The read has only 3 bytes after the function code (00 07 00) where it needs 4 for address
    // and count, so the line names the shortfall.
    QTest::newRow("read with a short field") << R << rtu("0103 0007 00") << true << "" << master
                                             << "unit 1: read holding registers with 3 field bytes, 4 expected" << 1 << 3;
    // Function 8 has no specific wording, so the line gives only its number and how many data
    // bytes follow it.
    QTest::newRow("another function") << R << rtu("0108 0000 1234") << true << "" << master
                                      << "unit 1: function 8, 4 data bytes" << 1 << 8;

    // Answers.
    QTest::newRow("coils answer") << R << rtu("0101 01 05") << false << ok << master << "unit 1: coils: 1 0 1 0 0 0 0 0" << 1 << 1;
    // Bytes 80 and 01 expand lowest bit first: 0x80 contributes only its eighth bit, and 0x01 only
    // its first.
    QTest::newRow("inputs answer") << R << rtu("0102 02 8001") << false << ok << master
                                   << "unit 1: discrete inputs: 0 0 0 0 0 0 0 1 1 0 0 0 0 0 0 0" << 1 << 2;
    // Byte count 06 means three registers, shown unsigned, so FFFF is 65535 and not -1.
    QTest::newRow("registers answer") << R << rtu("0103 06 0001 00D8 FFFF") << false << ok << master
                                      << "unit 1: holding registers, 3 values: 1 216 65535" << 1 << 3;
    QTest::newRow("one input register") << R << rtu("0104 02 01F4") << false << ok << master
                                        << "unit 1: input registers, 1 value: 500" << 1 << 4;
    // These are the bytes of the "coil on" request; only the direction turns "write" into "wrote".
    QTest::newRow("coil written") << R << rtu("0105 0002 FF00") << false << ok << master << "unit 1: wrote coil 3 = on" << 1 << 5;
    QTest::newRow("register written") << R << rtu("0106 0006 0190") << false << ok << master
                                      << "unit 1: wrote register 40007 = 400" << 1 << 6;
    // A write-registers answer echoes address and count but no data, so no values are listed.
    QTest::newRow("registers written") << R << rtu("0110 0007 0019") << false << ok << master
                                       << "unit 1: wrote registers 40008, count 25" << 1 << 16;
    QTest::newRow("coils written") << R << rtu("010F 0004 0004") << false << ok << master
                                   << "unit 1: wrote coils 5, count 4" << 1 << 15;
    // 0x83 is 0x80 plus function 3. The line names the original function, but the function column
    // keeps the raw 0x83.
    QTest::newRow("exception 2") << R << rtu("0183 02") << false << "exception 2 (illegal data address)" << master
                                 << "unit 1: exception to read holding registers: 2 (illegal data address)" << 1 << 0x83;
    // Exception codes up to 11 have their own wording here.
    QTest::newRow("exception 11") << R << rtu("0584 0B") << false << "exception 11 (gateway target device failed to respond)"
                                  << master << "unit 5: exception to read input registers: 11 (gateway target device failed to respond)"
                                  << 5 << 0x84;
    // The answer claims 4 data bytes but carries 2, and the line reports both numbers instead of
    // values.
    QTest::newRow("byte count lies") << R << rtu("0103 04 0001") << false << "bad byte count" << master
                                     << "unit 1: read holding registers answer with byte count 4 and 2 data bytes" << 1 << 3;
    // The CRC is valid and the frame decodes normally for unit 2; the mismatch appears only in the
    // verdict passed in, never in the line.
    QTest::newRow("stray answer, good CRC") << R << rtu("0203 02 002A") << false << "reply from unit 2, expected unit 1"
                                            << master << "unit 2: holding registers, 1 value: 42" << 2 << 3;

    // Damaged and partial frames.
    QTest::newRow("CRC error: read as far as it goes") << R << damaged(rtu("0103 02 002A")) << false << "CRC error" << master
                                                       << "unit 1: holding registers, 1 value: 42 (bad CRC)" << 1 << 3;
    // With three bytes no CRC can even be checked, so unit and function both come back as -1.
    QTest::newRow("incomplete") << R << hex("010304") << false << "incomplete" << master
                                << "not decoded: too short (3 bytes)" << -1 << -1;
    // Five bytes with no valid CRC decode to nothing, and unit and function are -1.
    QTest::newRow("noise") << R << hex("55AA55AA55") << false << "noise" << master
                           << "not decoded: 5 bytes without a valid CRC" << -1 << -1;
    // An empty frame with a no-reply verdict yields an empty line and -1 for both fields.
    QTest::newRow("no reply: no bytes") << R << QByteArray() << false << "no reply after 2000 ms" << master << "" << -1 << -1;

    // ASCII: the same words.
    QTest::newRow("ascii request") << A << ascii("0103 0007 0019") << true << "" << master
                                   << "unit 1: read holding registers 40008, count 25" << 1 << 3;
    // ascii() wraps the same unit bytes, so the expected line matches the RTU row word for word.
    QTest::newRow("ascii answer") << A << ascii("0103 02 002A") << false << ok << master
                                  << "unit 1: holding registers, 1 value: 42" << 1 << 3;
    // The frame is built by hand with 00 as its check characters. The data is still read out, and
    // the line marks it bad LRC.
    QTest::newRow("ascii LRC error") << A << QByteArray(":01030200") + "2A00\r\n" << false << "LRC error" << master
                                     << "unit 1: holding registers, 1 value: 42 (bad LRC)" << 1 << 3;
    // 'G' is not a hex digit, so the text cannot be decoded even though it has the colon and the
    // CR LF.
    QTest::newRow("ascii not hex") << A << QByteArray(":01G3\r\n") << false << "incomplete" << master
                                   << "not decoded: not an ASCII frame (7 characters)" << -1 << -1;
    QTest::newRow("ascii without its colon") << A << QByteArray("0103\r\n") << false << "noise" << master
                                             << "not decoded: not an ASCII frame (6 characters)" << -1 << -1;

    // Modbus TCP: the transaction id leads.
    QTest::newRow("mbap request") << M << mbap(7, "0103 0007 0019") << true << "" << master
                                  << "transaction 7, unit 1: read holding registers 40008, count 25" << 1 << 3;
    // Unit 255 is shown as a plain unit number in MBAP, and the transaction id heads the line.
    QTest::newRow("mbap exception") << M << mbap(9, "FF83 02") << false << "exception 2 (illegal data address)" << master
                                    << "transaction 9, unit 255: exception to read holding registers: 2 (illegal data address)"
                                    << 255 << 0x83;
    // The third and fourth bytes, the protocol id, read 1, and any protocol id other than 0 is
    // refused.
    QTest::newRow("mbap bad protocol id") << M << hex("000100010006010300000002") << false << "noise" << master
                                          << "not decoded: protocol id 1, not 0" << -1 << -1;
    // Eight bytes hold the header and a function code but fall short of the length the header
    // declares.
    QTest::newRow("mbap part of a frame") << M << hex("0001000000060103") << false << "incomplete" << master
                                          << "not decoded: part of a frame (8 bytes)" << -1 << -1;

    // A slave receives requests and sends answers.
    QTest::newRow("slave: received request") << R << rtu("0103 0007 0019") << false << ok << slave
                                             << "unit 1: read holding registers 40008, count 25" << 1 << 3;
    // For a slave the directions swap: a received frame is a request and a sent frame is an
    // answer, with the same wording as on the master side.
    QTest::newRow("slave: sent answer") << R << rtu("0103 02 002A") << true << "" << slave
                                        << "unit 1: holding registers, 1 value: 42" << 1 << 3;
}

void TestFrameDecoder::decode()
{
    QFETCH(TraceFraming, framing);
    QFETCH(QByteArray, frame);
    QFETCH(bool, sent);
    QFETCH(QString, verdict);
    QFETCH(TraceStation, station);
    QFETCH(QString, line);
    QFETCH(int, unit);
    QFETCH(int, function);
    // The station argument decides whether the frame is read as a request or an answer, together
    // with sent.
    const DecodedFrame decoded = DecodeFrame(framing, frame, sent, verdict, station);
    QCOMPARE(decoded.line, line);
    QCOMPARE(decoded.unit, unit);
    QCOMPARE(decoded.function, function);
}

void TestFrameDecoder::bytesAsShown()
{
    // For RTU, bytes is the frame in uppercase hex with one space between bytes, CRC included.
    QCOMPARE(DecodeFrame(TraceFraming::Rtu, hex("010300070019B5C1"), true, QString()).bytes,
             QStringLiteral("01 03 00 07 00 19 B5 C1"));
    // For ASCII, bytes shows the characters themselves, with the CR LF written as escapes so the
    // text stays on one line.
    QCOMPARE(DecodeFrame(TraceFraming::Ascii, ascii("01030007 0019"), true, QString()).bytes,
             QStringLiteral(":010300070019DC\\r\\n"));
    // A byte that is not printable inside an ASCII frame is shown as a \x escape rather than
    // passed through raw.
    QCOMPARE(FrameBytesText(TraceFraming::Ascii, QByteArray(":01\x01\r\n", 6)), QStringLiteral(":01\\x01\\r\\n"));
    // The MBAP transaction id is also exposed as a separate field, not only inside the line.
    QCOMPARE(DecodeFrame(TraceFraming::Mbap, mbap(1, "0103 0000 0001"), true, QString()).transactionId, 1);
    // An empty frame gives an empty bytes text, whatever the verdict says.
    QCOMPARE(DecodeFrame(TraceFraming::Rtu, QByteArray(), false, QStringLiteral("no reply after 50 ms")).bytes, QString());
}

// These rows map a frame's direction and verdict text onto the category used to classify it.
void TestFrameDecoder::verdictKinds_data()
{
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<VerdictKind>("kind");
    // Any sent frame is Sent, with an empty verdict.
    QTest::newRow("sent") << true << "" << VerdictKind::Sent;
    QTest::newRow("ok") << false << "ok" << VerdictKind::Ok;
    QTest::newRow("exception") << false << "exception 2 (illegal data address)" << VerdictKind::Exception;
    QTest::newRow("CRC") << false << "CRC error" << VerdictKind::ChecksumError;
    // CRC and LRC failures fall into one checksum category, whichever framing produced them.
    QTest::newRow("LRC") << false << "LRC error" << VerdictKind::ChecksumError;
    QTest::newRow("incomplete") << false << "incomplete" << VerdictKind::Incomplete;
    QTest::newRow("no reply") << false << "no reply after 2000 ms" << VerdictKind::NoReply;
    // Noise and a reply from the wrong unit have no category of their own and fall into Other.
    QTest::newRow("noise") << false << "noise" << VerdictKind::Other;
    QTest::newRow("stray") << false << "reply from unit 2, expected unit 1" << VerdictKind::Other;
}

void TestFrameDecoder::verdictKinds()
{
    QFETCH(bool, sent);
    QFETCH(QString, verdict);
    QFETCH(VerdictKind, kind);
    QCOMPARE(KindOfVerdict(sent, verdict), kind);
}

// No QApplication is created, since decoding needs neither widgets nor an event loop.
QTEST_APPLESS_MAIN(TestFrameDecoder)
#include "test_frame_decoder.moc"
