#pragma once
// The simulator over TCP: the endpoint it listens on, and Modbus TCP framing (the
// MBAP header: transaction id, protocol id 0, length, unit id, then the PDU, no
// checksum). Requests are handed to the simulator as the RTU frames it knows, and
// its RTU replies go back as ADUs. Pure functions, independent of the buslink library.
#include "RtuFraming.h"

#include <cstdint>
#include <optional>
#include <string>

namespace actuatorsim {

// tcp://ADDRESS:PORT (Modbus TCP) or rtu+tcp://ADDRESS:PORT (RTU frames over TCP).
// ADDRESS is an IPv4 address written in full, an IPv6 address in brackets, or
// localhost (127.0.0.1); PORT 0 to 65535 (0: any free port). No name is looked up.
struct ListenEndpoint {
    bool mbap = true;        // tcp://; false: rtu+tcp://
    std::string address;     // numeric
    bool ipv6 = false;
    int port = 0;
    std::string text(int boundPort) const;  // as printed on the PORT line
};
std::optional<ListenEndpoint> parseListenEndpoint(const std::string& text, std::string& why);

struct MbapCut {
    enum Status { NeedMore, Whole, Invalid } status = NeedMore;
    std::size_t length = 0;          // Whole: bytes of the ADU
    std::uint16_t transaction = 0;
    Frame unitBytes;                 // unit id, function, data
    std::string problem;             // Invalid: the header rule broken
};
// The ADU at the front of a stream. A header whose protocol id is not 0, or whose
// length is not 2 to 254, makes the stream invalid (nothing can be found after it).
MbapCut cutMbap(const std::uint8_t* data, std::size_t size);

Frame mbapAdu(std::uint16_t transaction, const Frame& unitBytes);
// The RTU frame of unit bytes (their CRC appended), and the unit bytes of an RTU frame.
Frame withCrc(const Frame& unitBytes);
Frame withoutCrc(const Frame& rtuFrame);

// What the module hears of an MBAP request addressed to `unit`: unit ids 0 and 255
// address the device itself over TCP (gateways send them), so they become its own
// unit; the reply then carries the unit id the request gave.
Frame requestForModule(const Frame& unitBytes, int moduleUnit);
// The ADU of the simulator's RTU reply to a request with this transaction id and unit id.
// A reply the fault plan corrupted (its CRC inverted) goes with its protocol id inverted
// (FFFF): MBAP has no checksum to spoil, and no master may take such a header.
Frame mbapReply(const Frame& rtuReply, std::uint16_t transaction, int requestUnit);
// Exception 11 (gateway target device failed to respond): no device behind that unit id.
Frame noDeviceReply(const Frame& unitBytes);

}  // namespace actuatorsim
