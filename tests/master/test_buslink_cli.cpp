// buslink-cli end to end: against the libmodbus slave for reads, writes,
// exception replies and the trace, on a serial line and over Modbus TCP; against
// a silent device for time-outs and retries; against a device the test plays for
// a damaged reply. One table of command lines holds the options, outputs, limits
// and exit codes; another serve's options over TCP against a libmodbus client.
#include "PeerProcess.h"
#include "ProgramRun.h"
#include "PtyPair.h"
#include "protocol/FrameCodec.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

using Run = ProgramRun;

namespace {

// A pattern of the table, matched against the whole output: <ts> stands for a
// poll's timestamp, <usage> for the usage line that follows a usage error.
QRegularExpression wholeOutput(QString pattern)
{
    // <ts> becomes a date and time with milliseconds: a four-digit year, two-digit fields and
    // three fraction digits, the form that csv, json and poll lines print. Trace lines carry only
    // the time of day and are matched by their own pattern in traceShowsEveryFrame.
    pattern.replace(QStringLiteral("<ts>"), QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})"));
    // <usage> takes one line that starts with the literal usage prefix. The brackets are escaped
    // so they match themselves, and [^\n]* stops at the line's end, so any text after the usage
    // line makes the row fail.
    pattern.replace(QStringLiteral("<usage>"), QStringLiteral(R"(usage: buslink-cli \[options\] [^\n]*\n)"));
    // anchoredPattern makes the expression match the whole output, not a part of it, so an empty
    // pattern accepts only empty output. DotMatchesEverythingOption lets the .* in the help
    // patterns run across lines.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern), QRegularExpression::DotMatchesEverythingOption);
}

// A loopback port free a moment ago.
quint16 freePort()
{
    // Listening without a port number lets the system pick an unused loopback port, which
    // serverPort() reports. The listener closes when probe goes out of scope, so the port can then
    // be given to serve or be used as one that nobody listens on.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// QtTest runs each private slot as a test. A slot with a _data partner runs once for each row the
// partner adds. initTestCase and cleanupTestCase run once, before and after all of them.
class TestBuslinkCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void readPrintsOneLinePerValue();
    void writeThenRead_data();
    void writeThenRead();
    void commandLines_data();
    void commandLines();
    void traceShowsEveryFrame();
    void checksumErrorIsReported();
    void interruptedPollEndsWithASummary();
    void serveOverTcp_data();
    void serveOverTcp();
    void serveRefusesClientsBeyondItsLimit();

private:
    Run cli(const QStringList& args, const QString& port = QString());
    // The --port of a table row's line: rtu (the libmodbus RTU slave), silent (a device
    // that never answers), tcp (the libmodbus TCP server), closed (a TCP port nobody
    // listens on).
    QString lineFor(const QString& line) const;
    // Both paths lie below the build directory. initTestCase checks only that the first is
    // executable.
    QString program() const { return PeerProcess::binaryDir() + "/tools/buslink-cli/buslink-cli"; }
    QString tcpClient() const { return PeerProcess::binaryDir() + "/tests/tcp/libmodbus_tcp_master"; }

    // The serial line pair: the libmodbus RTU slave opens endB and buslink-cli opens endA. It is
    // made in initTestCase, where its validity is checked before the slave is started on it.
    std::unique_ptr<SocatPair> line;
    // The libmodbus RTU slave on endB, with unit 1 at 9600,e,8,1. It runs for the whole test case.
    PeerProcess peer;
    // The libmodbus Modbus TCP slave. Its port is taken from its output into tcpEndpoint.
    PeerProcess tcpPeer;
    QString tcpEndpoint;
    // A loopback port found free in initTestCase and left without a listener, so connecting to it
    // is refused.
    quint16 closedPort = 0;
    PtyPair silent;  // a device that never answers; the test counts the requests it saw
};

void TestBuslinkCli::initTestCase()
{
    // The program is checked first, so a missing build fails here with one message instead of in
    // every row.
    QVERIFY(QFileInfo(program()).isExecutable());
    QVERIFY(silent.isValid());
    line = std::make_unique<SocatPair>();
    QVERIFY(line->isValid());
    // The slave gets the far end of the line, unit 1 and 9600,e,8,1. If it does not start,
    // errorText() explains why.
    QVERIFY2(peer.start(PeerProcess::binaryDir() + "/tests/master/buslink_libmodbus_slave", {line->endB(), "1", "9600,e,8,1"}),
             qPrintable(peer.errorText()));
    // Port "0" lets the TCP slave take any free port, which it reports in its output; the endpoint
    // below is built from that output.
    QVERIFY2(tcpPeer.start(PeerProcess::binaryDir() + "/tests/tcp/libmodbus_tcp_slave", {"127.0.0.1", "0"}),
             qPrintable(tcpPeer.errorText()));
    // The second space-separated word of the slave's output, trimmed, is taken as the port.
    // section(' ', 1, 1) counts from 0, so output of the form "WORD PORT\n" yields PORT.
    tcpEndpoint = "tcp://127.0.0.1:" + QString::fromLatin1(tcpPeer.output()).section(' ', 1, 1).trimmed();
    // Taken once for the whole test case. Rows whose line is "closed" expect exit 5 here.
    closedPort = freePort();
}

void TestBuslinkCli::cleanupTestCase()
{
    // Both slaves stay up across all tests and rows, so data written by one row is seen by later
    // ones. The ieee32 and tcp write rows are read back by the rows that follow them, so these
    // rows must keep their order.
    peer.stop();
    tcpPeer.stop();
}

QString TestBuslinkCli::lineFor(const QString& name) const
{
    if (name == "silent") return silent.devicePath();
    if (name == "tcp") return tcpEndpoint;
    if (name == "closed") return QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort);
    // Every other name, "rtu" included, gets the serial line's endA.
    return line->endA();
}

