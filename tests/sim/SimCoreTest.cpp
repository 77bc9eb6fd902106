// The simulator's core without a line: references, settings, request framing (RTU,
// and Modbus TCP with its listen endpoints), the actuator model, the fault plan and
// the simulator's frame handling, from tables.
#include "ActuatorModel.h"
#include "FaultPlan.h"
#include "RtuFraming.h"
#include "SimOptions.h"
#include "Simulator.h"
#include "TcpFraming.h"

#include <QTest>

#include <functional>

using namespace actuatorsim;

using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<int>;
using Scenario = std::function<void(ActuatorModel&)>;
// Qt's data-driven tests need these types registered before they can be used as column types.
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(std::vector<Bytes>)

namespace {
Bytes hex(const char* text)
{
    const QByteArray bytes = QByteArray::fromHex(text);
    return Bytes(bytes.begin(), bytes.end());
}

// The check value is appended low byte first, which is the order hasValidCrc and the framer are
// tested against below.
Bytes withCrc(const char* text)
{
    Bytes frame = hex(text);
    const std::uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Coil writes carry 1 or 0 as their value, the same form parseRequest produces from an FF00 or
// 0000 on the wire.
Request coilWrite(int coil, bool on) { return Request{1, 5, Table::Coil, coil, 1, true, {std::uint16_t(on ? 1 : 0)}}; }
Request registerWrite(int offset, int value)
{
    return Request{1, 6, Table::HoldingRegister, offset, 1, true, {std::uint16_t(value)}};
}

// A 2-second stroke keeps runUntilStopped short. The start position uses the scale on which a full
// opening ends at 1000 and a full closing at 0, as the stroke test asserts.
ModelOptions fastModel(int positionTenths = 0)
{
    ModelOptions options;
    options.strokeSeconds = 2.0;
    options.positionTenths = positionTenths;
    return options;
}

// Reads 11 consecutive holding registers starting at first. The profile tests compare exactly
// these 11 values.
Values profile(const ActuatorModel& model, int first)
{
    Values values;
    for (int k = 0; k <= 10; ++k) values.push_back(model.value(Table::HoldingRegister, first + k));
    return values;
}

// The 100000-step cap ends the loop even if the model never stops. At 1 ms steps that is 100
// seconds, well past a 2-second stroke.
void runUntilStopped(ActuatorModel& model, double stepMs)
{
    for (int i = 0; i < 100000 && model.isMoving(); ++i) model.advance(stepMs);
}
}  // namespace

class SimCoreTest : public QObject {
    Q_OBJECT

private slots:
    void references_data();
    void references();
    void lineSettings_data();
    void lineSettings();
    void registerCodesRoundTrip();
    void framer_data();
    void framer();
    void requestChecks_data();
    void requestChecks();
    void listenEndpoints_data();
    void listenEndpoints();
    void mbapCuts_data();
    void mbapCuts();
    void mbapUnitsAndReplies();
    void fullStrokeProfileIsIndependentOfStep_data();
    void fullStrokeProfileIsIndependentOfStep();
    void partStrokeLeavesUnpassedMarksAtZero();
    void commandEffects_data();
    void commandEffects();
    void powerCycleAppliesPendingSettings();
    void communicationLossTimer();
    void exceptionRules_data();
    void exceptionRules();
    void faultPlanIsDeterministic();
    void silencePlan();
    void simulatorReplies_data();
    void simulatorReplies();
    void consoleCommands_data();
    void consoleCommands();
};

void SimCoreTest::references_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("offset");
    // The leading digit or digits pick the table and the rest is one-based, so "5" is coil offset
    // 4 and "40026" is holding offset 25. Five- and six-digit forms name the same register.
    QTest::newRow("coil 5") << "5" << true << int(Table::Coil) << 4;
    QTest::newRow("coil 000005") << "000005" << true << int(Table::Coil) << 4;
    QTest::newRow("10001") << "10001" << true << int(Table::DiscreteInput) << 0;
    QTest::newRow("100024") << "100024" << true << int(Table::DiscreteInput) << 23;
    QTest::newRow("30004") << "30004" << true << int(Table::InputRegister) << 3;
    QTest::newRow("40026") << "40026" << true << int(Table::HoldingRegister) << 25;
    QTest::newRow("400026") << "400026" << true << int(Table::HoldingRegister) << 25;
    QTest::newRow("400057") << "400057" << true << int(Table::HoldingRegister) << 56;
    // Address 0 in any table, table prefix 2, seven digits, a sign or letters are all refused.
    QTest::newRow("0") << "0" << false << 0 << 0;
    QTest::newRow("40000") << "40000" << false << 0 << 0;
    QTest::newRow("400000") << "400000" << false << 0 << 0;
    QTest::newRow("20001") << "20001" << false << 0 << 0;
    QTest::newRow("seven digits") << "4000001" << false << 0 << 0;
    QTest::newRow("sign") << "-5" << false << 0 << 0;
    QTest::newRow("text") << "coil" << false << 0 << 0;
}

