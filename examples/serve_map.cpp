// serve_map: serves a small register map over a serial line or a TCP endpoint.
//
//   serve_map ENDPOINT [SETTINGS] [--unit N] [--ascii]
//
//   serve_map /dev/ttyUSB0 19200,e,8,1 --unit 3
//   serve_map tcp://127.0.0.1:1502
//
// Input register 0 counts the seconds since the start; holding registers 0..9 and
// coils 0..15 are the masters' to write, and each write is printed; discrete input 0
// is ON on odd seconds. Runs until interrupted.
#include <buslink/Server.h>

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first().startsWith("-")) {
        err << "usage: serve_map ENDPOINT [SETTINGS] [--unit N] [--ascii]\n";
        return 2;
    }
    const QString endpoint = args.takeFirst();
    QString settings = QStringLiteral("9600,e,8,1");
    int unit = 1;
    bool ascii = false;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == "--unit" && !args.isEmpty()) unit = args.takeFirst().toInt();
        else if (a == "--ascii") ascii = true;
        else if (!a.startsWith("-")) settings = a;
        else {
            err << "serve_map: unknown option " << a << "\n";
            return 2;
        }
    }

    buslink::RegisterMap map(16, 1, 10, 1);  // coils, discrete inputs, holding and input registers
    buslink::Server server(map);
    if (!server.setUnit(unit)) {
        err << "serve_map: the unit must be 1 to 247\n";
        return 2;
    }
    server.setMode(ascii ? buslink::Server::Ascii : buslink::Server::Rtu);
    if (const auto opened = server.open(endpoint, settings); !opened) {
        err << "serve_map: " << opened.error << "\n";
        return 1;
    }

    QObject::connect(&server, &buslink::Server::written, [&](buslink::Server::Table table, int offset, int count) {
        const bool coils = table == buslink::Server::Table::Coils;
        out << (coils ? "coils" : "holding registers") << " " << offset << ".." << offset + count - 1 << " written:";
        for (int i = offset; i < offset + count; ++i)
            out << " " << (coils ? int(map.coils[size_t(i)]) : int(map.holdingRegisters[size_t(i)]));
        out << Qt::endl;
    });
    QObject::connect(&server, &buslink::Server::lineLost, [&](const QString& reason) {
        err << "serve_map: line lost: " << reason << "\n";
        app.exit(1);
    });

    QTimer seconds;
    QObject::connect(&seconds, &QTimer::timeout, [&] {
        map.inputRegisters[0] = quint16(map.inputRegisters[0] + 1);
        map.discreteInputs[0] = map.inputRegisters[0] % 2 == 1;
    });
    seconds.start(1000);

    out << "serving unit " << unit << " on " << endpoint << Qt::endl;
    return app.exec();
}
