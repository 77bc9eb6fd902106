// Fuzzes the frame decoder: any bytes in any framing, sent or received, with
// any verdict, as a trace may hand them over. The first byte chooses the
// framing, the station and the direction; the rest is the frame.
#include "protocol/FrameDecoder.h"

#include <cstdint>
#include <cstdlib>

using namespace buslink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const TraceFraming framing = TraceFraming(data[0] % 3);
    const TraceStation station = (data[0] & 4) ? TraceStation::Slave : TraceStation::Master;
    const bool sent = data[0] & 8;
    static const char* const verdicts[] = {"ok", "CRC error", "LRC error", "incomplete", "noise", ""};
    const QString verdict = QString::fromLatin1(verdicts[(data[0] >> 4) % 6]);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const DecodedFrame decoded = DecodeFrame(framing, bytes, sent, verdict, station);
    // Every frame gets words, and the unit read (when one was) is a byte.
    if (!bytes.isEmpty() && decoded.line.isEmpty()) std::abort();
    if (decoded.unit < -1 || decoded.unit > 255) std::abort();
    return 0;
}