void SimCoreTest::references()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, table);
    QFETCH(int, offset);
    const auto reference = parseReference(text.toStdString());
    QCOMPARE(reference.has_value(), valid);
    if (!valid) return;
    QCOMPARE(int(reference->table), table);
    QCOMPARE(reference->offset, offset);
    // Printing a reference in six-digit form and parsing it again must give the same reference.
    QCOMPARE(parseReference(sixDigit(*reference)), reference);
}

void SimCoreTest::lineSettings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalised");  // empty: refused
    // Normalising drops blanks and lower-cases the parity letter. Only 8 data bits, stop bits 1 or
    // 2, parity n/e/o and listed baud rates are accepted.
    QTest::newRow("9600,e,8,1") << "9600,e,8,1" << "9600,e,8,1";
    QTest::newRow("upper-case parity") << "115200,N,8,2" << "115200,n,8,2";
    QTest::newRow("blanks") << " 300 , o , 8 , 1 " << "300,o,8,1";
    QTest::newRow("7 data bits") << "9600,e,7,1" << "";
    QTest::newRow("baud not in the list") << "9601,e,8,1" << "";
    QTest::newRow("3 stop bits") << "9600,e,8,3" << "";
    QTest::newRow("mark parity") << "9600,m,8,1" << "";
    QTest::newRow("three fields") << "9600,e,8" << "";
    QTest::newRow("empty") << "" << "";
}

void SimCoreTest::lineSettings()
{
    QFETCH(QString, text);
    QFETCH(QString, normalised);
    const auto settings = parseLineSettings(text.toStdString());
    QCOMPARE(settings.has_value(), !normalised.isEmpty());
    if (settings) QCOMPARE(QString::fromStdString(settings->text()), normalised);
}

void SimCoreTest::registerCodesRoundTrip()
{
    // Codes 1 to 10 follow this table in order. A rate not in it gives code 0, and code 0 gives no
    // rate.
    const int rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(baudCode(rates[i]), i + 1);
        QCOMPARE(*baudFromCode(i + 1), rates[i]);
    }
    QCOMPARE(baudCode(1234), 0);
    QVERIFY(!baudFromCode(0));
    // Codes 0 to 5 run parity n, e, o, each with 1 then 2 stop bits. Code 6 is refused and the
    // test checks only the return value.
    const char* expected[] = {"9600,n,8,1", "9600,n,8,2", "9600,e,8,1", "9600,e,8,2", "9600,o,8,1", "9600,o,8,2"};
    for (int code = 0; code < 6; ++code) {
        LineSettings s;
        QVERIFY(applyParityStopCode(code, s));
        QCOMPARE(QString::fromStdString(s.text()), QString(expected[code]));
        QCOMPARE(parityStopCode(s.parity, s.stopBits), code);
    }
    LineSettings s;
    QVERIFY(!applyParityStopCode(6, s));
}

void SimCoreTest::framer_data()
{
    // The total of frames returned by feed while bytes arrive is compared with framesBeforeGap,
    // and the frames released by expire after the line goes quiet are compared with
    // framesAfterGap.
    QTest::addColumn<std::vector<Bytes>>("chunks");  // fed 1 ms apart
    QTest::addColumn<int>("framesBeforeGap");
    QTest::addColumn<int>("framesAfterGap");
    QTest::addColumn<int>("discarded");
    const Bytes read = withCrc("010300050001");
    // A function 16 request whose length the framer can only learn from its byte count field.
    const Bytes write16 = withCrc("011000060002040001000A");
    QTest::newRow("one request") << std::vector<Bytes>{read} << 1 << 0 << 0;
    QTest::newRow("two in one chunk") << std::vector<Bytes>{concat({read, write16})} << 2 << 0 << 0;
    QTest::newRow("split") << std::vector<Bytes>{Bytes(read.begin(), read.begin() + 5), Bytes(read.begin() + 5, read.end())}
                           << 1 << 0 << 0;
    // The three junk bytes ahead of a good frame are counted as discarded, and the frame still
    // comes out on arrival.
    QTest::newRow("garbage in front") << std::vector<Bytes>{concat({hex("FF0103"), read})} << 1 << 0 << 3;
    Bytes bad = read;
    // Byte 7 is the high check byte of the 8-byte read, so the whole frame fails its check and all
    // 8 bytes end up discarded.
    bad[7] ^= 0x40;
    // Sliding past the bad bytes meets an unknown function code; the good frame is found once the line is quiet.
    QTest::newRow("bad CRC then good") << std::vector<Bytes>{bad, read} << 0 << 1 << 8;
    QTest::newRow("bad CRC alone") << std::vector<Bytes>{bad} << 0 << 0 << 8;
    // Six of the eight bytes: never complete, so all 6 are discarded once the line is quiet.
    QTest::newRow("cut short") << std::vector<Bytes>{Bytes(read.begin(), read.begin() + 6)} << 0 << 0 << 6;
    // Function 0x41 has no known length, so the frame can only be taken whole when the gap comes,
    // and then only because its check bytes are valid.
    QTest::newRow("unknown function, taken at the gap") << std::vector<Bytes>{withCrc("0141")} << 0 << 1 << 0;
    // The same unknown function without valid check bytes: all 4 bytes are thrown away at the gap.
    QTest::newRow("unknown function junk") << std::vector<Bytes>{hex("0141FFFF")} << 0 << 0 << 4;
}

