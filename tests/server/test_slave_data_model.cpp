// The request server over a data model, as a table over the pure function: what
// the model is asked (table, offset, count, values), what the reply is, and the
// requests that must never reach the model (bad quantities, broadcast reads,
// writes to a read-only slave, other units).
#include "protocol/FrameCodec.h"
#include "protocol/SlaveServing.h"

#include <QtTest>

using namespace buslink;

namespace {

// Builds a frame from hex text and appends the check bytes from AppendCRC, so each request passes
// the server's frame check, which the test asserts for every row, and each expected reply is
// compared with its check bytes included.
QByteArray rtu(const char* hex) { return AppendCRC(QByteArray::fromHex(hex)); }

// Answers every read with offset + i and records each call as "table offset count [values]".
class RecordingModel : public SlaveDataModel {
public:
    // One entry per call the server makes, in call order; it is compared whole against the row's
    // expected list, so an empty list proves the request never reached the model.
    QStringList calls;
    // Returned from every method. 0 lets the server build a normal reply, while a non-zero value
    // shows up as the exception code: 2 on a read gives 01 83 02, and 3 on a write gives 01 86 03.
    int answer = 0;

    int readCoils(int offset, int count, std::vector<bool>& values) override { return bits("coils", offset, count, values); }
    int readDiscreteInputs(int offset, int count, std::vector<bool>& values) override
    {
        return bits("inputs", offset, count, values);
    }
    int readHoldingRegisters(int offset, int count, std::vector<quint16>& values) override
    {
        return registers("holding", offset, count, values);
    }
    int readInputRegisters(int offset, int count, std::vector<quint16>& values) override
    {
        return registers("input-registers", offset, count, values);
    }
    int writeCoils(int offset, const std::vector<quint16>& values) override { return write("write-coils", offset, values); }
    int writeHoldingRegisters(int offset, const std::vector<quint16>& values) override
    {
        return write("write-holding", offset, values);
    }

private:
    // Loops over values.size(), the vector the server handed in, not over count. Odd addresses
    // read as on, so coils 3..12 give 1,0,1,0,1,0,1,0 then 1,0, which pack least significant bit
    // first into 0x55 and 0x01.
    int bits(const char* table, int offset, int count, std::vector<bool>& values)
    {
        calls << QStringLiteral("%1 %2 %3").arg(table).arg(offset).arg(count);
        for (size_t i = 0; i < values.size(); ++i) values[i] = (offset + int(i)) % 2 == 1;
        return answer;
    }
    int registers(const char* table, int offset, int count, std::vector<quint16>& values)
    {
        calls << QStringLiteral("%1 %2 %3").arg(table).arg(offset).arg(count);
        // Each register reads as its own address, so registers 258 and 259 come back as 0x0102 and
        // 0x0103, and register 124 of a 125-register read is 0x007C.
        for (size_t i = 0; i < values.size(); ++i) values[i] = quint16(offset + int(i));
        return answer;
    }
    // Records how many values arrived and the values joined by commas. For coil writes this shows
    // each coil as 0 or 1, whatever the wire form was.
    int write(const char* table, int offset, const std::vector<quint16>& values)
    {
        QStringList v;
        for (quint16 x : values) v << QString::number(x);
        calls << QStringLiteral("%1 %2 %3 %4").arg(table).arg(offset).arg(values.size()).arg(v.join(','));
        return answer;
    }
};

} // namespace

// Data-driven test: each row added in requestsReachTheModel_data runs requestsReachTheModel once
// with a fresh model.
class TestSlaveDataModel : public QObject {
    Q_OBJECT
private slots:
    void requestsReachTheModel_data();
    void requestsReachTheModel();
};

