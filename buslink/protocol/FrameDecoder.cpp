/*
 * Turns one traced frame into text: FrameBytesText() shows its bytes, and DecodeFrame() cuts it by
 * its framing (an MBAP header for Modbus TCP, a CRC for RTU, hex pairs and an LRC for ASCII), then
 * describes unit, function and fields as a request or a reply. Whether a frame is a request
 * follows from which way it went and which station traced it. For each known function, the helpers
 * in the anonymous namespace compare the field length with what that function needs before reading
 * its fields, so a malformed frame is described as malformed. KindOfVerdict() sorts the
 * component's verdict text into kinds, and DecodeFrame() uses that kind to decide whether a frame
 * that fails its check is decoded anyway.
 */
#include "FrameDecoder.h"

#include "FrameCodec.h"
#include "MbapFraming.h"

#include <QStringList>

namespace buslink {

namespace {

// Big-endian word at `i` and `i + 1`: bytes 0x9C 0x41 give 40001.
int wordAt(const QByteArray& b, int i) { return quint8(b[i]) * 256 + quint8(b[i + 1]); }

QString FunctionName(int function)
{
    switch (function) {
    case 1: return QStringLiteral("read coils");
    case 2: return QStringLiteral("read discrete inputs");
    case 3: return QStringLiteral("read holding registers");
    case 4: return QStringLiteral("read input registers");
    case 5: return QStringLiteral("write single coil");
    case 6: return QStringLiteral("write single register");
    case 15: return QStringLiteral("write multiple coils");
    case 16: return QStringLiteral("write multiple registers");
    default: return QStringLiteral("function %1").arg(function);
    }
}

QString TableName(int function)
{
    switch (function) {
    case 1: return QStringLiteral("coils");
    case 2: return QStringLiteral("discrete inputs");
    case 3: return QStringLiteral("holding registers");
    case 4: return QStringLiteral("input registers");
    default: return QString();
    }
}

// The reference number of the point at `offset` in the table the function works
// on, in the five-digit form while it fits and the six-digit form beyond.
QString Reference(int function, int offset)
{
    int base = 0;
    switch (function) {
    case 2: base = 1; break;
    case 4: base = 3; break;
    case 3:
    case 6:
    case 16: base = 4; break;
    default: break;  // coils
    }
    // Offset 0 of holding registers gives 40001. Offset 9999 gives number 10000, past 9999, so 4 *
    // 100000 + 10000 = "410000". A coil at offset 10000 gives 10001, padded to six digits as
    // "010001".
    const int number = offset + 1;
    if (number <= 9999) return base == 0 ? QString::number(number) : QString::number(base * 10000 + number);
    return QStringLiteral("%1").arg(base * 100000 + number, 6, 10, QLatin1Char('0'));
}

QString CoilState(int value)
{
    // Only 0xFF00 and 0x0000 are the two coil states; any other value is shown as four hex digits,
    // so 0x12 reads "0x0012 (neither on nor off)".
    if (value == 0xFF00) return QStringLiteral("on");
    if (value == 0x0000) return QStringLiteral("off");
    return QStringLiteral("0x%1 (neither on nor off)")
        .arg(QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

QString Bits(const QByteArray& data, int from, int count)
{
    QStringList bits;
    // Bit i of the run sits in byte `from + i / 8` at position `i % 8`: bit 10 is position 2 of
    // the second byte.
    for (int i = 0; i < count; ++i)
        bits << QString::number(BitIsSet(quint8(data[from + i / 8]), i % 8));
    return bits.join(QLatin1Char(' '));
}

QString Words(const QByteArray& data, int from, int count)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words << QString::number(wordAt(data, from + 2 * i));
    return words.join(QLatin1Char(' '));
}

QString WrongLength(int function, int fieldBytes, int expected)
{
    return QStringLiteral("%1 with %2 field bytes, %3 expected")
        .arg(FunctionName(function))
        .arg(fieldBytes)
        .arg(expected);
}

// unit, function and fields of a request.
QString RequestText(const QByteArray& pdu)
{
    const int function = quint8(pdu[1]);
    const int fields = int(pdu.size()) - 2;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
        // Reads carry a 2-byte address and a 2-byte count, so exactly 4 field bytes.
        if (fields != 4) return WrongLength(function, fields, 4);
        return QStringLiteral("read %1 %2, count %3")
            .arg(TableName(function), Reference(function, wordAt(pdu, 2)))
            .arg(wordAt(pdu, 4));
    case 5:
        if (fields != 4) return WrongLength(function, fields, 4);
        return QStringLiteral("write coil %1 = %2").arg(Reference(function, wordAt(pdu, 2)), CoilState(wordAt(pdu, 4)));
    case 6:
        if (fields != 4) return WrongLength(function, fields, 4);
        return QStringLiteral("write register %1 = %2").arg(Reference(function, wordAt(pdu, 2))).arg(wordAt(pdu, 4));
    case 15:
    case 16: {
        // Five fixed field bytes (address, count, byte count) must be present before pdu[6], the
        // byte count, is read.
        if (fields < 5) return WrongLength(function, fields, 5);
        const int count = wordAt(pdu, 4);
        const int byteCount = quint8(pdu[6]);
        // Coils pack 8 to a byte, rounded up (count 10 needs 2 bytes), and registers take 2 bytes
        // each (count 3 needs 6). The frame must then hold exactly 5 + byteCount field bytes.
        const int expected = function == 15 ? (count + 7) / 8 : 2 * count;
        if (byteCount != expected || fields != 5 + byteCount)
            return QStringLiteral("%1 %2, count %3, with byte count %4 and %5 data bytes (%6 expected)")
                .arg(FunctionName(function), Reference(function, wordAt(pdu, 2)))
                .arg(count)
                .arg(byteCount)
                .arg(fields - 5)
                .arg(expected);
        // Data start at index 7, after unit, function, address (2), count (2) and byte count (1).
        const QString values = function == 15 ? Bits(pdu, 7, count) : Words(pdu, 7, count);
        return QStringLiteral("write %1 %2, count %3: %4")
            .arg(function == 15 ? QStringLiteral("coils") : QStringLiteral("registers"),
                 Reference(function, wordAt(pdu, 2)))
            .arg(count)
            .arg(values);
    }
    default: return QStringLiteral("function %1, %2 data bytes").arg(function).arg(fields);
    }
}

// unit, function and fields of an answer.
QString ReplyText(const QByteArray& pdu)
{
    const int function = quint8(pdu[1]);
    const int fields = int(pdu.size()) - 2;
    // A set high bit in the function code marks an exception reply, which carries just one code
    // byte.
    if (function & 0x80) {
        if (fields != 1)
            return QStringLiteral("exception to %1 with %2 field bytes, 1 expected")
                .arg(FunctionName(function & 0x7F))
                .arg(fields);
        const int code = quint8(pdu[2]);
        return QStringLiteral("exception to %1: %2 (%3)")
            .arg(FunctionName(function & 0x7F))
            .arg(code)
            .arg(ExceptionMeaning(code));
    }
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
        if (fields < 1) return WrongLength(function, fields, 1);
        const int byteCount = quint8(pdu[2]);
        // A read reply is one byte count followed by exactly that many data bytes.
        if (fields != 1 + byteCount)
            return QStringLiteral("%1 answer with byte count %2 and %3 data bytes")
                .arg(FunctionName(function))
                .arg(byteCount)
                .arg(fields - 1);
        // The reply does not say how many bits were asked for, so all 8 bits of each byte are
        // shown, including the padding in the last byte.
        if (function <= 2) return QStringLiteral("%1: %2").arg(TableName(function), Bits(pdu, 3, 8 * byteCount));
        // Register data come in 2-byte words, so an odd byte count cannot be split into values.
        if (byteCount % 2 != 0)
            return QStringLiteral("%1 answer with an odd byte count %2").arg(FunctionName(function)).arg(byteCount);
        const int count = byteCount / 2;
        return QStringLiteral("%1, %2 %3: %4")
            .arg(TableName(function))
            .arg(count)
            .arg(count == 1 ? QStringLiteral("value") : QStringLiteral("values"))
            .arg(Words(pdu, 3, count));
    }
    case 5:
        if (fields != 4) return WrongLength(function, fields, 4);
        return QStringLiteral("wrote coil %1 = %2").arg(Reference(function, wordAt(pdu, 2)), CoilState(wordAt(pdu, 4)));
    case 6:
        if (fields != 4) return WrongLength(function, fields, 4);
        return QStringLiteral("wrote register %1 = %2").arg(Reference(function, wordAt(pdu, 2))).arg(wordAt(pdu, 4));
    case 15:
    case 16:
        // Replies to 15 and 16 carry only the address and the count written, 4 field bytes in all.
        if (fields != 4) return WrongLength(function, fields, 4);
        return QStringLiteral("wrote %1 %2, count %3")
            .arg(function == 15 ? QStringLiteral("coils") : QStringLiteral("registers"),
                 Reference(function, wordAt(pdu, 2)))
            .arg(wordAt(pdu, 4));
    default: return QStringLiteral("function %1, %2 data bytes").arg(function).arg(fields);
    }
}