void SimCoreTest::framer()
{
    QFETCH(std::vector<Bytes>, chunks);
    QFETCH(int, framesBeforeGap);
    QFETCH(int, framesAfterGap);
    QFETCH(int, discarded);
    // The expectations rely on the line counting as quiet somewhere between 5 and 25 after the
    // last byte, on the same clock as the times passed to feed and expire.
    RtuFramer framer(20);
    // Each chunk gets the next millisecond, so successive chunks arrive 1 ms apart and never open
    // a gap between them.
    std::int64_t now = 1000;
    int before = 0;
    for (const auto& chunk : chunks) before += int(framer.feed(chunk.data(), chunk.size(), now++).size());
    QCOMPARE(before, framesBeforeGap);
    QCOMPARE(int(framer.expire(now + 5).size()), 0);  // not quiet long enough yet
    const auto after = framer.expire(now + 25);
    QCOMPARE(int(after.size()), framesAfterGap);
    for (const auto& frame : after) QVERIFY(hasValidCrc(frame.data(), frame.size()));
    QCOMPARE(framer.discardedBytes(), long(discarded));
    // After the gap has been handled, nothing may stay buffered, whether it was released as a
    // frame or discarded.
    QVERIFY(!framer.hasPending());
}

void SimCoreTest::listenEndpoints_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("printed");  // the PORT line's text for port 1502; empty: refused
    QTest::addColumn<QString>("why");
    // text(1502) prints the port actually bound, so an endpoint typed with port 0 or 502 prints as
    // 1502. localhost prints as 127.0.0.1.
    QTest::newRow("modbus tcp on loopback") << "tcp://127.0.0.1:1502" << "tcp://127.0.0.1:1502" << "";
    QTest::newRow("rtu over tcp") << "rtu+tcp://192.0.2.7:4001" << "rtu+tcp://192.0.2.7:1502" << "";
    QTest::newRow("localhost") << "tcp://localhost:0" << "tcp://127.0.0.1:1502" << "";
    QTest::newRow("every interface, typed") << "tcp://0.0.0.0:502" << "tcp://0.0.0.0:1502" << "";
    QTest::newRow("ipv6") << "tcp://[::1]:1502" << "tcp://[::1]:1502" << "";
    // Shortened IPv4 forms and host names are refused with the same explanation, which quotes the
    // address as typed.
    QTest::newRow("short form of 0.0.0.0") << "tcp://0:1502" << ""
                                           << "'0' is no IP address (write it in full, as 127.0.0.1 or [::1]; 0.0.0.0 is every interface)";
    QTest::newRow("short form of 127.0.0.1") << "tcp://127.1:1502" << "" << "'127.1' is no IP address (write it in full, as 127.0.0.1 or [::1]; 0.0.0.0 is every interface)";
    QTest::newRow("a name") << "tcp://plant.example:502" << "" << "'plant.example' is no IP address (write it in full, as 127.0.0.1 or [::1]; 0.0.0.0 is every interface)";
    QTest::newRow("no address") << "tcp://:502" << "" << "'' is no IP address (write it in full, as 127.0.0.1 or [::1]; 0.0.0.0 is every interface)";
    QTest::newRow("no port") << "tcp://127.0.0.1" << "" << "no port (ADDRESS:PORT)";
    QTest::newRow("port too big") << "tcp://127.0.0.1:65536" << "" << "port '65536' is not 0 to 65535";
    QTest::newRow("another scheme") << "udp://127.0.0.1:502" << "" << "want tcp://ADDRESS:PORT or rtu+tcp://ADDRESS:PORT";
    QTest::newRow("ipv6 without its port") << "tcp://[::1]" << "" << "want [IPv6-ADDRESS]:PORT";
}

void SimCoreTest::listenEndpoints()
{
    QFETCH(QString, text);
    QFETCH(QString, printed);
    QFETCH(QString, why);
    std::string reason;
    const auto e = parseListenEndpoint(text.toStdString(), reason);
    QCOMPARE(bool(e), !printed.isEmpty());
    if (e) QCOMPARE(QString::fromStdString(e->text(1502)), printed);
    else QCOMPARE(QString::fromStdString(reason), why);
}

void SimCoreTest::mbapCuts_data()
{
    QTest::addColumn<Bytes>("stream");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("transaction");
    QTest::addColumn<QString>("problem");
    // Short names for the three cut results, to keep the rows readable.
    const int W = MbapCut::Whole, M = MbapCut::NeedMore, I = MbapCut::Invalid;
    // The header is transaction 0007, protocol 0000 and length 0006. The length counts the unit
    // byte plus 5 function bytes, so the whole message is 6 + 6 = 12 bytes.
    QTest::newRow("a read") << hex("00070000000601030000000A") << W << 12 << 7 << "";
    // Bytes after the first message do not change the cut; its length stays 12 and the rest is
    // left for the next cut.
    QTest::newRow("a read and more") << hex("00070000000601030000000A0008") << W << 12 << 7 << "";
    QTest::newRow("header cut short") << hex("000700") << M << 0 << 0 << "";
    QTest::newRow("pdu still coming") << hex("0007000000060103") << M << 0 << 0 << "";
    // A full header with a non-zero protocol id is refused outright rather than waiting for more
    // bytes.
    QTest::newRow("protocol id 1") << hex("0007000100060103") << I << 0 << 0 << "protocol id 1";
    // Lengths 0 and 1 leave no room for a function code, and 300 is too large; each problem text
    // names the value read.
    QTest::newRow("length 0") << hex("000700000000") << I << 0 << 0 << "length 0";
    QTest::newRow("length 1") << hex("00070000000101") << I << 0 << 0 << "length 1";
    QTest::newRow("length 300") << hex("00070000012C01") << I << 0 << 0 << "length 300";
}

