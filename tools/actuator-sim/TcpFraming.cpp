/*
 * Converts the listening address text to a ListenEndpoint and back, and converts between MBAP ADUs
 * and the RTU frames the simulator handles. cutMbap finds one whole ADU at the front of a byte
 * stream. requestForModule turns its unit bytes into an RTU request, and mbapReply turns the RTU
 * reply back into an ADU carrying the request's transaction id and unit id. withCrc and withoutCrc
 * add or strip the two CRC bytes.
 */
#include "TcpFraming.h"

#include <algorithm>
#include <arpa/inet.h>

namespace actuatorsim {

namespace {
// Big-endian 16-bit read: {0x01, 0x02} gives 258.
int word(const std::uint8_t* b) { return (b[0] << 8) | b[1]; }
}  // namespace

std::string ListenEndpoint::text(int boundPort) const
{
    const std::string host = ipv6 ? "[" + address + "]" : address;
    return std::string(mbap ? "tcp://" : "rtu+tcp://") + host + ":" + std::to_string(boundPort);
}

std::optional<ListenEndpoint> parseListenEndpoint(const std::string& text, std::string& why)
{
    ListenEndpoint e;
    std::string rest;
    if (text.rfind("tcp://", 0) == 0) {
        rest = text.substr(6);
    } else if (text.rfind("rtu+tcp://", 0) == 0) {
        e.mbap = false;
        rest = text.substr(10);
    } else {
        why = "want tcp://ADDRESS:PORT or rtu+tcp://ADDRESS:PORT";
        return std::nullopt;
    }
    std::string portText;
    // The bracket form needs ":" right after "]". Example: "[::1]:502" gives address "::1" and
    // port text "502".
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || rest.compare(close + 1, 1, ":") != 0) {
            why = "want [IPv6-ADDRESS]:PORT";
            return std::nullopt;
        }
        e.address = rest.substr(1, close - 1);
        e.ipv6 = true;
        portText = rest.substr(close + 2);
    } else {
        // Splits at the last colon. Unbracketed text containing colons keeps ipv6 false and then
        // fails inet_pton as IPv4.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            why = "no port (ADDRESS:PORT)";
            return std::nullopt;
        }
        e.address = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
    }
    // "localhost" is the only name rewritten; no lookup is made.
    if (e.address == "localhost") e.address = "127.0.0.1";
    // inet_pton takes only the full dotted form for IPv4: no "0" for 0.0.0.0, no octal.
    unsigned char binary[16];
    // binary serves only to check the address; the parsed bytes are not kept.
    if (inet_pton(e.ipv6 ? AF_INET6 : AF_INET, e.address.c_str(), binary) != 1) {
        why = "'" + e.address + "' is no IP address (write it in full, as 127.0.0.1 or [::1]; 0.0.0.0 is every interface)";
        return std::nullopt;
    }
    // Port 0 is accepted here and leaves the choice of port to the system when listening.
    const auto port = parseInteger(portText);
    if (!port || *port < 0 || *port > 65535) {
        why = "port '" + portText + "' is not 0 to 65535";
        return std::nullopt;
    }
    e.port = int(*port);
    return e;
}

MbapCut cutMbap(const std::uint8_t* data, std::size_t size)
{
    MbapCut cut;
    // The protocol id is checked as soon as four bytes are in, so a bad header is refused before
    // its length is known.
    if (size >= 4 && word(data + 2) != 0) {
        cut.status = MbapCut::Invalid;
        cut.problem = "protocol id " + std::to_string(word(data + 2));
        return cut;
    }
    if (size < 6) return cut;
    const int length = word(data + 4);
    // The length counts the unit id and the PDU: at least 2 (unit id and function code), at most
    // 254.
    if (length < 2 || length > 254) {
        cut.status = MbapCut::Invalid;
        cut.problem = "length " + std::to_string(length);
        return cut;
    }
    // Example: a length of 6 needs 12 bytes in the stream; with fewer the result stays NeedMore.
    if (size < std::size_t(6 + length)) return cut;
    cut.status = MbapCut::Whole;
    cut.length = std::size_t(6 + length);
    cut.transaction = std::uint16_t(word(data));
    cut.unitBytes.assign(data + 6, data + cut.length);
    return cut;
}

Frame mbapAdu(std::uint16_t transaction, const Frame& unitBytes)
{
    const std::size_t n = unitBytes.size();
    // Bytes 2 and 3, the protocol id, stay 0 from value-initialisation. The length field is n,
    // which includes the unit id because unitBytes starts with it.
    Frame adu(6 + n);
    adu[0] = std::uint8_t(transaction >> 8);
    adu[1] = std::uint8_t(transaction & 0xFF);
    adu[4] = std::uint8_t(n >> 8);
    adu[5] = std::uint8_t(n & 0xFF);
    std::copy(unitBytes.begin(), unitBytes.end(), adu.begin() + 6);
    return adu;
}

Frame withCrc(const Frame& unitBytes)
{
    Frame frame = unitBytes;
    const std::uint16_t crc = crc16(frame.data(), frame.size());
    // CRC low byte first, then the high byte.
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

Frame withoutCrc(const Frame& rtuFrame)
{
    // Input shorter than two bytes gives an empty frame.
    return rtuFrame.size() < 2 ? Frame{} : Frame(rtuFrame.begin(), rtuFrame.end() - 2);
}

Frame requestForModule(const Frame& unitBytes, int moduleUnit)
{
    Frame bytes = unitBytes;
    // Example: unit bytes {0xFF, 0x03, ...} with moduleUnit 5 become {0x05, 0x03, ...} plus CRC.
    // Any other id passes unchanged, so a unit whose address differs counts the request as
    // foreign.
    if (!bytes.empty() && (bytes[0] == 0 || bytes[0] == 255)) bytes[0] = std::uint8_t(moduleUnit);
    return withCrc(bytes);
}

Frame mbapReply(const Frame& rtuReply, std::uint16_t transaction, int requestUnit)
{
    Frame bytes = withoutCrc(rtuReply);
    // Puts back the unit id the request carried, so a request sent as 0 or 255 is answered as 0 or
    // 255.
    if (!bytes.empty()) bytes[0] = std::uint8_t(requestUnit);
    Frame adu = mbapAdu(transaction, bytes);
    // The check covers the whole RTU reply, so only a reply whose CRC no longer matches gets the
    // FFFF protocol id.
    if (!hasValidCrc(rtuReply.data(), rtuReply.size())) adu[2] = adu[3] = 0xFF;
    return adu;
}

Frame noDeviceReply(const Frame& unitBytes)
{
    if (unitBytes.size() < 2) return {};
    // The function code with its high bit set, then code 11. Example: {7, 0x03, ...} gives {7,
    // 0x83, 11}.
    return Frame{unitBytes[0], std::uint8_t(unitBytes[1] | 0x80), 11};
}

}  // namespace actuatorsim