Run TestBuslinkCli::cli(const QStringList& args, const QString& port)
{
    // --port goes in front of args, so a row that passes its own --port gives the option twice.
    // The rows naming /dev/buslink-none or an endpoint show that the later one is used.
    return runProgram(program(), QStringList{"--port", port.isEmpty() ? line->endA() : port} + args, 10000);
}

void TestBuslinkCli::readPrintsOneLinePerValue()
{
    // Holding register i holds i, so 40001..40003 (registers 0 to 2) print 0, 1 and 2. On success
    // stderr must stay empty.
    const Run r = cli({"read", "40001", "3"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString("40001 0\n40002 1\n40003 2\n"));
    QCOMPARE(r.err, QString());
    // The six-digit reference 300005 names input register 4. Input register i holds 1000 + i,
    // hence 1004. --unit 1 matches the slave's unit.
    const Run six = cli({"--unit", "1", "read", "300005"});
    QCOMPARE(six.exitCode, 0);
    QCOMPARE(six.out, QString("300005 1004\n"));
    // Coils print without leading zeros. The slave's first four coils are 1, 0, 0, 1.
    const Run coils = cli({"read", "1;00001", "4"});
    QCOMPARE(coils.exitCode, 0);
    QCOMPARE(coils.out, QString("1 1\n2 0\n3 0\n4 1\n"));
}

void TestBuslinkCli::writeThenRead_data()
{
    // Each row writes values of one type at one address, then reads back values.size() values of
    // the same type and compares the printed text.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("printed");
    // Each row writes to its own block from 40801 on, away from the registers that other tests
    // read for the slave's fixed data.
    QTest::newRow("words") << "word" << "40801" << QStringList{"1", "2", "3"} << "40801 1\n40802 2\n40803 3\n";
    QTest::newRow("one word") << "word" << "40811" << QStringList{"300"} << "40811 300\n";
    QTest::newRow("signed") << "signed" << "40821" << QStringList{"-5", "7"} << "40821 -5\n40822 7\n";
    QTest::newRow("fixed point") << "float" << "40831" << QStringList{"12.5"} << "40831 12.5\n";
    // A dfloat takes two registers, so the second value prints at 40843. COUNT in the read counts
    // values, not registers.
    QTest::newRow("floats") << "dfloat" << "40841" << QStringList{"0.375", "-2.5"} << "40841 0.375\n40843 -2.5\n";
    // -3e-40 lies below the smallest normal single-precision value, so it is stored subnormal. inf
    // is accepted by this type only (see the NaN as dfloat row).
    QTest::newRow("ieee32") << "ieee32" << "40871" << QStringList{"0.1", "-3e-40", "inf"} << "40871 0.1\n40873 -3e-40\n40875 inf\n";
    // Written with --type word at 00501, these values go to coils. The read prints the coil
    // numbers without leading zeros.
    QTest::newRow("coils") << "word" << "00501" << QStringList{"1", "1", "0"} << "501 1\n502 1\n503 0\n";
}

void TestBuslinkCli::writeThenRead()
{
    QFETCH(QString, type);
    QFETCH(QString, address);
    QFETCH(QStringList, values);
    QFETCH(QString, printed);
    // The values follow the address, so a row with three values writes all three in one command.
    const Run w = cli(QStringList{"--type", type, "write", address} + values);
    QCOMPARE(w.exitCode, 0);
    QCOMPARE(w.err, QString());
    // Reading back with the same --type checks that write and read agree on the encoding. The
    // write's stdout is not checked.
    const Run r = cli({"--type", type, "read", address, QString::number(values.size())});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, printed);
}