void SimCoreTest::mbapCuts()
{
    QFETCH(Bytes, stream);
    QFETCH(int, status);
    QFETCH(int, length);
    QFETCH(int, transaction);
    QFETCH(QString, problem);
    const MbapCut cut = cutMbap(stream.data(), stream.size());
    QCOMPARE(int(cut.status), status);
    QCOMPARE(int(cut.length), length);
    QCOMPARE(int(cut.transaction), transaction);
    QCOMPARE(QString::fromStdString(cut.problem), problem);
    // Rebuilding a message from the cut's transaction and unit bytes must reproduce exactly the
    // bytes the cut took.
    if (status == MbapCut::Whole) QCOMPARE(mbapAdu(cut.transaction, cut.unitBytes), Bytes(stream.begin(), stream.begin() + length));
}

// Unit ids 0 and 255 reach the module as its own unit and are answered under the id
// they came with; a reply the fault plan corrupted goes with protocol id FFFF.
void SimCoreTest::mbapUnitsAndReplies()
{
    // Unit FF becomes the module's unit 9 with check bytes added, giving an RTU frame the module
    // can parse.
    QCOMPARE(requestForModule(hex("FF0300050001"), 9), withCrc("090300050001"));
    QCOMPARE(requestForModule(hex("000300050001"), 9), withCrc("090300050001"));
    // Any other unit is passed through unchanged, so the module can then ignore it.
    QCOMPARE(requestForModule(hex("070300050001"), 9), withCrc("070300050001"));
    // The check bytes are dropped and the header length 0005 counts the unit byte plus 4 reply
    // bytes.
    QCOMPARE(mbapReply(withCrc("0903020001"), 0x1234, 255), hex("123400000005FF03020001"));
    Bytes corrupted = withCrc("0903020001");
    // Flipping both check bytes makes the module's reply fail its check, which is the case that
    // gets the FFFF protocol id.
    corrupted[corrupted.size() - 1] ^= 0xFF;
    corrupted[corrupted.size() - 2] ^= 0xFF;
    QCOMPARE(mbapReply(corrupted, 0x1234, 9), hex("1234FFFF00050903020001"));
    // A request for an absent unit gets exception 0x0B under its own unit and function code 0x83.
    QCOMPARE(noDeviceReply(hex("070300050001")), hex("07830B"));
}

void SimCoreTest::requestChecks_data()
{
    QTest::addColumn<Bytes>("frame");
    QTest::addColumn<int>("check");
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("offset");
    QTest::addColumn<Values>("values");
    // Reads carry no values, so only the table and the zero-based offset are checked.
    QTest::newRow("read 25 holding") << withCrc("010300070019") << int(RequestCheck::Ok) << int(Table::HoldingRegister) << 7 << Values{};
    QTest::newRow("read 125") << withCrc("01030000007D") << int(RequestCheck::Ok) << int(Table::HoldingRegister) << 0 << Values{};
    QTest::newRow("read 126") << withCrc("01030000007E") << int(RequestCheck::IllegalValue) << 0 << 0 << Values{};
    QTest::newRow("read 0 coils") << withCrc("010100000000") << int(RequestCheck::IllegalValue) << 0 << 0 << Values{};
    // FF00 becomes the value 1. Any other value than FF00 or 0000, such as 1234, is refused as an
    // illegal value.
    QTest::newRow("coil on") << withCrc("01050004FF00") << int(RequestCheck::Ok) << int(Table::Coil) << 4 << Values{1};
    QTest::newRow("coil 1234") << withCrc("010500041234") << int(RequestCheck::IllegalValue) << 0 << 0 << Values{};
    QTest::newRow("write 400 to 40007") << withCrc("010600060190") << int(RequestCheck::Ok) << int(Table::HoldingRegister) << 6
                                        << Values{400};
    QTest::newRow("write two") << withCrc("011000060002040001000A") << int(RequestCheck::Ok) << int(Table::HoldingRegister) << 6
                               << Values{1, 10};
    QTest::newRow("byte count wrong") << withCrc("011000060002030001000A") << int(RequestCheck::IllegalValue) << 0 << 0
                                      << Values{};
    // Offset 4, count 4, and data byte 05 read least significant bit first give 1,0,1,0.
    QTest::newRow("coils 5 to 8") << withCrc("010F000400040105") << int(RequestCheck::Ok) << int(Table::Coil) << 4
                                  << Values{1, 0, 1, 0};
    // 0x2B is not among the functions parsed, so the check reports an illegal function rather than
    // a bad value.
    QTest::newRow("function 43") << withCrc("012B0E010000") << int(RequestCheck::IllegalFunction) << 0 << 0 << Values{};
}

