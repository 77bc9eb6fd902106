#pragma once
// What a traced frame says, in words: the unit, the function, the reference and
// count, the values, or the exception's meaning. One decoder for every trace and
// log (a traffic window and its exports, a command line's trace), so they all
// read a frame the same way. A pure function of the frame's bytes.
#include <QByteArray>
#include <QString>

namespace buslink {

// How the frames of a line are framed: RTU (CRC), ASCII (":" hex LRC CR LF) or
// Modbus TCP (MBAP header, no check).
enum class TraceFraming { Rtu, Ascii, Mbap };

// Which end of the exchange the component is: a master sends requests and receives
// answers, a slave receives requests and sends answers.
enum class TraceStation { Master, Slave };

struct DecodedFrame {
    QString bytes;  // the bytes as shown: hex pairs; an ASCII frame as its text (CR LF as \r\n)
    QString line;   // "unit 1: read holding registers 40008, count 25"; empty without bytes
    int unit = -1;  // -1 when the frame could not be read at all
    int function = -1;
    int transactionId = -1;  // MBAP frames
};

// Decodes one frame as traced: `sent` by the component or received by it, with the
// verdict the component gave it ("ok", "CRC error", "incomplete", "no reply after
// 2000 ms", ...). A frame whose check fails is read as far as it goes and marked
// so; bytes that make no frame say why they cannot be read.
DecodedFrame DecodeFrame(TraceFraming framing, const QByteArray& bytes, bool sent, const QString& verdict,
                         TraceStation station = TraceStation::Master);

// The bytes as a trace shows them: "01 03 00 07 00 19 B5 C1"; ASCII frames as text.
QString FrameBytesText(TraceFraming framing, const QByteArray& bytes);

// The words of a Modbus exception code: 2 "illegal data address".
QString ExceptionMeaning(int code);

// The kinds of verdict a trace filter tells apart.
enum class VerdictKind {
    Sent,           // a frame the component sent
    Ok,             // a good answer
    Exception,      // an exception answer
    ChecksumError,  // CRC or LRC error
    Incomplete,     // part of a frame
    NoReply,        // nothing came within the time-out
    Other,          // noise, a stray answer for another unit or function
};
VerdictKind KindOfVerdict(bool sent, const QString& verdict);

}  // namespace buslink