void TestBuslinkCli::commandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");         // see lineFor()
    QTest::addColumn<QString>("out");          // patterns of the whole output (see wholeOutput)
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("requests");         // requests the silent device saw; -1: not counted

    // Options anywhere, help and version.
    QTest::newRow("options after the command") << QStringList{"read", "40001", "3", "--unit", "1", "--timeout", "1500"}
                                               << "rtu" << "40001 0\n40002 1\n40003 2\n" << "" << 0 << -1;
    // The --name=value form works, and so do options placed between the command's arguments.
    QTest::newRow("--name=value") << QStringList{"read", "--type=word", "40005", "--unit=1"} << "rtu" << "40005 4\n" << "" << 0 << -1;
    // After "--" every word is taken as an argument, so -3 is a value, not an option. A successful
    // write prints nothing.
    QTest::newRow("negative value after --") << QStringList{"write", "--type", "signed", "--", "40891", "-3"} << "rtu" << "" << "" << 0 << -1;
    // Only the shape of the version is checked: three numbers separated by dots.
    QTest::newRow("version") << QStringList{"--version"} << "rtu" << R"(buslink-cli \d+\.\d+\.\d+\n)" << "" << 0 << -1;
    // The help is matched in pieces joined by .*. This checks that each command, --port and the
    // exit-status table appear in this order without fixing the rest of the text.
    QTest::newRow("program help") << QStringList{"--help"} << "rtu"
                                  << R"(Usage: buslink-cli \[options\] COMMAND \[ARGS\.\.\.\]\n.*  read .*  write .*  scan .*  serve .*  init-db .*--port .*Exit status:\n  0  success\n.*  5  line error.*)"
                                  << "" << 0 << -1;
    // A command's --help shows that command's usage and options, then the value types and exit
    // statuses, and exits with 0.
    QTest::newRow("read help") << QStringList{"read", "--help"} << "rtu"
                               << R"(Usage: buslink-cli \[options\] read ADDRESS \[COUNT\]\n.*--poll <MS>.*--output <FORMAT>.*Value types.*  float   fixed point, not IEEE.*  ieee32  IEEE 754.*Exit status:.*  3  the device answered with an exception reply\n.*)"
                               << "" << 0 << -1;
    // --help gives the command's help even after other valid options, with exit 0.
    QTest::newRow("serve help after its options") << QStringList{"serve", "--unit", "3", "--help"} << "rtu"
                                                  << R"(Usage: buslink-cli \[options\] serve\n.*--requests <N>.*)" << "" << 0 << -1;

    // ieee32 in both word orders, against registers the slave holds (register i holds i)
    // and against what was written; --type word shows the registers as they lie.
    QTest::newRow("ieee32 big, as held") << QStringList{"read", "40501", "--type", "ieee32"} << "rtu" << "40501 8.963425e-38\n" << "" << 0 << -1;
    // 40501 and 40502 hold 500 (0x01F4) and 501 (0x01F5). Big word order reads the bits
    // 0x01F401F5, about 8.963e-38. Little order swaps the words to 0x01F501F4, about 9.000e-38.
    QTest::newRow("ieee32 little, as held") << QStringList{"read", "40501", "--type", "ieee32", "--word-order", "little"}
                                            << "rtu" << "40501 9.000159e-38\n" << "" << 0 << -1;
    // Two values in one write fill four registers from 40851.
    QTest::newRow("ieee32 big write") << QStringList{"write", "40851", "1.5", "-0.1", "--type", "ieee32"} << "rtu" << "" << "" << 0 << -1;
    // A plain word read shows the registers as written. 1.5 is 0x3FC00000, so the high word 16320
    // (0x3FC0) comes first, then 0. -0.1 is 0xBDCCCCCD, giving 48588 and 52429.
    QTest::newRow("ieee32 big on the wire") << QStringList{"read", "40851", "4"} << "rtu"
                                            << "40851 16320\n40852 0\n40853 48588\n40854 52429\n" << "" << 0 << -1;
    // With little word order the low word 0 of 1.5 comes first and 16320 second, as the next row
    // reads.
    QTest::newRow("ieee32 little write") << QStringList{"write", "40861", "1.5", "--type", "ieee32", "--word-order", "little"}
                                         << "rtu" << "" << "" << 0 << -1;
    // This row depends on the write just before it.
    QTest::newRow("ieee32 little on the wire") << QStringList{"read", "40861", "2"} << "rtu" << "40861 0\n40862 16320\n" << "" << 0 << -1;
    // Reading back with the same word order returns 1.5.
    QTest::newRow("ieee32 little read back") << QStringList{"read", "40861", "--type", "ieee32", "--word-order", "little"}
                                             << "rtu" << "40861 1.5\n" << "" << 0 << -1;
    // ieee32 needs registers, so on coil 1 it is refused with exit 2 and no usage line.
    QTest::newRow("ieee32 on coils") << QStringList{"read", "1", "--type", "ieee32"} << "rtu" << ""
                                     << "buslink-cli: --type ieee32 needs registers \\(3xxxx or 4xxxx\\), not 1\n" << 2 << -1;

    // Output formats and polling.
    QTest::newRow("csv") << QStringList{"read", "40001", "3", "--output", "csv"} << "rtu" << "time,40001,40002,40003\n<ts>,0,1,2\n"
                         << "" << 0 << -1;
    // json prints one object per poll, with the timestamp and a reference/value pair for each
    // value. Input registers 30001 and 30002 hold 1000 and 1001.
    QTest::newRow("json") << QStringList{"read", "30001", "2", "--output", "json"} << "rtu"
                          << R"(\{"time":"<ts>","values":\[\{"reference":"30001","value":1000\},\{"reference":"30002","value":1001\}\]\}\n)"
                          << "" << 0 << -1;
    // 2000 coils is the largest read allowed. The pattern fixes the first and last header columns
    // and the first four values, 1,0,0,1.
    QTest::newRow("2000 coils") << QStringList{"read", "1", "2000", "--output", "csv"} << "rtu"
                                << R"(time,1,2,3,[\d,]*,2000\n<ts>,1,0,0,1,[01,]*\n)" << "" << 0 << -1;
    // --count 3 ends the polling after three polls, 50 ms apart. Text polls print "<ts>
    // REF=VALUE", and the summary goes to stderr.
    QTest::newRow("poll with count") << QStringList{"read", "40003", "--poll", "50", "--count", "3"} << "rtu"
                                     << "(<ts> 40003=2\n){3}" << "buslink-cli: 3 polls, 0 failed\n" << 0 << -1;
    // The csv header is printed once, then one line per poll.
    QTest::newRow("poll as csv") << QStringList{"read", "40003", "2", "--poll", "50", "--count", "2", "--output", "csv"} << "rtu"
                                 << "time,40003,40004\n(<ts>,2,3\n){2}" << "buslink-cli: 2 polls, 0 failed\n" << 0 << -1;
    // Each failed poll gets its own timestamped line on stderr and the polling goes on. Any
    // failure makes the exit code 1. The silent device saw two requests, one per poll.
    QTest::newRow("poll without replies") << QStringList{"read", "40001", "--timeout", "100", "--poll", "50", "--count", "2"} << "silent"
                                          << "" << "(buslink-cli: <ts> no reply from unit 1 within 100 ms\n){2}buslink-cli: 2 polls, 2 failed\n"
                                          << 1 << 2;

    // Limits, checked before anything is allocated or sent.
    QTest::newRow("126 registers") << QStringList{"read", "40001", "126"} << "rtu" << ""
                                   << "buslink-cli: count out of range: 126 registers \\(1 to 125 in one read\\)\n" << 2 << -1;
    // One read may cover at most 125 registers or 2000 coils or inputs. One beyond either limit is
    // refused with exit 2 and no usage line.
    QTest::newRow("2001 coils") << QStringList{"read", "1", "2001"} << "rtu" << ""
                                << "buslink-cli: count out of range: 2001 coils or inputs \\(1 to 2000 in one read\\)\n" << 2 << -1;
    // The largest int, and a count beyond 32 bits in the next row, are both reported with the
    // number as typed, not wrapped.
    QTest::newRow("largest count") << QStringList{"read", "40001", "2147483647"} << "rtu" << ""
                                   << "buslink-cli: count out of range: 2147483647 registers \\(1 to 125 in one read\\)\n" << 2 << -1;
    QTest::newRow("count beyond 32 bits") << QStringList{"read", "40001", "100000000000"} << "rtu" << ""
                                          << "buslink-cli: count out of range: 100000000000 registers \\(1 to 125 in one read\\)\n" << 2 << -1;
    // Two-register values halve the limit: 125 / 2 rounds down to 62, so 63 is refused.
    QTest::newRow("two-register values") << QStringList{"read", "40001", "63", "--type", "ieee32"} << "rtu" << ""
                                         << "buslink-cli: count out of range: 63 two-register values \\(1 to 62 in one read\\)\n" << 2 << -1;
    // A word must lie in 0 to 65535. This message has no usage line after it, while the signed and
    // floating-point rows below do.
    QTest::newRow("value beyond a register") << QStringList{"write", "40001", "70000"} << "rtu" << ""
                                             << "buslink-cli: value out of range: value 70000 \\(0 to 65535\\)\n" << 2 << -1;
    // signed takes -32768 to 32767, so 40000 is refused even though it fits an unsigned register.
    QTest::newRow("signed beyond 16 bits") << QStringList{"write", "40001", "40000", "--type", "signed"} << "rtu" << ""
                                           << "buslink-cli: value out of range: 40000 \\(-32768 to 32767\\)\n<usage>" << 2 << -1;
    // 1e39 is beyond the largest finite single-precision value, about 3.4e38. The rest of the
    // message is left open.
    QTest::newRow("beyond single precision") << QStringList{"write", "40001", "1e39", "--type", "ieee32"} << "rtu" << ""
                                             << "buslink-cli: value out of range: 1e39 [^\n]*\n<usage>" << 2 << -1;
    // NaN is refused for dfloat.
    QTest::newRow("NaN as dfloat") << QStringList{"write", "40001", "nan", "--type", "dfloat"} << "rtu" << ""
                                   << "buslink-cli: value out of range: nan \\(only --type ieee32 carries NaN and infinity\\)\n<usage>" << 2 << -1;
    // A name that is not found is refused with exit 2 and no usage line.
    QTest::newRow("address not resolved") << QStringList{"read", "NoSuchTag"} << "rtu" << ""
                                          << "buslink-cli: address not resolved: \"NoSuchTag\"\n" << 2 << -1;
    // 2xxxx references have no mapping and are refused with exit 2.
    QTest::newRow("no mapping") << QStringList{"read", "20001"} << "rtu" << "" << "buslink-cli: no mapping for 20001\n" << 2 << -1;

    // Usage errors: one line naming the cause, then the usage line.
    const auto usage = [](const char* name, const QStringList& args, const QString& cause) {
        // Every usage row runs on the serial line and expects empty stdout, exit 2 and no request
        // count. The cause is a regex, so its brackets and dots are escaped.
        QTest::newRow(name) << args << "rtu" << "" << "buslink-cli: " + cause + "\n<usage>" << 2 << -1;
    };
    usage("no command", {}, "no command given");
    usage("unknown command", {"erase"}, "unknown command: erase");
    usage("unknown option", {"--fast", "read", "40001"}, "unknown option --fast");
    // An option that belongs to another command is reported as not an option of this one.
    usage("option of another command", {"read", "40001", "--image", "x"}, "--image is not an option of read");
    usage("missing option value", {"read", "40001", "--unit"}, "missing value after '--unit'");
    usage("bad mode", {"--mode", "tcp", "read", "40001"}, "--mode takes rtu or ascii: tcp");
    usage("read without address", {"read"}, "read needs an ADDRESS");
    usage("count no number", {"read", "40001", "ten"}, "COUNT takes a whole number from 1 on: ten");
    usage("write without value", {"write", "40001"}, "write needs ADDRESS VALUE \\[VALUE\\.\\.\\.\\]");
    usage("value that is no number", {"write", "40001", "ten"}, "not a whole number: ten");
    // A client's --unit takes 0 to 255, while serve takes only 1 to 247, as the next two rows
    // show.
    usage("unit 256", {"read", "40001", "--unit", "256"}, "--unit out of range: 256 \\(0 to 255\\)");
    usage("serve unit 999", {"serve", "--unit", "999"}, "--unit out of range: 999 \\(1 to 247\\)");
    usage("serve unit -1", {"serve", "--unit", "-1"}, "--unit out of range: -1 \\(1 to 247\\)");
    // --requests takes 0 and anything up to the largest int.
    usage("serve requests -5", {"serve", "--requests", "-5"}, "--requests out of range: -5 \\(0 to 2147483647\\)");
    usage("serve seconds -1", {"serve", "--seconds", "-1"}, "--seconds out of range: -1 [^\n]*");
    // Limits: --timeout 1 to 60000 ms, --retries 0 to 100, --poll 1 to 3600000 ms.
    usage("timeout 0", {"read", "40001", "--timeout", "0"}, "--timeout out of range: 0 \\(1 to 60000\\)");
    usage("timeout no number", {"read", "40001", "--timeout", "2s"}, "--timeout takes a whole number: 2s");
    usage("retries 101", {"read", "40001", "--retries", "101"}, "--retries out of range: 101 \\(0 to 100\\)");
    usage("poll 0", {"read", "40001", "--poll", "0"}, "--poll out of range: 0 \\(1 to 3600000\\)");
    // --count applies only with --poll.
    usage("count without poll", {"read", "40001", "--count", "3"}, "--count needs --poll");
    usage("output xml", {"read", "40001", "--output", "xml"}, "--output takes text, csv or json: xml");
    usage("type double", {"read", "40001", "--type", "double"}, "--type takes word, signed, float, dfloat or ieee32: double");
    usage("word order without ieee32", {"read", "40001", "--word-order", "little"}, "--word-order applies to --type ieee32 only");
    // float writes one value per command, while the other types in writeThenRead take several.
    usage("two fixed-point values", {"write", "40001", "1", "2", "--type", "float"}, "--type float writes one value at a time");
    usage("port 0", {"--port", "0", "read", "40001"}, "--port out of range: 0 [^\n]*");
    // A bad --settings value is reported without the usage line.
    QTest::newRow("settings no settings") << QStringList{"--settings", "fast", "read", "40001"} << "rtu" << ""
                                          << "buslink-cli: Invalid property value: settings \"fast\"\n" << 2 << -1;

    // The other exit codes: exception reply 3, no reply 1, line error 5 (4: checksumErrorIsReported).
    QTest::newRow("exception reply") << QStringList{"read", "40995", "10"} << "rtu" << ""
                                     << "buslink-cli: exception 2: illegal data address\n" << 3 << -1;
    // The slave refuses a write to coil 2500 with exception 2, so exceptions to writes also give
    // exit 3.
    QTest::newRow("exception to a write") << QStringList{"write", "2500", "1"} << "rtu" << ""
                                          << "buslink-cli: exception 2: illegal data address\n" << 3 << -1;
    // The trace shows a single request and a single reply despite --retries 3, so an exception is
    // not retried. 03 E2 is 994, the offset of 40995, and 00 0A is the count of 10.
    QTest::newRow("exception not retried") << QStringList{"read", "40995", "10", "--retries", "3", "--trace"} << "rtu" << ""
                                           << "[^\n]* > 01 03 03 E2 00 0A 65 BF\n[^\n]* < 01 83 02 C0 F1  exception 2 \\(illegal data address\\)\n"
                                              "buslink-cli: exception 2: illegal data address\n"
                                           << 3 << -1;
    // Unit 9 on the silent device: exit 1, one request seen, and the message names the unit and
    // the timeout.
    QTest::newRow("no reply") << QStringList{"--unit", "9", "read", "40001", "--timeout", "300"} << "silent" << ""
                              << "buslink-cli: no reply from unit 9 within 300 ms\n" << 1 << 1;
    // --retries 2 means three tries in all, so the silent device sees three requests and the
    // message counts them.
    QTest::newRow("retries") << QStringList{"read", "40001", "--timeout", "200", "--retries", "2"} << "silent" << ""
                             << "buslink-cli: no reply from unit 1 within 200 ms \\(3 tries\\)\n" << 1 << 3;
    // Function 6 writes one register: 00 00 is register 0 (40001) and 00 07 the value. The retry
    // line sits between the two identical requests.
    QTest::newRow("retries traced") << QStringList{"write", "40001", "7", "--timeout", "150", "--retries", "1", "--trace"} << "silent" << ""
                                    << "[^\n]* > 01 06 00 00 00 07 C8 08\n[^\n]* retry 1 of 1 after: no reply from unit 1 within 150 ms\n"
                                       "[^\n]* > 01 06 00 00 00 07 C8 08\nbuslink-cli: no reply from unit 1 within 150 ms \\(2 tries\\)\n"
                                    << 1 << 2;
    // A port that cannot be opened is a line error, exit 5.
    QTest::newRow("port that does not exist") << QStringList{"--port", "/dev/buslink-none", "read", "40001"} << "rtu" << ""
                                              << "buslink-cli: Cannot open port [^\n]*/dev/buslink-none[^\n]*\n" << 5 << -1;
    // A pseudo-terminal carries bytes without framing, so data bits and parity mean nothing
    // there and are not refused (ASCII lines use 7 data bits); a real line names what it refuses.
    QTest::newRow("7 data bits on a pseudo-terminal") << QStringList{"--settings", "9600,e,7,1", "read", "40001"} << "rtu"
                                                       << "40001 0\n" << "" << 0 << -1;
    // 9 data bits is refused with exit 2 even on a pseudo-terminal.
    QTest::newRow("malformed settings") << QStringList{"--settings", "9600,e,9,1", "read", "40001"} << "rtu" << ""
                                        << "buslink-cli: [^\n]*9600,e,9,1[^\n]*\n" << 2 << -1;

    // Modbus TCP (the libmodbus server holds the same data as the RTU slave).
    QTest::newRow("tcp read") << QStringList{"read", "40001", "3"} << "tcp" << "40001 0\n40002 1\n40003 2\n" << "" << 0 << -1;
    QTest::newRow("tcp coils") << QStringList{"read", "00001", "4", "--mode", "ascii"} << "tcp" << "1 1\n2 0\n3 0\n4 1\n" << "" << 0 << -1;
    // Writes 5 and 6 to the TCP slave. The next row reads them back, so the order matters.
    QTest::newRow("tcp write") << QStringList{"write", "40901", "5", "6"} << "tcp" << "" << "" << 0 << -1;
    QTest::newRow("tcp read back") << QStringList{"read", "40901", "2", "--output", "csv"} << "tcp" << "time,40901,40902\n<ts>,5,6\n"
                                   << "" << 0 << -1;
    // The MBAP header is transaction id 00 01, protocol 00 00 and length 00 06, which counts the
    // unit byte and the five PDU bytes. No CRC follows, and the reply's length is 5.
    QTest::newRow("tcp trace") << QStringList{"--trace", "read", "40005"} << "tcp" << "40005 4\n"
                               << "[^\n]* > 00 01 00 00 00 06 01 03 00 04 00 01\n[^\n]* < 00 01 00 00 00 05 01 03 02 00 04  ok\n"
                               << 0 << -1;
    // An exception gives exit 3 over TCP as well.
    QTest::newRow("tcp exception reply") << QStringList{"read", "40995", "10"} << "tcp" << ""
                                         << "buslink-cli: exception 2: illegal data address\n" << 3 << -1;
    // A refused connection to closedPort is a line error, exit 5. The port in the message is left
    // open.
    QTest::newRow("tcp connection refused") << QStringList{"read", "40001"} << "closed" << ""
                                            << "buslink-cli: Cannot open port 1 \\(cannot connect to tcp://127\\.0\\.0\\.1:\\d+: "
                                               "Connection refused\\)\n"
                                            << 5 << -1;
    usage("endpoint without a port", {"--port", "tcp://192.0.2.10", "read", "40001"}, "--port: \"tcp://192.0.2.10\": no port \\(HOST:PORT\\)");
    usage("endpoint port 0", {"--port", "tcp://192.0.2.10:0", "read", "40001"},
          "--port: \"tcp://192.0.2.10:0\": port \"0\" is not 1 to 65535");
    usage("endpoint of another scheme", {"--port", "udp://192.0.2.10:502", "read", "40001"},
          "--port: \"udp://192.0.2.10:502\": unknown scheme udp:// \\(tcp:// or rtu\\+tcp://\\)");
    usage("endpoint without a host", {"--port", "rtu+tcp://:4001", "serve"}, "--port: \"rtu\\+tcp://:4001\": no host \\(HOST:PORT\\)");
    // --max-clients takes 1 to 1000. --allow takes an address with an optional prefix length, and
    // /40 is beyond an IPv4 address's 32 bits.
    usage("serve max-clients 0", {"serve", "--max-clients", "0"}, "--max-clients out of range: 0 \\(1 to 1000\\)");
    usage("serve allow no network", {"serve", "--allow", "192.0.2.0/40"},
          "--allow: \"192.0.2.0/40\" is no address or network \\(ADDRESS\\[/BITS\\]\\)");
    // serve's own options are refused by read and write.
    usage("read-only is serve's", {"read", "40001", "--read-only"}, "--read-only is not an option of read");
    usage("allow is serve's", {"write", "40001", "1", "--allow", "127.0.0.1"}, "--allow is not an option of write");
}