void SimCoreTest::requestChecks()
{
    QFETCH(Bytes, frame);
    QFETCH(int, check);
    QFETCH(int, table);
    QFETCH(int, offset);
    QFETCH(Values, values);
    const ParsedRequest parsed = parseRequest(frame);
    QCOMPARE(int(parsed.check), check);
    if (parsed.check != RequestCheck::Ok) return;
    QCOMPARE(int(parsed.request.table), table);
    QCOMPARE(parsed.request.offset, offset);
    QCOMPARE(Values(parsed.request.values.begin(), parsed.request.values.end()), values);
}

void SimCoreTest::fullStrokeProfileIsIndependentOfStep_data()
{
    // The same profile values must come out for every step size, including one step longer than
    // the whole 2-second stroke.
    QTest::addColumn<double>("stepMs");
    QTest::newRow("1 ms") << 1.0;
    QTest::newRow("7 ms") << 7.0;
    QTest::newRow("20 ms") << 20.0;
    QTest::newRow("333 ms") << 333.0;
    QTest::newRow("whole stroke at once") << 5000.0;
}

void SimCoreTest::fullStrokeProfileIsIndependentOfStep()
{
    QFETCH(double, stepMs);
    ActuatorModel model(fastModel());
    // Coil 2 starts opening. serve returns 0 when the write is accepted.
    QCOMPARE(model.serve(coilWrite(2, true)), 0);
    runUntilStopped(model, stepMs);
    QCOMPARE(model.positionTenths(), 1000);
    // The 11 values recorded over the opening stroke. The test requires them to match exactly for
    // every step size.
    QCOMPARE(profile(model, reg::OpenProfile), (Values{55, 21, 21, 22, 22, 23, 23, 24, 24, 25, 50}));
    QCOMPARE(model.serve(coilWrite(1, true)), 0);
    runUntilStopped(model, stepMs);
    QCOMPARE(model.positionTenths(), 0);
    QCOMPARE(profile(model, reg::ClosedProfile), (Values{70, 30, 29, 29, 28, 28, 27, 27, 26, 26, 60}));
    // One full stroke each way counts one operation in each direction.
    QCOMPARE(model.value(Table::HoldingRegister, reg::ClosedOperations), std::uint16_t(1));
    QCOMPARE(model.value(Table::HoldingRegister, reg::OpenOperations), std::uint16_t(1));
}

void SimCoreTest::partStrokeLeavesUnpassedMarksAtZero()
{
    // Starts at 300, so the stroke toward open begins part way along.
    ActuatorModel model(fastModel(300));
    QCOMPARE(model.serve(coilWrite(2, true)), 0);
    runUntilStopped(model, 20);
    const Values open = profile(model, reg::OpenProfile);
    // Marks the stroke never passed, below its starting point, stay 0.
    QCOMPARE(Values(open.begin(), open.begin() + 3), (Values{0, 0, 0}));
    QVERIFY(open[3] > open[4]);  // break-out where the stroke began
    // A stroke stopped short keeps the last full profile.
    QCOMPARE(model.serve(registerWrite(reg::SetPoint, 500)), 0);
    // Stopping at 500 on the way down is not a full closing stroke, so it writes no closing
    // profile.
    runUntilStopped(model, 20);
    QCOMPARE(model.positionTenths(), 500);
    // Values(11, 0) is eleven zeros: the closing profile was never filled because no full close
    // has happened yet.
    QCOMPARE(profile(model, reg::ClosedProfile), Values(11, 0));
    // Even this short move from 1000 to 500 counts as one closing operation.
    QCOMPARE(model.value(Table::HoldingRegister, reg::ClosedOperations), std::uint16_t(1));
}

