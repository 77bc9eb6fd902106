/*
 * Serves TCP clients through a non-blocking listening socket and a map of clients keyed by ids
 * that only increase. The caller lists descriptors with watch(), polls them, and hands the same
 * array to serve(). serve() reads the clients and then accepts new ones, so the index layout
 * (listener first, then clients in map order) ties the two calls together. Reads yield Arrivals:
 * RTU frames cut by each client's gap-based framer (rtu+tcp), or MBAP ADUs turned into RTU frames
 * (tcp). Each Arrival carries a Destination that wire() and send() use to route the reply.
 * expire() and deadline() drive the framers between reads.
 */
#include "TcpTransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace actuatorsim {

namespace {

// Diagnostics go to standard error with the program's prefix.
void note(const std::string& text) { std::fprintf(stderr, "actuator-sim: %s\n", text.c_str()); }

std::string peerOf(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    // Any family other than AF_INET is read as IPv6.
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
}

}  // namespace

std::unique_ptr<TcpTransport> TcpTransport::listen(const ListenEndpoint& endpoint, int gapMs, std::string& error)
{
    sockaddr_storage address{};
    socklen_t size = 0;
    // The address is expected in the numeric form parseListenEndpoint accepts; the inet_pton
    // result is not checked here.
    if (endpoint.ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(std::uint16_t(endpoint.port));
        inet_pton(AF_INET6, endpoint.address.c_str(), &a->sin6_addr);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(std::uint16_t(endpoint.port));
        inet_pton(AF_INET, endpoint.address.c_str(), &a->sin_addr);
        size = sizeof *a;
    }
    // Non-blocking, so the accept and recv loops below end with EAGAIN instead of waiting.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_REUSEADDR lets the port be bound again while earlier connections linger in TIME_WAIT.
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd >= 0 && endpoint.ipv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);  // this address, no other
    // Any failure of socket, bind or listen gives one error naming the endpoint and errno's text;
    // the socket is closed if it was made.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + endpoint.text(endpoint.port) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    // With port 0 the kernel picks the port; getsockname reports the one actually bound, which is
    // what name and text show.
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize);
    const int port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                      : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return std::unique_ptr<TcpTransport>(new TcpTransport(endpoint, fd, port, gapMs));
}

TcpTransport::TcpTransport(const ListenEndpoint& e, int fd, int port, int gap)
    : endpoint(e), listenFd(fd), boundPort(port), gapMs(std::max(gap, kStreamGapMs))
{
}

TcpTransport::~TcpTransport()
{
    // The transport owns every descriptor and closes all of them.
    for (auto& [id, client] : clients) ::close(client.fd);
    ::close(listenFd);
}

void TcpTransport::watch(std::vector<pollfd>& fds) const
{
    // Listener first, then clients in map order: serve() reads fds[0] as the listener and fds[1 +
    // i] as the i-th client.
    fds.push_back({listenFd, POLLIN, 0});
    for (const auto& [id, client] : clients) fds.push_back({client.fd, POLLIN, 0});
}

bool TcpTransport::serve(const pollfd* fds, std::vector<Arrival>& requests, std::string& error)
{
    // The clients as watch() listed them: accepting or dropping below changes the map.
    std::vector<int> watched;
    // The ids are taken in the same iteration order watch() used, which holds as long as nothing
    // changed the map between the two calls.
    for (const auto& [id, client] : clients) watched.push_back(id);
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const short events = fds[1 + i].revents;
        auto it = clients.find(watched[i]);
        // A client already removed from the map, or one with no events, is skipped.
        if (!events || it == clients.end()) continue;
        // A client that closed its end or failed is dropped without a note.
        if (!read(it->first, it->second, requests)) drop(it->first, std::string());
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
        error = "the listener on " + name() + " failed";
        return false;
    }
    // New clients are accepted only after the reads, so none of them is looked up in an fds array
    // built before they existed.
    if (fds[0].revents & POLLIN) accept();
    return true;
}