void TestBuslinkCli::commandLines()
{
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, exitCode);
    QFETCH(int, requests);
    silent.read(0, 20);  // nothing left from an earlier row
    const Run r = cli(args, lineFor(line));
    // Both streams are matched as whole outputs, so an empty pattern requires that stream to be
    // empty.
    QVERIFY2(wholeOutput(out).match(r.out).hasMatch(), qPrintable("stdout: " + r.out));
    QVERIFY2(wholeOutput(err).match(r.err).hasMatch(), qPrintable("stderr: " + r.err));
    QCOMPARE(r.exitCode, exitCode);
    // Only rows on the silent device count requests. A read or single write is unit, function, two
    // address bytes, two count or value bytes and two CRC bytes, so the retries row's three tries
    // arrive as 24 bytes.
    if (requests >= 0) {
        const QByteArray seen = silent.read(0, 100);
        QCOMPARE(seen.size() % 8, 0);  // whole requests of 8 bytes
        QCOMPARE(int(seen.size() / 8), requests);
    }
}

void TestBuslinkCli::traceShowsEveryFrame()
{
    // The trace goes to stderr, and stdout is the same as in an untraced run.
    const Run r = cli({"--trace", "read", "40005", "1"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString("40005 4\n"));
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    // A single read with no retry gives exactly one request line and one reply line.
    QCOMPARE(lines.size(), 2);
    // Trace lines start with the time of day only. 00 04 is register 4 (40005), 00 01 the count,
    // and C5 CB the CRC.
    QVERIFY2(QRegularExpression(R"(^\d\d:\d\d:\d\d\.\d{3} > 01 03 00 04 00 01 C5 CB$)").match(lines[0]).hasMatch(), qPrintable(lines[0]));
    // The reply carries byte count 02 and value 00 04, then the CRC, two spaces and the verdict
    // "ok".
    QVERIFY2(QRegularExpression(R"(^\d\d:\d\d:\d\d\.\d{3} < 01 03 02 00 04 B9 87  ok$)").match(lines[1]).hasMatch(), qPrintable(lines[1]));
    // For an exception reply the trace's verdict names the exception, and the exit code is 3.
    const Run e = cli({"--trace", "read", "40995", "10"});
    QCOMPARE(e.exitCode, 3);
    QVERIFY2(e.err.contains("  exception 2 (illegal data address)\n"), qPrintable(e.err));
}

void TestBuslinkCli::checksumErrorIsReported()
{
    // The test plays the device on this pseudo-terminal, so it can send a damaged reply.
    PtyPair device;
    QProcess p;
    // QProcess is used instead of cli() because the test must answer while the program waits for a
    // reply.
    p.start(program(), {"--port", device.devicePath(), "--settings", "9600,n,8,1", "read", "40001", "--trace"});
    QVERIFY(p.waitForStarted());
    // Waits up to 5000 ms for the 8-byte request: unit 1, function 3, register 0, count 1.
    const QByteArray request = device.read(8, 5000);
    QCOMPARE(request.toHex(), QByteArray("010300000001840a"));
    // 01 03 02 00 07 is unit 1, function 3, two data bytes and the value 7. AppendCRC adds the two
    // CRC bytes.
    QByteArray reply = buslink::AppendCRC(QByteArray::fromHex("0103020007"));
    // Flipping the lowest bit of the last CRC byte keeps the frame's length and data but makes the
    // checksum wrong.
    reply[reply.size() - 1] = char(reply[reply.size() - 1] ^ 1);
    QVERIFY(device.write(reply));
    QVERIFY(p.waitForFinished(5000));
    // A checksum error gives exit 4.
    QCOMPARE(p.exitCode(), 4);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains("  CRC error\n"), qPrintable(err));  // the trace's verdict
    // After the trace lines, the last line on stderr names the error and the unit.
    QVERIFY2(err.endsWith("\nbuslink-cli: checksum error (CRC) in the reply from unit 1\n"), qPrintable(err));
}