void SimCoreTest::commandEffects_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<int>("motion");
    // Each helper returns a Scenario; both runs two in order, so the rows below can state which
    // came first.
    auto coil = [](int c) { return [c](ActuatorModel& m) { m.serve(coilWrite(c, true)); }; };
    auto alarm = [](int a) { return [a](ActuatorModel& m) { m.setAlarm(a, true); }; };
    auto both = [](Scenario a, Scenario b) { return Scenario([a, b](ActuatorModel& m) { a(m); b(m); }); };
    // Running for 100 ms puts the actuator in motion before the thermostat alarm arrives.
    auto run = [](ActuatorModel& m) { m.advance(100); };
    const int stopped = int(Motion::Stopped), opening = int(Motion::Opening), closing = int(Motion::Closing);
    // Coil 0 stops, coil 1 closes, coil 2 opens and coil 3 is the emergency shutdown, as the row
    // names show.
    QTest::newRow("open") << 0 << Scenario(coil(2)) << opening;
    QTest::newRow("open when open") << 1000 << Scenario(coil(2)) << stopped;
    QTest::newRow("stop coil") << 0 << both(coil(2), coil(0)) << stopped;
    QTest::newRow("reverse") << 500 << both(coil(2), coil(1)) << closing;
    QTest::newRow("open interlock blocks open") << 500 << both(alarm(OpenInterlock), coil(2)) << stopped;
    QTest::newRow("open interlock lets close") << 500 << both(alarm(OpenInterlock), coil(1)) << closing;
    QTest::newRow("open interlock stops opening") << 500 << both(coil(2), alarm(OpenInterlock)) << stopped;
    QTest::newRow("ESD overrides closed interlock") << 500 << both(alarm(ClosedInterlock), coil(3)) << closing;
    QTest::newRow("thermostat blocks") << 0 << both(alarm(Thermostat), coil(2)) << stopped;
    QTest::newRow("thermostat stops a run") << 0 << both(both(coil(2), run), alarm(Thermostat)) << stopped;
    QTest::newRow("selector to stop stops") << 0
        << both(coil(2), [](ActuatorModel& m) { m.setSelector(Selector::Stop); }) << stopped;
    QTest::newRow("ESD in stop position") << 500
        << both([](ActuatorModel& m) { m.setSelector(Selector::Stop); }, coil(3)) << stopped;
    // By default digital input 4 acts as an emergency shutdown and closes. Writing 1 to its action
    // register in the next row makes the same input stop the actuator instead.
    QTest::newRow("digital input 4 as ESD") << 500 << Scenario(alarm(DigitalInput4)) << closing;
    QTest::newRow("digital input 4 as network control") << 500
        << both([](ActuatorModel& m) { m.serve(registerWrite(reg::DigitalInput4Action, 1)); }, alarm(DigitalInput4))
        << stopped;
    // Local push buttons work only with the selector in local, and in local a network set-point
    // write does not move the actuator.
    QTest::newRow("local push button in remote") << 0
        << Scenario([](ActuatorModel& m) { m.localCommand(Motion::Opening); }) << stopped;
    QTest::newRow("local push button in local") << 0
        << Scenario([](ActuatorModel& m) { m.setSelector(Selector::Local); m.localCommand(Motion::Opening); })
        << opening;
    QTest::newRow("set-point in local") << 0
        << Scenario([](ActuatorModel& m) { m.setSelector(Selector::Local); m.serve(registerWrite(reg::SetPoint, 600)); })
        << stopped;
}

void SimCoreTest::commandEffects()
{
    QFETCH(int, start);
    QFETCH(Scenario, scenario);
    QFETCH(int, motion);
    ActuatorModel model(fastModel(start));
    scenario(model);
    QCOMPARE(int(model.currentMotion()), motion);
}

void SimCoreTest::powerCycleAppliesPendingSettings()
{
    ModelOptions options = fastModel();
    // The model starts in Mk1 and writing 1 to FormatRequest switches it to Mk2, but only once the
    // power is cycled.
    options.arrangement = Arrangement::Mk1;
    ActuatorModel model(options);
    // Coil 5 is set only to show it drops out after the power cycle.
    QCOMPARE(model.serve(coilWrite(5, true)), 0);
    QCOMPARE(model.serve(coilWrite(2, true)), 0);
    QCOMPARE(model.serve(registerWrite(reg::FormatRequest, 1)), 0);
    QCOMPARE(model.serve(registerWrite(reg::Address, 17)), 0);
    QCOMPARE(model.serve(registerWrite(reg::BaudRate, 10)), 0);
    QCOMPARE(model.serve(registerWrite(reg::ParityStop, 5)), 0);
    // A new address written while running takes effect only at the next power cycle.
    QCOMPARE(model.currentUnit(), 1);

    const PowerCycleResult after = model.powerCycle();
    QCOMPARE(int(after.arrangement), int(Arrangement::Mk2));
    QCOMPARE(model.currentUnit(), 17);
    // Baud code 10 is 115200 and parity/stop code 5 is o with 2 stop bits, matching the code
    // tables tested above.
    QCOMPARE(QString::fromStdString(model.currentSettings().text()), QString("115200,o,8,2"));
    QCOMPARE(model.value(Table::HoldingRegister, reg::DataBase), std::uint16_t(1));
    QCOMPARE(model.value(Table::Coil, 5), std::uint16_t(0));  // relays drop out
    QVERIFY(!model.isMoving());
    // After the cycle the set-point is moved to the current position, so the actuator does not
    // start moving again.
    QCOMPARE(model.value(Table::HoldingRegister, reg::SetPoint), std::uint16_t(model.positionTenths()));

    // Values that name no setting leave the running one alone.
    QVERIFY(model.setRaw(Reference{Table::HoldingRegister, reg::BaudRate}, 0));
    // Address 0 is likewise no setting, so unit 17 is kept across the next cycle.
    QVERIFY(model.setRaw(Reference{Table::HoldingRegister, reg::Address}, 0));
    model.powerCycle();
    QCOMPARE(model.currentUnit(), 17);
    QCOMPARE(model.currentSettings().baud, 115200);
}

