// Fuzzes the MBAP parsers as the two ends of a Modbus TCP stream drive them: the
// first bytes choose the end, the piece sizes and the request; the rest arrive
// in pieces.
//   A slave's stream: ADUs are cut off its front as they complete; a cut frame lies
//   inside the bytes given and frames the same bytes again; a header that breaks
//   the rules ends the stream (the client is dropped); what is kept never exceeds
//   the largest ADU; every request served gives an answer that frames whole.
//   A master's replies: every result lies inside the bytes given, needs more bytes
//   when incomplete, and an answer found carries the request's transaction id,
//   unit and function.
#include "protocol/MbapFraming.h"
#include "protocol/ReplyHandling.h"
#include "protocol/SlaveServing.h"
#include "scan/IoDatabaseService.h"

#include <cstdint>
#include <cstdlib>

using namespace buslink;

namespace {

void require(bool condition)
{
    if (!condition) std::abort();
}

void slaveStream(const QByteArray& stream, int maxPiece, uint8_t flags)
{
    static IntArray image(0, 50000);
    InMemoryIoDatabase service;
    const SlaveSetup setup{Framing::Mbap, bool(flags & 1), qint16(1 + (flags >> 1) % 4), bool(flags & 0x20)};
    QByteArray buffer;
    unsigned seed = flags;
    for (qsizetype fed = 0; fed < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype n = std::min<qsizetype>(1 + (seed >> 16) % maxPiece, stream.size() - fed);
        buffer += stream.mid(fed, n);
        fed += n;
        for (;;) {
            const MbapCut cut = CutMbapFrame(buffer);
            if (cut.status == MbapCut::NeedMore) break;
            if (cut.status == MbapCut::Invalid) {
                require(!cut.problem.isEmpty());
                return;  // the connection goes, and the rest of its bytes with it
            }
            require(cut.length == kMbapHeaderLength - 1 + cut.unitBytes.size());
            require(cut.length >= 8 && cut.length <= 6 + kMaxMbapLengthField && cut.length <= buffer.size());
            require(MbapFrame(cut.transactionId, cut.unitBytes) == buffer.left(cut.length));
            const SlaveOutcome outcome = ServeSlaveRequest(cut.unitBytes, setup, image, &service);
            require(outcome.checkPassed);
            if (!outcome.reply.isEmpty()) {
                require(outcome.reply.size() >= 3 && outcome.reply.size() <= kSlaveReplyBufferBytes);
                const QByteArray adu = MbapFrame(cut.transactionId, outcome.reply);
                const MbapCut back = CutMbapFrame(adu);
                require(back.status == MbapCut::Frame && back.length == adu.size() && back.unitBytes == outcome.reply);
                require(back.transactionId == cut.transactionId);
            }
            buffer.remove(0, cut.length);
        }
        require(buffer.size() < 6 + kMaxMbapLengthField);
    }
}

void masterReplies(const QByteArray& line, int maxPiece, const uint8_t* head)
{
    static const int functions[] = {1, 2, 3, 4, 5, 6, 15, 16};
    const int fc = functions[head[0] % 8];
    const int q = 1 + head[1] % 125;
    const int rtuLength = fc <= 2 ? (q - 1) / 8 + 6 : fc <= 4 ? 2 * q + 5 : 8;
    const quint16 transaction = quint16(head[2] << 8 | head[3]);
    QByteArray request;
    request.append(char(head[4])).append(char(fc)).append(char(0)).append(char(head[5]));
    request.append(char(q >> 8)).append(char(q & 0xFF));
    const ReplyExpectation expected{Framing::Mbap, request, LineLength(Framing::Mbap, rtuLength), transaction};
    QByteArray buffer;
    for (qsizetype i = 0; i < line.size(); i += maxPiece) {
        buffer.append(line.mid(i, maxPiece));
        const FoundReply found = FindReply(buffer, expected);
        require(found.skipped >= 0 && found.skipped <= buffer.size());
        if (found.verdict == ReplyVerdict::Incomplete) {
            require(found.bytesNeeded >= 1);
            buffer.remove(0, found.skipped);
            continue;
        }
        require(found.verdict != ReplyVerdict::ChecksumError);  // MBAP has no check to fail
        require(found.length >= 9 && found.skipped + found.length <= buffer.size());
        const QByteArray adu = buffer.mid(found.skipped, found.length);
        require(quint16(quint8(adu[0]) << 8 | quint8(adu[1])) == transaction);
        require(found.bytes.size() >= 3 && found.bytes[0] == request[0] && (quint8(found.bytes[1]) & 0x7F) == fc);
        buffer.clear();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) return 0;
    const int maxPiece = 1 + (data[0] >> 2) % 32;
    QByteArray rest(reinterpret_cast<const char*>(data + 8), qsizetype(size - 8));
    // With bit 1 the rest is cut into ADUs with sound headers (lengths from the bytes
    // themselves), so frames that pass the header checks are reached as often as not.
    if (data[0] & 2) {
        QByteArray framed;
        quint16 transaction = quint16(data[4] << 8 | data[5]);
        for (qsizetype at = 0; at < rest.size();) {
            const qsizetype n = std::min<qsizetype>(2 + quint8(rest[at]) % 40, rest.size() - at);
            if (n < 2) break;
            framed += MbapFrame((data[7] & 1) ? transaction : transaction++, QByteArrayView(rest).sliced(at, n));
            at += n;
        }
        rest = framed;
    }
    if (data[0] & 1) masterReplies(rest, maxPiece, data + 2);
    else slaveStream(rest, maxPiece, data[1]);
    return 0;
}