// Ctrl+C ends a poll that has no end of its own: the polls printed so far, a summary, exit 0.
void TestBuslinkCli::interruptedPollEndsWithASummary()
{
    QProcess p;
    // With no --count the polling ends only on a signal. 40002 holds 1.
    p.start(program(), {"read", "40002", "--poll", "100", "--port", line->endA()});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    QDeadlineTimer deadline(10000);
    // Reads until two lines have arrived, 10 s have passed or the process has stopped, so the
    // signal comes while polling is under way.
    while (out.count('\n') < 2 && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        out += p.readAllStandardOutput();
    }
    // Fails here if the program died or never printed.
    QVERIFY2(out.count('\n') >= 2, out.constData());
    ::kill(pid_t(p.processId()), SIGINT);
    // SIGINT must lead to a normal exit with code 0, not to death by the signal.
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QRegularExpressionMatch summary = QRegularExpression(R"(^buslink-cli: (\d+) polls, 0 failed\n$)").match(err);
    QVERIFY2(summary.hasMatch(), qPrintable(err));
    // The summary's count equals the number of lines printed, so no poll is counted without being
    // printed, or printed without being counted.
    QCOMPARE(out.count('\n'), summary.captured(1).toInt());  // every poll counted was printed
    for (const QByteArray& l : out.split('\n'))
        if (!l.isEmpty()) QVERIFY2(l.endsWith(" 40002=1"), l.constData());
}