// Unit 0 is the broadcast address.
QString UnitText(int unit) { return unit == 0 ? QStringLiteral("broadcast") : QStringLiteral("unit %1").arg(unit); }

// The frame's unit bytes (unit, function, fields) in words; `request` tells which way it went.
void DescribeUnitBytes(const QByteArray& pdu, bool request, DecodedFrame& decoded)
{
    decoded.unit = quint8(pdu[0]);
    decoded.function = quint8(pdu[1]);
    decoded.line = UnitText(decoded.unit) + QStringLiteral(": ") + (request ? RequestText(pdu) : ReplyText(pdu));
}

// The bytes an ASCII frame's hex pairs stand for (LRC last); false when the text is no ASCII frame.
bool AsciiBytes(const QByteArray& text, QByteArray& bytes)
{
    // A trailing CRLF is optional. With the leading ':', a frame of whole hex pairs has an odd
    // length: ':' plus 14 hex characters is 15 characters and gives 7 bytes, the LRC among them.
    QByteArray body = text;
    if (body.endsWith("\r\n")) body.chop(2);
    if (!body.startsWith(':') || body.size() % 2 == 0) return false;
    for (int i = 1; i + 1 < body.size(); i += 2) {
        const int byte = HexByteAt(body, i);
        if (byte < 0) return false;
        bytes.append(char(byte));
    }
    return true;
}

}  // namespace