void SimCoreTest::communicationLossTimer()
{
    ActuatorModel model(fastModel());
    QCOMPARE(model.serve(registerWrite(reg::CommsLossAction, 7)), 0);  // go to position
    QCOMPARE(model.serve(registerWrite(reg::CommsLossPosition, 40)), 0);
    // A timer value of 2 shows up as 2000 ms until the next event.
    QCOMPARE(model.serve(registerWrite(reg::CommsLossTimer, 2)), 0);
    QCOMPARE(model.msUntilNextEvent(), 2000);
    model.advance(1500);
    model.noteRequest();  // a request restarts the timer
    // noteRequest at 1500 restarts the timer, so it fires at 3500. 1500 + 1999 is still 1 ms
    // short, and the next 1 ms starts the move.
    model.advance(1999);
    QVERIFY(!model.isMoving());
    model.advance(1);
    QCOMPARE(model.currentMotion(), Motion::Opening);
    runUntilStopped(model, 20);
    // The stored position of 40 is reached as 400 on the model's position scale.
    QCOMPARE(model.positionTenths(), 400);
    QCOMPARE(model.msUntilNextEvent(), -1);  // acted once; waits for the next request
}

void SimCoreTest::exceptionRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("described");  // empty: refused
    // Without a code, code 4 is used. Five-digit references are printed in six-digit form.
    QTest::newRow("single, default code") << "400015" << "400015:4";
    QTest::newRow("five-digit range") << "40008-40032:2" << "400008-400032:2";
    QTest::newRow("coil") << "3:6" << "000003:6";
    QTest::newRow("inputs code 11") << "10009-10024:11" << "100009-100024:11";
    // Codes 0 and 12 are refused and 11 is accepted. A range must run forward and stay within one
    // table.
    QTest::newRow("code 0") << "400015:0" << "";
    QTest::newRow("code 12") << "400015:12" << "";
    QTest::newRow("backwards") << "400020-400010" << "";
    QTest::newRow("across tables") << "1-40001" << "";
    QTest::newRow("not a reference") << "x" << "";
}

void SimCoreTest::exceptionRules()
{
    QFETCH(QString, text);
    QFETCH(QString, described);
    const auto rule = parseExceptionRule(text.toStdString());
    QCOMPARE(rule.has_value(), !described.isEmpty());
    if (rule) QCOMPARE(QString::fromStdString(describe(*rule)), described);
}

void SimCoreTest::faultPlanIsDeterministic()
{
    // One mark per reply: D dropped, C corrupted, B both, and a dot for a reply left alone.
    auto fates = [](std::uint32_t seed, double drop, double corrupt) {
        FaultPlan plan(seed);
        plan.dropFraction = drop;
        plan.corruptFraction = corrupt;
        QString marks;
        for (int i = 0; i < 64; ++i) {
            const ReplyFate f = plan.nextReply();
            marks += f.drop ? (f.corrupt ? 'B' : 'D') : (f.corrupt ? 'C' : '.');
        }
        return marks;
    };
    const QString a = fates(42, 0.3, 0.3);
    QCOMPARE(fates(42, 0.3, 0.3), a);
    // Another seed must give another sequence, and the 0.3 fractions must produce each kind of
    // mark at least once.
    QVERIFY(fates(43, 0.3, 0.3) != a);
    QVERIFY(a.contains('D') && a.contains('C') && a.contains('.'));
    QCOMPARE(fates(42, 0, 0), QString(64, '.'));
    QCOMPARE(fates(42, 1, 0), QString(64, 'D'));
    // Enabling corruption does not change which replies are dropped.
    const QString dropOnly = fates(42, 0.3, 0);
    // A reply is dropped at the same positions whether or not corruption is turned on.
    for (int i = 0; i < 64; ++i) QCOMPARE(dropOnly[i] == 'D', a[i] == 'D' || a[i] == 'B');
}

void SimCoreTest::silencePlan()
{
    FaultPlan plan;
    // After 2 answered replies the plan goes silent for 100. The second answer comes at 10, so the
    // silence runs from then until 110.
    plan.silenceAfter(2, 100);
    QVERIFY(!plan.isSilent(0));
    plan.noteAnswered(0);
    QVERIFY(!plan.isSilent(10));
    plan.noteAnswered(10);
    QVERIFY(plan.isSilent(11));
    QCOMPARE(*plan.silenceEnd(), std::int64_t(110));
    QVERIFY(plan.isSilent(109));
    QVERIFY(!plan.isSilent(110));
    // With length 0 the silence has no end: it holds even at 100000 and lasts until resume is
    // called.
    plan.silenceNow(200, 0);  // until resume
    QVERIFY(plan.isSilent(100000));
    plan.resume();
    QVERIFY(!plan.isSilent(100001));
}