void TestSlaveDataModel::requestsReachTheModel_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("answer");      // what the model returns
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QByteArray>("reply");
    // Expected call list for the rows where the server must answer or drop the request without
    // asking the model.
    const QStringList none;
    QTest::newRow("read coils 3..12") << rtu("01010003000A") << 0 << false << QStringList{"coils 3 10"} << rtu("01010255" "01");
    QTest::newRow("read inputs at 65535") << rtu("0102FFFF0001") << 0 << false << QStringList{"inputs 65535 1"} << rtu("01020101");
    // The reply column stays empty here because the test method checks this 255-byte reply by size
    // and one sample, not byte for byte.
    QTest::newRow("read 125 holding registers at 0") << rtu("01030000007D") << 0 << false << QStringList{"holding 0 125"}
                                                     << QByteArray();
    QTest::newRow("read input registers 258, 259") << rtu("010401020002") << 0 << false << QStringList{"input-registers 258 2"}
                                                   << rtu("0104040102" "0103");
    QTest::newRow("write coil on") << rtu("01050007FF00") << 0 << false << QStringList{"write-coils 7 1 1"} << rtu("01050007FF00");
    // Any single-coil value other than FF00 reaches the model as 0, yet the reply still echoes the
    // request unchanged.
    QTest::newRow("write coil, not FF00: off") << rtu("010500071234") << 0 << false << QStringList{"write-coils 7 1 0"}
                                               << rtu("010500071234");
    // Byte count 02 is followed by 0xCD and 0x01. Unpacked least significant bit first, they give
    // 1,0,1,1,0,0,1,1 and then 1,0 for the last two of the 10 coils.
    QTest::newRow("write 10 packed coils") << rtu("010F0010000A02CD01") << 0 << false
                                           << QStringList{"write-coils 16 10 1,0,1,1,0,0,1,1,1,0"} << rtu("010F0010000A");
    QTest::newRow("write register") << rtu("01060009ABCD") << 0 << false << QStringList{"write-holding 9 1 43981"}
                                    << rtu("01060009ABCD");
    QTest::newRow("write 2 registers") << rtu("0110000000020400010002") << 0 << false
                                       << QStringList{"write-holding 0 2 1,2"} << rtu("011000000002");
    QTest::newRow("the model's exception") << rtu("010300000001") << 2 << false << QStringList{"holding 0 1"} << rtu("018302");
    QTest::newRow("a refused write") << rtu("010600000001") << 3 << false << QStringList{"write-holding 0 1 1"} << rtu("018603");
    QTest::newRow("quantity 0 never reaches the model") << rtu("010100000000") << 0 << false << none << rtu("018103");
    QTest::newRow("126 registers never reach the model") << rtu("01030000007E") << 0 << false << none << rtu("018303");
    // Two registers need a byte count of 4, so the 03 here is refused with exception 03 before the
    // model sees anything.
    QTest::newRow("a byte count that disagrees never reaches the model") << rtu("0110000000020300010002") << 0 << false << none
                                                                         << rtu("019003");
    QTest::newRow("broadcast read: not asked, not answered") << rtu("000300000001") << 0 << false << none << QByteArray();
    QTest::newRow("broadcast write: carried out, not answered") << rtu("000600020007") << 0 << false
                                                                << QStringList{"write-holding 2 1 7"} << QByteArray();
    // With the setup marked read-only, a write is answered with exception 01 and the model is
    // never called.
    QTest::newRow("read-only: the write never reaches the model") << rtu("010600020007") << 0 << true << none << rtu("018601");
    QTest::newRow("another unit: nothing") << rtu("020300000001") << 0 << false << none << QByteArray();
}

void TestSlaveDataModel::requestsReachTheModel()
{
    QFETCH(QByteArray, request);
    QFETCH(int, answer);
    QFETCH(bool, readOnly);
    QFETCH(QStringList, calls);
    QFETCH(QByteArray, reply);
    RecordingModel model;
    model.answer = answer;
    SlaveSetup setup;
    setup.readOnly = readOnly;
    // A single call carries the whole exchange: request bytes in, and the outcome holds the check
    // result and the reply bytes, which are empty when nothing is to be sent.
    const SlaveOutcome outcome = ServeSlaveRequest(request, setup, model);
    // Holds even for rows that get no reply, since their requests were built with valid check
    // bytes.
    QVERIFY(outcome.checkPassed);
    QCOMPARE(model.calls, calls);
    if (QTest::currentDataTag() == QByteArray("read 125 holding registers at 0")) {
        // 3 leading bytes (unit, function, byte count), 125 registers of 2 bytes each, and 2 check
        // bytes; the sample at 3 + 248 is the last register, address 124.
        QCOMPARE(outcome.reply.size(), 3 + 250 + 2);
        QCOMPARE(outcome.reply.mid(3 + 2 * 124, 2).toHex(), QByteArray("007c"));
    } else {
        QCOMPARE(outcome.reply.toHex(), reply.toHex());
    }
}

QTEST_GUILESS_MAIN(TestSlaveDataModel)
#include "test_slave_data_model.moc"