void TestBuslinkCli::serveOverTcp_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QStringList>("serveArgs");
    QTest::addColumn<QString>("client");       // libmodbus (Modbus TCP) or pymodbus-rtu (RTU frames over TCP)
    QTest::addColumn<QStringList>("clientArgs");  // the unit, then the operations
    QTest::addColumn<QString>("clientOut");
    QTest::addColumn<QString>("serveOut");     // a pattern of serve's whole output (see wholeOutput)
    QTest::addColumn<QString>("serveErr");
    // The transaction id can be any two bytes, so the pattern accepts any hex pair.
    const QString tid = "[0-9A-F]{2} [0-9A-F]{2}";
    // serve's start line names the scheme, address, port and framing. Each request then gets one
    // line with the function, the request bytes, "->" and the reply bytes. Register 0 reads as 0.
    QTest::newRow("the start line names MBAP") << "tcp" << QStringList{} << "libmodbus" << QStringList{"1", "read-holding", "0", "1"}
                                               << "read-holding 0 1 OK 0\nDONE\n"
                                               << "serving unit 1 on tcp://127\\.0\\.0\\.1:\\d+ \\(mbap\\)\n"
                                                  "function 3 quantity \\d+: " + tid + " 00 00 00 06 01 03 00 00 00 01 -> " + tid +
                                                  " 00 00 00 05 01 03 02 00 00\n" << "";
    // rtu+tcp carries RTU frames with their CRC over TCP, with no MBAP header. The client is the
    // Python script in rtu mode.
    QTest::newRow("rtu frames over rtu+tcp") << "rtu+tcp" << QStringList{} << "pymodbus-rtu" << QStringList{"1", "read-holding", "0", "1"}
                                             << "read-holding 0 1 OK 0\nDONE\n"
                                             << "serving unit 1 on rtu\\+tcp://127\\.0\\.0\\.1:\\d+ \\(rtu\\)\n"
                                                "function 3 quantity \\d+: 01 03 00 00 00 01 84 0A -> 01 03 02 00 00 B8 44\n" << "";
    // With --read-only, writes get exception 1 and reads still work. An exception reply sets the
    // function code's high bit: 86 for function 6, 85 for function 5.
    QTest::newRow("read-only") << "tcp" << QStringList{"--read-only"} << "libmodbus"
                               << QStringList{"1", "write-register", "0", "9", "write-coil", "0", "1", "read-holding", "0", "1"}
                               << "write-register 0 9 EXCEPTION 1\nwrite-coil 0 1 EXCEPTION 1\nread-holding 0 1 OK 0\nDONE\n"
                               << "serving unit 1 on [^\n]* \\(mbap, read-only\\)\n"
                                  "function 6 quantity \\d+: [^\n]* -> " + tid + " 00 00 00 03 01 86 01\n"
                                  "function 5 quantity \\d+: [^\n]* -> " + tid + " 00 00 00 03 01 85 01\n"
                                  "function 3 quantity \\d+: [^\n]*\n" << "";
    // A request addressed to unit 255 is answered by a serve running as unit 4, with FF echoed in
    // the reply.
    QTest::newRow("unit 255 is this device, another unit is not there") << "tcp" << QStringList{"--unit", "4"} << "libmodbus"
        << QStringList{"255", "read-holding", "0", "1"} << "read-holding 0 1 OK 0\nDONE\n"
        << "serving unit 4 on [^\n]*\nfunction 3 quantity \\d+: [^\n]* 01 -> " + tid + " 00 00 00 05 FF 03 02 00 00\n" << "";
    // A request for unit 9 gets exception 11 (0x0B), with 09 echoed.
    QTest::newRow("another unit") << "tcp" << QStringList{"--unit", "4"} << "libmodbus" << QStringList{"9", "read-holding", "0", "1"}
                                  << "read-holding 0 1 EXCEPTION 11\nDONE\n"
                                  << "serving unit 4 on [^\n]*\nfunction 3 quantity \\d+: [^\n]* -> " + tid + " 00 00 00 03 09 83 0B\n" << "";
    QTest::newRow("allowed: this address") << "tcp" << QStringList{"--allow", "10.0.0.0/8", "--allow", "127.0.0.1"} << "libmodbus"
                                           << QStringList{"1", "read-holding", "0", "1"} << "read-holding 0 1 OK 0\nDONE\n"
                                           << "serving unit 1 on [^\n]*\nfunction 3 quantity \\d+: [^\n]*\n" << "";
    // A client outside every --allow is dropped without a reply, so the client prints ERROR, and
    // serve logs the refusal on stderr.
    QTest::newRow("not allowed: dropped at once") << "tcp" << QStringList{"--allow", "127.0.0.2"} << "libmodbus"
                                                  << QStringList{"1", "read-holding", "0", "1"}
                                                  << "read-holding 0 1 ERROR [^\n]+\nDONE\n" << "serving unit 1 on [^\n]*\n"
                                                  << "buslink-cli: connection from 127\\.0\\.0\\.1:\\d+ refused: not an allowed address\n";
}