void TcpTransport::accept()
{
    for (;;) {
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The loop drains every pending connection until accept4 fails.
        if (fd < 0) return;  // none left (or one that went away before it was taken)
        // Beyond kMaxClients the connection is accepted and closed at once, so the peer sees it
        // closed.
        if (int(clients.size()) >= kMaxClients) {
            note("connection from " + peerOf(from) + " refused: " + std::to_string(kMaxClients) + " clients already");
            ::close(fd);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // replies are small and must go at once
        Client client;
        client.fd = fd;
        client.peer = peerOf(from);
        client.framer.restart(gapMs);
        // nextId only grows, so a Destination left over from a client that is gone never matches a
        // newer client.
        clients.emplace(nextId++, std::move(client));
    }
}

bool TcpTransport::read(int id, Client& client, std::vector<Arrival>& requests)
{
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n == 0) return false;  // the client closed its end
        // EINTR or EAGAIN (nothing more to read) keeps the client; any other error has it dropped.
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Monotonic milliseconds, the clock the framers' gaps and deadlines are measured on.
        const std::int64_t atMs = std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        // rtu+tcp: the framer returns the frames that are complete, and each serves as both the
        // request and the wire bytes, with no MBAP routing.
        if (!endpoint.mbap) {
            for (auto& frame : client.framer.feed(buffer, std::size_t(n), atMs))
                requests.push_back(Arrival{frame, frame, atMs, Destination{id, false, 0, 0}});
            continue;
        }
        // tcp: bytes build up in the client's stream, and every whole ADU in it is cut off in
        // turn.
        client.stream.insert(client.stream.end(), buffer, buffer + n);
        std::size_t used = 0;
        for (;;) {
            const MbapCut cut = cutMbap(client.stream.data() + used, client.stream.size() - used);
            if (cut.status == MbapCut::NeedMore) break;
            if (cut.status == MbapCut::Invalid) {
                // Nothing after a header that lies can be found again: the client goes.
                client.stream.erase(client.stream.begin(), client.stream.begin() + long(used));
                drop(id, "its header breaks the rules (" + cut.problem + ")");
                return true;
            }
            const Frame wire(client.stream.begin() + long(used), client.stream.begin() + long(used + cut.length));
            // The request gets a CRC so the simulator sees a normal RTU frame. The wire keeps the
            // ADU as received, and the transaction id and unit id are kept for the reply;
            // unitBytes holds at least two bytes because the length is at least 2.
            requests.push_back(Arrival{withCrc(cut.unitBytes), wire, atMs,
                                       Destination{id, true, cut.transaction, cut.unitBytes[0]}});
            used += cut.length;
        }
        // Whatever follows the last whole ADU stays in the stream for the next read.
        client.stream.erase(client.stream.begin(), client.stream.begin() + long(used));
    }
}

void TcpTransport::drop(int id, const std::string& why)
{
    auto it = clients.find(id);
    if (it == clients.end()) return;
    if (!why.empty()) note("connection from " + it->second.peer + " dropped: " + why);
    // The client's leftover stream and its framer's discards are added to the running total before
    // the client goes.
    discarded += long(it->second.stream.size()) + it->second.framer.discardedBytes();
    ::close(it->second.fd);
    clients.erase(it);
}

void TcpTransport::expire(std::int64_t nowMs, std::vector<Arrival>& requests)
{
    // MBAP framing has no gap timing, so there is nothing to expire.
    if (endpoint.mbap) return;
    for (auto& [id, client] : clients)
        for (auto& frame : client.framer.expire(nowMs))
            requests.push_back(Arrival{frame, frame, nowMs, Destination{id, false, 0, 0}});
}

std::optional<std::int64_t> TcpTransport::deadline() const
{
    std::optional<std::int64_t> first;
    for (const auto& [id, client] : clients)
        if (client.framer.hasPending() && (!first || client.framer.deadline() < *first)) first = client.framer.deadline();
    return first;
}

Frame TcpTransport::wire(const Destination& to, const Frame& reply) const
{
    // MBAP requests get their reply as an ADU; rtu+tcp replies go out as the RTU frame.
    return to.mbap ? mbapReply(reply, to.transaction, to.unit) : reply;
}

bool TcpTransport::send(const Destination& to, const Frame& bytes)
{
    auto it = clients.find(to.client);
    if (it == clients.end()) return false;  // the client went away before its answer
    std::size_t done = 0;
    int waits = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
        const ssize_t n = ::send(it->second.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            // Any error other than EINTR or EAGAIN drops the client.
            drop(to.client, std::string());
            return false;
        }
        // The client does not read: wait a little, then give the reply up.
        if (++waits > 2) return false;
        pollfd p{it->second.fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

bool TcpTransport::restart(const LineSettings& settings, std::string&)
{
    // The gap comes from the new baud rate, floored at kStreamGapMs, and every framer restarts
    // with it. The error text is left unused and the call always succeeds.
    gapMs = std::max(frameGapMs(settings.baud), kStreamGapMs);
    for (auto& [id, client] : clients) client.framer.restart(gapMs);
    return true;
}

long TcpTransport::discardedBytes() const
{
    long total = discarded;
    // Bytes from clients already dropped plus those the current framers discarded; bytes waiting
    // in current MBAP streams are not counted.
    for (const auto& [id, client] : clients) total += client.framer.discardedBytes();
    return total;
}

}  // namespace actuatorsim
