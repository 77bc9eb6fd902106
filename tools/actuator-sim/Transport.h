#pragma once
// Where the simulator's requests come from and its replies go: its serial line (a
// pseudo-terminal or a device) or the clients of a TCP listener. main.cpp waits in
// poll() on the descriptors a transport names, lets it read, and hands it replies.
#include "RtuFraming.h"
#include "SimTypes.h"

#include <cstdint>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace actuatorsim {

// Where a reply goes back to.
struct Destination {
    int client = 0;                 // the TCP connection (0 on the serial line)
    bool mbap = false;              // Modbus TCP: the reply goes as an ADU
    std::uint16_t transaction = 0;  // Modbus TCP: the request's transaction id
    int unit = 0;                   // Modbus TCP: the unit id the request gave
};

// A request frame as it arrived.
struct Arrival {
    Frame frame;         // an RTU frame with a good CRC (over Modbus TCP: made from the ADU)
    Frame wire;          // the bytes as they came, for --verbose
    std::int64_t atMs = 0;
    Destination from;
};

class Transport {
public:
    virtual ~Transport() = default;
    // What masters open: the device path, or the endpoint (PORT line).
    virtual std::string name() const = 0;
    // Appends the descriptors to wait on.
    virtual void watch(std::vector<pollfd>& fds) const = 0;
    // After poll(): `fds` points at the entries watch() appended. Reads what came and
    // appends the requests found; false when the transport is gone for good (why in error).
    virtual bool serve(const pollfd* fds, std::vector<Arrival>& requests, std::string& error) = 0;
    // Requests ended by a silence (RTU), and when the next silence may end one.
    virtual void expire(std::int64_t nowMs, std::vector<Arrival>& requests) = 0;
    virtual std::optional<std::int64_t> deadline() const = 0;
    // The bytes a reply (an RTU frame as the simulator built it) goes as; then sends them.
    virtual Frame wire(const Destination& to, const Frame& reply) const = 0;
    virtual bool send(const Destination& to, const Frame& wire) = 0;
    // A power cycle: bytes of half-received frames go, the line follows the new settings.
    virtual bool restart(const LineSettings& settings, std::string& error) = 0;
    // Bytes that were not part of a good frame, so far.
    virtual long discardedBytes() const = 0;
};

}  // namespace actuatorsim