// serve on a loopback endpoint, an independent client run to its end, then serve
// stopped (SIGTERM): what each printed.
void TestBuslinkCli::serveOverTcp()
{
    QFETCH(QString, scheme);
    QFETCH(QStringList, serveArgs);
    QFETCH(QString, client);
    QFETCH(QStringList, clientArgs);
    QFETCH(QString, clientOut);
    QFETCH(QString, serveOut);
    QFETCH(QString, serveErr);
    // A port that was free a moment ago goes into serve's endpoint.
    const quint16 port = freePort();
    QProcess serve;
    serve.start(program(), QStringList{"serve", "--port", QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port)} + serveArgs);
    QVERIFY(serve.waitForStarted());
    QByteArray out;
    QDeadlineTimer deadline(5000);
    // Waits up to 5 s for the start line, so the client connects only once serve is listening.
    while (!out.contains('\n') && !deadline.hasExpired() && serve.state() == QProcess::Running) {
        serve.waitForReadyRead(100);
        out += serve.readAllStandardOutput();
    }
    QVERIFY2(out.startsWith("serving unit"), out.constData());
    // The libmodbus client gets host, port and then the row's arguments. The Python script gets
    // host:port and "rtu" framing before them.
    const Run c = client == "libmodbus"
                      ? runProgram(tcpClient(), QStringList{"127.0.0.1", QString::number(port)} + clientArgs, 20000)
                      : runProgram(PeerProcess::python(),
                                   QStringList{PeerProcess::sourceDir() + "/tcp/peers/pymodbus_tcp_master.py",
                                               QStringLiteral("127.0.0.1:%1").arg(port), "rtu"} + clientArgs,
                                   20000);
    // terminate() sends SIGTERM. serve must exit 0, and its output is read after it ends, so every
    // request line is there.
    serve.terminate();
    QVERIFY(serve.waitForFinished(5000));
    QCOMPARE(serve.exitCode(), 0);
    out += serve.readAllStandardOutput();
    QVERIFY2(wholeOutput(clientOut).match(c.out).hasMatch(), qPrintable("client: " + c.out + c.err));
    QVERIFY2(wholeOutput(serveOut).match(QString::fromLatin1(out)).hasMatch(), qPrintable("serve: " + out));
    const QString err = QString::fromUtf8(serve.readAllStandardError());
    // stderr is empty in every row except the refused one.
    QVERIFY2(wholeOutput(serveErr).match(err).hasMatch(), qPrintable("serve: " + err));
}