// Codes 7 and 9, and any code not listed, fall through to the generic text.
QString ExceptionMeaning(int code)
{
    switch (code) {
    case 1: return QStringLiteral("illegal function");
    case 2: return QStringLiteral("illegal data address");
    case 3: return QStringLiteral("illegal data value");
    case 4: return QStringLiteral("slave device failure");
    case 5: return QStringLiteral("acknowledge");
    case 6: return QStringLiteral("slave device busy");
    case 8: return QStringLiteral("memory parity error");
    case 10: return QStringLiteral("gateway path unavailable");
    case 11: return QStringLiteral("gateway target device failed to respond");
    default: return QStringLiteral("exception code %1").arg(code);
    }
}

QString FrameBytesText(TraceFraming framing, const QByteArray& bytes)
{
    // Frames other than ASCII are shown as spaced upper-case hex ("01 03 00 00"). ASCII text is
    // kept as it is, with CR and LF written as \r and \n and other unprintable bytes as \xHH, so
    // the trace stays on one line.
    if (framing != TraceFraming::Ascii) return QString::fromLatin1(bytes.toHex(' ').toUpper());
    QString text;
    for (const char c : bytes) {
        if (c == '\r')
            text += QLatin1String("\\r");
        else if (c == '\n')
            text += QLatin1String("\\n");
        else if (quint8(c) >= 0x20 && quint8(c) < 0x7F)
            text += QLatin1Char(c);
        else
            text +=
                QStringLiteral("\\x") + QString::number(quint8(c), 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return text;
}

VerdictKind KindOfVerdict(bool sent, const QString& verdict)
{
    // The order of the tests matters. A sent frame is Sent whatever its verdict, and the
    // "exception" prefix is tested before the checksum words. A verdict with "CRC error" or "LRC
    // error" anywhere in it counts as a checksum error.
    if (sent) return VerdictKind::Sent;
    if (verdict == QLatin1String("ok")) return VerdictKind::Ok;
    if (verdict.startsWith(QLatin1String("exception"))) return VerdictKind::Exception;
    if (verdict.contains(QLatin1String("CRC error")) || verdict.contains(QLatin1String("LRC error")))
        return VerdictKind::ChecksumError;
    if (verdict.startsWith(QLatin1String("incomplete"))) return VerdictKind::Incomplete;
    if (verdict.startsWith(QLatin1String("no reply"))) return VerdictKind::NoReply;
    return VerdictKind::Other;
}

DecodedFrame DecodeFrame(TraceFraming framing, const QByteArray& bytes, bool sent, const QString& verdict,
                         TraceStation station)
{
    DecodedFrame decoded;
    decoded.bytes = FrameBytesText(framing, bytes);
    // Empty input gives only the (empty) bytes text, with no decoded line.
    if (bytes.isEmpty()) return decoded;
    // A frame is a request when a master sent it or a slave received it. A slave's trace with
    // `sent` false gives false == false, so the frame is a request.
    const bool request = sent == (station == TraceStation::Master);
    const VerdictKind kind = KindOfVerdict(sent, verdict);

    if (framing == TraceFraming::Mbap) {
        const MbapCut cut = CutMbapFrame(bytes);
        if (cut.status == MbapCut::Invalid) {
            decoded.line = QStringLiteral("not decoded: ") + cut.problem;
            return decoded;
        }
        if (cut.status == MbapCut::NeedMore) {
            decoded.line = QStringLiteral("not decoded: part of a frame (%1 bytes)").arg(bytes.size());
            return decoded;
        }
        decoded.transactionId = cut.transactionId;
        DescribeUnitBytes(cut.unitBytes, request, decoded);
        decoded.line = QStringLiteral("transaction %1, ").arg(cut.transactionId) + decoded.line;
        // Only the first frame is decoded; any bytes after its length are just counted.
        if (cut.length < bytes.size())
            decoded.line += QStringLiteral(" (and %1 bytes after it)").arg(bytes.size() - cut.length);
        return decoded;
    }

    // The unit bytes and whether the frame's check holds.
    QByteArray pdu;
    bool checked = false;
    QString checkName;
    if (framing == TraceFraming::Rtu) {
        checkName = QStringLiteral("CRC");
        // RTU needs at least unit, function and the 2 CRC bytes; a shorter frame leaves `pdu`
        // empty, and the too-short branch below takes it.
        if (bytes.size() >= 4) {
            pdu = bytes.left(bytes.size() - 2);
            checked = HasGoodCRC(bytes);
        }
    } else {
        checkName = QStringLiteral("LRC");
        QByteArray raw;
        if (!AsciiBytes(bytes, raw)) {
            decoded.line = QStringLiteral("not decoded: not an ASCII frame (%1 characters)").arg(bytes.size());
            return decoded;
        }
        if (raw.size() >= 3) {
            // The LRC is the last byte and is dropped from the unit bytes.
            pdu = raw.left(raw.size() - 1);
            quint8 sum = 0;
            for (const char c : raw)
                sum = quint8(sum + quint8(c));
            // The LRC makes the sum of all bytes, itself included, 0 modulo 256: for bytes 01 03
            // the sum is 4, the LRC is 0xFC, and 4 + 0xFC wraps to 0.
            checked = sum == 0;
        }
    }
    // At least unit and function must be present, since DescribeUnitBytes() reads pdu[0] and
    // pdu[1] unchecked.
    if (pdu.size() < 2) {
        decoded.line =
            QStringLiteral("not decoded: too short (%1 %2)")
                .arg(bytes.size())
                .arg(framing == TraceFraming::Ascii ? QStringLiteral("characters") : QStringLiteral("bytes"));
        return decoded;
    }
    // A frame whose check fails is read only when the component took it for a damaged
    // answer; noise and fragments would read as nonsense.
    if (!checked && kind != VerdictKind::ChecksumError) {
        decoded.line = QStringLiteral("not decoded: %1 %2 without a valid %3")
                           .arg(bytes.size())
                           .arg(framing == TraceFraming::Ascii ? QStringLiteral("characters") : QStringLiteral("bytes"))
                           .arg(checkName);
        return decoded;
    }
    DescribeUnitBytes(pdu, request, decoded);
    // A frame decoded in spite of a failed check is marked, so its fields are not taken as
    // trustworthy.
    if (!checked) decoded.line += QStringLiteral(" (bad %1)").arg(checkName);
    return decoded;
}

}  // namespace buslink
