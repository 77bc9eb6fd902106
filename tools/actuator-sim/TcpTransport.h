#pragma once
// The simulator on a TCP listener: each client its own connection and framing
// (Modbus TCP, or RTU frames over TCP with their own silence gap), replies sent back
// on the connection their request came on. It listens on exactly the address given,
// takes at most kMaxClients at once (others are closed as they come), and drops a
// Modbus TCP client whose header breaks the rules.
#include "TcpFraming.h"
#include "Transport.h"

#include <map>
#include <memory>

namespace actuatorsim {

class TcpTransport : public Transport {
public:
    static constexpr int kMaxClients = 16;
    // RTU over TCP: the stream's timing is the network's, not the line's, so the bytes of a
    // frame cut short are given up only after this long without more (at least the line's gap).
    static constexpr int kStreamGapMs = 500;

    // Listens; nothing (with why in error) when the address cannot be had.
    static std::unique_ptr<TcpTransport> listen(const ListenEndpoint& endpoint, int gapMs, std::string& error);
    ~TcpTransport() override;

    std::string name() const override { return endpoint.text(boundPort); }
    void watch(std::vector<pollfd>& fds) const override;
    bool serve(const pollfd* fds, std::vector<Arrival>& requests, std::string& error) override;
    void expire(std::int64_t nowMs, std::vector<Arrival>& requests) override;
    std::optional<std::int64_t> deadline() const override;
    Frame wire(const Destination& to, const Frame& reply) const override;
    bool send(const Destination& to, const Frame& wire) override;
    bool restart(const LineSettings& settings, std::string& error) override;
    long discardedBytes() const override;
    int clientCount() const { return int(clients.size()); }

private:
    struct Client {
        int fd = -1;
        std::string peer;
        std::vector<std::uint8_t> stream;  // Modbus TCP: bytes not yet framed
        RtuFramer framer;                  // rtu+tcp
    };
    TcpTransport(const ListenEndpoint& endpoint, int listenFd, int boundPort, int gapMs);
    void accept();
    bool read(int id, Client& client, std::vector<Arrival>& requests);
    void drop(int id, const std::string& why);

    ListenEndpoint endpoint;
    int listenFd;
    int boundPort;
    int gapMs;
    std::map<int, Client> clients;  // by id, numbered from 1 as accepted
    int nextId = 1;
    long discarded = 0;  // of clients gone, and of streams given up
};

}  // namespace actuatorsim