// --max-clients 1: while one client holds its connection a second is refused; the
// first is served all along.
void TestBuslinkCli::serveRefusesClientsBeyondItsLimit()
{
    const quint16 port = freePort();
    QProcess serve;
    serve.start(program(), {"serve", "--port", QStringLiteral("tcp://127.0.0.1:%1").arg(port), "--max-clients", "1"});
    QVERIFY(serve.waitForStarted());
    // Waits for the start line, so the clients connect only after serve is listening.
    QVERIFY(serve.waitForReadyRead(5000));
    QProcess first;
    // The first client pauses 1500 ms between its two reads and holds its connection meanwhile.
    first.start(tcpClient(), {"127.0.0.1", QString::number(port), "1", "read-holding", "0", "1", "pause", "1500",
                              "read-holding", "0", "1"});
    QByteArray firstOut;
    QDeadlineTimer deadline(5000);
    // Waits for the first read's line, so the second client runs while the first holds the only
    // slot.
    while (!firstOut.contains('\n') && !deadline.hasExpired()) {
        first.waitForReadyRead(100);
        firstOut += first.readAllStandardOutput();
    }
    QCOMPARE(firstOut, QByteArray("read-holding 0 1 OK 0\n"));
    // The second client runs during the first one's pause, is refused, and prints ERROR, then
    // DONE.
    const Run second = runProgram(tcpClient(), {"127.0.0.1", QString::number(port), "1", "read-holding", "0", "1"}, 10000);
    QVERIFY2(QRegularExpression("^read-holding 0 1 ERROR [^\n]+\nDONE\n$").match(second.out).hasMatch(), qPrintable(second.out));
    QVERIFY(first.waitForFinished(10000));
    firstOut += first.readAllStandardOutput();
    // The first client completes both reads, so refusing the second did not disturb it.
    QCOMPARE(firstOut, QByteArray("read-holding 0 1 OK 0\nread-holding 0 1 OK 0\nDONE\n"));
    serve.terminate();
    QVERIFY(serve.waitForFinished(5000));
    const QString err = QString::fromUtf8(serve.readAllStandardError());
    // stderr holds exactly one line: one connection refused because of the limit.
    QVERIFY2(QRegularExpression("^buslink-cli: connection from 127\\.0\\.0\\.1:\\d+ refused: 1 clients already\n$").match(err).hasMatch(),
             qPrintable(err));
}

// QTEST_GUILESS_MAIN builds a QCoreApplication and runs the slots. The Q_OBJECT class is declared
// in this .cpp file, so the .moc file included below supplies its meta-object.
QTEST_GUILESS_MAIN(TestBuslinkCli)
#include "test_buslink_cli.moc"