void SimCoreTest::simulatorReplies_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Bytes>("request");
    QTest::addColumn<Bytes>("reply");  // empty: none
    // Reading holding offset 5 (40006) gets a reply of one register with value 0001.
    QTest::newRow("presence") << QStringList{} << withCrc("010300050001") << withCrc("0103020001");
    // In mk1 the register at offset 0x19 does not exist, so the read is refused with exception 02.
    QTest::newRow("format probe in MK 1") << QStringList{"--format", "mk1"} << withCrc("010300190001") << withCrc("018302");
    // The rule on 400006 makes the same read that succeeds in the presence row fail with code 6.
    QTest::newRow("injected exception") << QStringList{"--exception", "400006:6"} << withCrc("010300050001") << withCrc("018306");
    QTest::newRow("illegal function") << QStringList{} << withCrc("0107") << withCrc("018701");
    QTest::newRow("illegal value") << QStringList{} << withCrc("01030000007E") << withCrc("018303");
    QTest::newRow("other unit") << QStringList{} << withCrc("020300050001") << Bytes{};
    // A broadcast write gets no reply, but it is still carried out, which the last check of the
    // test method confirms on coil 4.
    QTest::newRow("broadcast write") << QStringList{} << withCrc("00050004FF00") << Bytes{};
    QTest::newRow("coil echo") << QStringList{} << withCrc("01050004FF00") << withCrc("01050004FF00");
    QTest::newRow("dropped") << QStringList{"--drop", "1"} << withCrc("010300050001") << Bytes{};
    Bytes corrupted = withCrc("0103020001");
    // Bytes 5 and 6 are the check bytes of the 7-byte reply, so the corrupted reply is the good
    // one with both check bytes inverted.
    corrupted[5] ^= 0xFF;
    corrupted[6] ^= 0xFF;
    QTest::newRow("corrupted") << QStringList{"--corrupt", "1"} << withCrc("010300050001") << corrupted;
}

void SimCoreTest::simulatorReplies()
{
    QFETCH(QStringList, args);
    QFETCH(Bytes, request);
    QFETCH(Bytes, reply);
    std::vector<std::string> words;
    for (const QString& a : args) words.push_back(a.toStdString());
    const OptionsResult options = parseOptions(words);
    // Each option list must parse cleanly, so a failure is caught here before the simulator is
    // built.
    QVERIFY(options.error.empty());
    Simulator sim(options.options);
    QVERIFY(sim.isValid());
    const auto out = sim.handleFrame(request, 1000);
    if (reply.empty()) {
        QVERIFY(out.empty());
    } else {
        QCOMPARE(out.size(), std::size_t(1));
        QCOMPARE(out[0].bytes, reply);
        // With no delay option the reply is due at the same time the request was handled.
        QCOMPARE(out[0].dueMs, std::int64_t(1000));
    }
    // Only the broadcast row has unit 0. Coil 4 must be on afterwards even though no reply went
    // out.
    if (request[0] == 0) QCOMPARE(sim.model().value(Table::Coil, 4), std::uint16_t(1));  // broadcast applied
}

void SimCoreTest::consoleCommands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reply");  // the first line of the output
    QTest::newRow("selector") << "selector local" << "OK selector local";
    QTest::newRow("bad selector") << "selector middle" << "ERROR usage: selector remote|local|stop";
    // Reference 10024 is reported by the alarm's name, slow-mode.
    QTest::newRow("alarm by reference") << "alarm 10024 on" << "OK alarm slow-mode on";
    QTest::newRow("alarm bad state") << "alarm thermostat maybe" << "ERROR usage: alarm NAME|REF on|off (see help)";
    QTest::newRow("local open in remote") << "open" << "ERROR open refused: selector not in local";
    // 12.34 percent is reported as 123.
    QTest::newRow("analog") << "analog 12.34" << "OK analog 123";
    QTest::newRow("analog too big") << "analog 101" << "ERROR usage: analog PERCENT (0 to 100)";
    // 400057 is within the settable range and takes the largest register value, 65535. The usage
    // text below gives the limits: coils 1 to 8 and holding registers 40001 to 40060.
    QTest::newRow("set a count") << "set 400057 65535" << "OK set 400057 65535";
    QTest::newRow("set an input") << "set 10001 1" << "ERROR usage: set REF VALUE (a coil 1 to 8 or a holding register 40001 to 40060)";
    QTest::newRow("drop") << "drop 0.25" << "OK drop 0.25";
    QTest::newRow("drop negative") << "drop -1" << "ERROR usage: drop FRACTION (0 to 1)";
    QTest::newRow("delay") << "delay 50" << "OK delay 50";
    QTest::newRow("silent for") << "silent 500" << "OK silent 500";
    // A power cycle on default options reports format mk2, unit 1 and 9600,e,8,1.
    QTest::newRow("power cycle") << "power-cycle" << "OK power-cycle format mk2 unit 1 settings 9600,e,8,1";
    QTest::newRow("unknown") << "fly" << "ERROR unknown command 'fly' (try help)";
}

void SimCoreTest::consoleCommands()
{
    QFETCH(QString, line);
    QFETCH(QString, reply);
    // Each row gets a fresh simulator with default options, so earlier commands cannot change
    // later replies.
    Simulator sim(SimOptions{});
    const ConsoleResult result = sim.execute(line.toStdString(), 0);
    const QString output = QString::fromStdString(result.output);
    // Only the first output line is compared, but the whole output must end with a newline.
    QCOMPARE(output.section('\n', 0, 0), reply);
    QVERIFY(output.endsWith('\n'));
}

QTEST_GUILESS_MAIN(SimCoreTest)
#include "SimCoreTest.moc"
