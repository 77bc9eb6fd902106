// An independent Modbus TCP client on libmodbus for the TCP slave tests.
//
//   libmodbus_tcp_master HOST PORT UNIT OPERATION...
//
// Operations (zero-based protocol addresses), as the RTU master peer's:
//   read-coils A N | read-inputs A N | read-holding A N | read-input-registers A N
//   write-coil A 0|1 | write-register A V | write-coils A b,b,... | write-registers A v,v,...
//   report-slave-id | pause MS
// Prints one line per operation: "<operation> OK <values>", "<operation> EXCEPTION <code>"
// or "<operation> ERROR <text>", then "DONE". "pause" prints nothing: it holds the
// connection open without traffic.
#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Fields are split at commas and read with atoi, so empty fields are skipped and text that is not
// a number becomes 0; for example "1,,0," gives {1, 0}. An empty string gives an empty vector,
// which the write operations then send as a count of 0.
std::vector<int> splitNumbers(const std::string& s)
{
    std::vector<int> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        if (comma > start) out.push_back(std::atoi(s.substr(start, comma - start).c_str()));
        start = comma + 1;
    }
    return out;
}

void report(const std::string& what, int rc, const std::string& values = std::string())
{
    // errno is read before any printf can change it. libmodbus reports an exception reply as
    // MODBUS_ENOBASE plus the exception code, so a reply with code 2 prints "EXCEPTION 2"; any
    // other failure prints the library's error text.
    const int exception = errno - MODBUS_ENOBASE;
    if (rc < 0 && exception >= MODBUS_EXCEPTION_ILLEGAL_FUNCTION && exception < MODBUS_EXCEPTION_MAX)
        std::printf("%s EXCEPTION %d\n", what.c_str(), exception);
    else if (rc < 0)
        std::printf("%s ERROR %s\n", what.c_str(), modbus_strerror(errno));
    else
        std::printf("%s OK%s%s\n", what.c_str(), values.empty() ? "" : " ", values.c_str());
    // Flushed after each line so that a process reading this program's output through a pipe sees
    // each result as soon as it is printed.
    std::fflush(stdout);
}

template <typename T>
std::string join(const T* v, int n)
{
    std::string out;
    // Values are separated by single spaces with none leading, e.g. {1, 0, 1} gives "1 0 1".
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::to_string(v[i]);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT UNIT OPERATION...\n", argv[0]);
        return 2;
    }
    modbus_t* ctx = modbus_new_tcp(argv[1], std::atoi(argv[2]));
    // A failed connection still ends with "DONE", so the output always has the same last line.
    if (!ctx || modbus_connect(ctx) != 0) {
        std::printf("CONNECT ERROR %s\n", modbus_strerror(errno));
        std::printf("DONE\n");
        return 1;
    }
    modbus_set_slave(ctx, std::atoi(argv[3]));
    modbus_set_response_timeout(ctx, 2, 0);
    for (int i = 4; i < argc; ++i) {
        const std::string op = argv[i];
        // An argument past the end of the command line reads as "0", so a final operation with
        // missing arguments still runs.
        const auto arg = [&](int k) { return std::string(i + k < argc ? argv[i + k] : "0"); };
        if (op == "report-slave-id") {
            uint8_t id[MODBUS_MAX_PDU_LENGTH];
            // The slave id reply is not printed, only whether it came; the buffer holds the
            // largest possible PDU.
            report(op, modbus_report_slave_id(ctx, int(sizeof id), id));
            continue;
        }
        if (op == "pause") {
            // "pause" uses one argument, in milliseconds.
            usleep(useconds_t(std::atoi(arg(1).c_str())) * 1000);
            i += 1;
            continue;
        }
        const int a = std::atoi(arg(1).c_str());
        const std::string b = arg(2);
        const std::string what = op + " " + arg(1) + " " + b;
        // Every other word, including an unknown operation, uses the next two words as its
        // arguments.
        i += 2;
        if (op == "read-coils" || op == "read-inputs") {
            // The extra element keeps the buffer non-empty when N is 0; on success rc is the
            // number of values read, and only those are printed.
            std::vector<uint8_t> bits(size_t(std::atoi(b.c_str())) + 1);
            const int rc = op == "read-coils" ? modbus_read_bits(ctx, a, std::atoi(b.c_str()), bits.data())
                                              : modbus_read_input_bits(ctx, a, std::atoi(b.c_str()), bits.data());
            report(what, rc, rc > 0 ? join(bits.data(), rc) : "");
        } else if (op == "read-holding" || op == "read-input-registers") {
            std::vector<uint16_t> regs(size_t(std::atoi(b.c_str())) + 1);
            const int rc = op == "read-holding" ? modbus_read_registers(ctx, a, std::atoi(b.c_str()), regs.data())
                                                : modbus_read_input_registers(ctx, a, std::atoi(b.c_str()), regs.data());
            report(what, rc, rc > 0 ? join(regs.data(), rc) : "");
        } else if (op == "write-coil") {
            report(what, modbus_write_bit(ctx, a, std::atoi(b.c_str())));
        } else if (op == "write-register") {
            report(what, modbus_write_register(ctx, a, std::atoi(b.c_str())));
        } else if (op == "write-coils") {
            std::vector<uint8_t> bits;
            for (int v : splitNumbers(b)) bits.push_back(uint8_t(v));
            report(what, modbus_write_bits(ctx, a, int(bits.size()), bits.data()));
        } else if (op == "write-registers") {
            std::vector<uint16_t> regs;
            for (int v : splitNumbers(b)) regs.push_back(uint16_t(v));
            report(what, modbus_write_registers(ctx, a, int(regs.size()), regs.data()));
        } else {
            // The unknown word's two arguments have already been skipped.
            std::printf("%s ERROR unknown operation\n", op.c_str());
        }
    }
    std::printf("DONE\n");
    std::fflush(stdout);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
