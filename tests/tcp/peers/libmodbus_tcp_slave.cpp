// An independent Modbus TCP server on libmodbus for the TCP tests and the
// benchmark, serving any number of clients at once.
//
//   libmodbus_tcp_slave ADDRESS PORT        (PORT 0: any free port)
//
// Data (zero-based addresses), as the RTU peer's: coil i on when i % 3 == 0,
// discrete input i on when i is odd, input register i = 1000 + i, holding
// register i = i. Answers every unit id, as a Modbus TCP device does. Prints
// "READY PORT" once it listens; ends on SIGTERM.
#include <modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t stopping = 0;
void onSignal(int) { stopping = 1; }
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT\n", argv[0]);
        return 2;
    }
    modbus_t* ctx = modbus_new_tcp(argv[1], std::atoi(argv[2]));
    const int server = ctx ? modbus_tcp_listen(ctx, 16) : -1;
    if (server < 0) {
        std::fprintf(stderr, "cannot listen on %s:%s: %s\n", argv[1], argv[2], modbus_strerror(errno));
        return 1;
    }
    sockaddr_in bound {};
    socklen_t size = sizeof bound;
    getsockname(server, reinterpret_cast<sockaddr*>(&bound), &size);

    modbus_mapping_t* map = modbus_mapping_new(2000, 2000, 1000, 1000);
    for (int i = 0; i < 2000; ++i) {
        map->tab_bits[i] = i % 3 == 0;
        map->tab_input_bits[i] = i % 2 == 1;
    }
    for (int i = 0; i < 1000; ++i) {
        map->tab_input_registers[i] = uint16_t(1000 + i);
        map->tab_registers[i] = uint16_t(i);
    }

    struct sigaction sa {};
    sa.sa_handler = onSignal;  // no SA_RESTART: select returns
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("READY %d\n", ntohs(bound.sin_port));
    std::fflush(stdout);

    fd_set clients;
    FD_ZERO(&clients);
    FD_SET(server, &clients);
    int highest = server;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stopping) {
        fd_set ready = clients;
        if (select(highest + 1, &ready, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int fd = 0; fd <= highest; ++fd) {
            if (!FD_ISSET(fd, &ready)) continue;
            if (fd == server) {
                const int client = accept(server, nullptr, nullptr);
                if (client < 0 || client >= FD_SETSIZE) {
                    if (client >= 0) close(client);
                    continue;
                }
                FD_SET(client, &clients);
                if (client > highest) highest = client;
                continue;
            }
            modbus_set_socket(ctx, fd);
            const int n = modbus_receive(ctx, query);
            if (n > 0) {
                modbus_reply(ctx, query, n, map);
            } else if (n < 0) {
                // The client went away, or sent what libmodbus cannot take: it goes.
                close(fd);
                FD_CLR(fd, &clients);
            }
        }
    }
    modbus_mapping_free(map);
    close(server);
    modbus_free(ctx);
    return 0;
}
