// The connection window and the register access against the actuator
// simulator on a pseudo-terminal: discovery in MKII, the conversion of an
// MK 1 module with a power cycle, dead and silent links with their retries.
#include "ActuatorSimulator.h"
#include "PtyPair.h"
#include "link/ConnectionWindow.h"
#include "link/RegisterAccess.h"
#include "link/RememberedConnection.h"
#include "main/DialogService.h"
#include "main/ToolWindows.h"
#include "base/ConfigFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>
#include <memory>

using namespace kestrel2;

namespace {
// These texts are compared verbatim with what the dialog service records, so a change to a message
// in the program must be repeated here.
const QString CRLF = QStringLiteral("\r\n");
const QString Testing = "Testing communications" + CRLF + "Please Wait!!";
const QString Found = "KX actuator found the program will confirm MKII format.";
const QString FoundMk2 = "KX actuator found in MKII format.";
const QString Disrupted = "Communication disrupted.  Do you want to retry?";
const QString RetryFailed = "Retry not successful.  Double check connections and retry.";
const QString NotMk2 = "The modbus module is not in MKII format" + CRLF +
                       "To use this tool, the module must be in MKII format" + CRLF + CRLF +
                       "Do you want to change the format to MKII? ";
const QString CyclePower = "Please cycle the actuator power." + CRLF + " Press OK when finished";
const QString ResetToMk2 = "KX actuator found. Database reset to MKII";
const QString ChangeFailed = "Sorry the change was not successful, try again" + CRLF +
                             " This utility program will only work in MK II database arrangement.";
const QString NotFound = "Unable to locate KX actuator, double check your settings and connections.";
const QString FormatCheckFailed =
    "Communication with the KX actuator failed during the MKII format check; nothing has been written to the actuator.";

// DialogService is a single instance shared by every test, which is why init resets it each time.
DialogService& dialogs() { return DialogService::instance(); }

// The retry messages with the line naming what happened under them.
QString NoReplyOn(int port, const QString& device)
{
    // Address 1 and 9600,e,8,1 are fixed because pressOk always chooses those values.
    return QString("no reply from address 1 on port %1 (%2, 9600,e,8,1)").arg(port).arg(device);
}
QString Exception2On(int port, const QString& device)
{
    return QString("address 1 on port %1 (%2, 9600,e,8,1) answered with exception 2 (illegal data address)")
        .arg(port)
        .arg(device);
}

// This writes Ports/<number> to the INI file the link reads, so a port number maps to a device
// path. sync() writes it at once, before the next OK opens the port.
void mapPort(int number, const QString& device)
{
    QSettings ini(buslink::IniFilePath(), QSettings::IniFormat);
    ini.setValue(QString("Ports/%1").arg(number), device);
    ini.sync();
}

// Requests sent on the line: function code and the frame.
struct SentFrames {
    QList<QByteArray> frames;
    // Counts sent frames whose second byte, the function code after the unit byte, equals code.
    // Frames of one byte or less are skipped.
    int withFunction(int code) const
    {
        int n = 0;
        for (const QByteArray& f : frames)
            if (f.size() > 1 && quint8(f[1]) == code) ++n;
        return n;
    }
};
} // namespace

class TestLinkE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void discoveryInMk2();
    void firstAttemptSuccessReplacesTheValues();
    void showingTheWindowAgainClosesThePort();
    void silentLinkFailsTheWriteAndKeepsTheRead();
    void conversionFromMk1WithPowerCycle();
    void conversionDeclined();
    void conversionWithoutPowerCycleFails();
    void deadLinkThreeAttemptsThenYesMakesOneMore();
    void silentFormatProbeIsNoReasonToConvert();
    void missingDeviceIsReportedAtOnce();

private:
    void pressOk(int portPosition, const QString& address);
    std::unique_ptr<ActuatorSimulator> startMk1();
    // One simulator, mapped to port 1, is shared by every test; the tests for MK 1 and silent
    // modules start their own simulators on ports 2 and up.
    ActuatorSimulator sim;
    SentFrames sent;
};

void TestLinkE2e::initTestCase()
{
    // Every test needs the simulator program, so its absence skips the whole case rather than
    // failing it.
    if (!QFileInfo::exists(ActuatorSimulator::program())) QSKIP("actuator-sim has not been built");
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    sim.mapToPortNumber(1);
    dialogs().setScripted(true);
    dialogs().reset();
    // While scripted, the dialog service records each message and takes its answer from responder
    // instead of the user.
    dialogs().responder = [](const MessageRecord&) { return DialogAnswer::No; };

    // The probe behind OK: the master must reach the simulator before anything else is tested.
    buslink::Buslink& link = Buslink1();
    link.setCommPort(1);
    link.setSettings("9600,e,8,1");
    link.setAddress(1);
    link.setPortOpen(true);
    // 400006 is the same register the discovery reads first. If this fails, every later failure
    // would only repeat it, so the probe is checked up front.
    ReadRegs(QVariant(400006), 1);
    QVERIFY2(ReadOk, "ReadPLC cannot reach the actuator simulator");
    // The port is closed again so that each test starts with the port closed and opens it through
    // the connection window.
    link.setPortOpen(false);

    // The trace is installed after the probe, and only frames going out are kept, which is all
    // withFunction and the frame checks look at.
    Buslink1().setFrameTrace([this](const buslink::FrameTraceEntry& entry) {
        if (entry.sent) sent.frames.append(entry.bytes);
    });
}

void TestLinkE2e::init()
{
    dialogs().reset();
    // The default answers No to every Yes/No question, so retries and conversions are declined
    // unless a test installs its own responder.
    dialogs().responder = [](const MessageRecord& m) {
        return m.buttons == DialogButtons::YesNo ? DialogAnswer::No : DialogAnswer::Ok;
    };
    sent.frames.clear();
}

// The simulator is shared, so each test ends by sending it resume to undo commands such as silent.
void TestLinkE2e::cleanup() { sim.command("resume"); }

// Fills the connection window (9600, Even, 1 stop bit) and presses OK, as the user does.
void TestLinkE2e::pressOk(int portPosition, const QString& address)
{
    FrmConnection& window = ConnectionWindow();
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Form_Activate is called after the window has been activated, so the combo boxes are filled
    // before their indices are set.
    window.Form_Activate();
    // The combo position is the port number minus one, as the tests use it: position 0 is port 1
    // and position 1 is port 2.
    window.cmbComPort()->setCurrentIndex(portPosition);
    window.CmbBaud()->setCurrentIndex(5);
    window.cmbParity()->setCurrentIndex(2);
    window.cmbStop()->setCurrentIndex(0);
    window.txtaddress()->setText(address);
    // Sent frames are cleared just before the click, so each test counts only the frames caused by
    // this OK.
    sent.frames.clear();
    window.cmdhide()->click();
}

std::unique_ptr<ActuatorSimulator> TestLinkE2e::startMk1()
{
    auto mk1 = std::make_unique<ActuatorSimulator>();
    // Returns null if the second simulator cannot start; every caller checks with QVERIFY before
    // using it.
    if (!mk1->start({"--format", "mk1"})) return nullptr;
    mk1->mapToPortNumber(2);
    return mk1;
}

void TestLinkE2e::discoveryInMk2()
{
    pressOk(0, "1");
    QCOMPARE(dialogs().messageTexts(), QStringList({Testing, Found, FoundMk2}));
    for (const MessageRecord& m : dialogs().messages()) {
        QCOMPARE(m.buttons, DialogButtons::Ok);
        QCOMPARE(m.icon, DialogIcon::None);
        QCOMPARE(m.title, ApplicationTitle());
    }
    // Two reads (400006, 400026), no write.
    QCOMPARE(sent.frames.size(), 2);
    QVERIFY(sim.writes().isEmpty());
    // left(6) drops the two CRC bytes. Register 400006 is protocol address 5, and 400026 is
    // address 0x19 = 25.
    QCOMPARE(sent.frames.at(0).left(6).toHex(), QByteArray("010300050001"));
    QCOMPARE(sent.frames.at(1).left(6).toHex(), QByteArray("010300190001"));

    FrmConnection& window = ConnectionWindow();
    QVERIFY(!window.isVisible());
    buslink::Buslink& link = window.Buslink1();
    QCOMPARE(link.CommPort(), qint16(1));
    QCOMPARE(link.Address(), 1);
    QCOMPARE(link.Settings(), QString("9600,e,8,1"));
    QCOMPARE(CommSettings, QString("9600,e,8,1"));
    QVERIFY(link.PortOpen());
    QVERIFY(link.Enabled());
    // After a successful discovery the window shows 2 retries and 0.06 as the delay.
    QCOMPARE(window.TxtNumberofretries()->text(), QString("2"));
    QCOMPARE(window.txtDelayTime()->text(), QString("0.06"));

    // The settings that found the actuator are offered at the next start.
    const std::optional<ConnectionChoice> remembered = RememberedConnection();
    QVERIFY(remembered);
    // The remembered choice keeps combo indices (port position 0, baud 5, parity 2, stop 0), not
    // the values behind them.
    QCOMPARE(remembered->comPort, 0);
    QCOMPARE(remembered->baud, 5);
    QCOMPARE(remembered->parity, 2);
    QCOMPARE(remembered->stopBits, 0);
    QCOMPARE(remembered->address, QString("1"));
}

void TestLinkE2e::firstAttemptSuccessReplacesTheValues()
{
    pressOk(0, "1");
    QCOMPARE(dialogs().messageTexts().last(), FoundMk2);
    // dump() returns the simulator's registers keyed by six-digit number; reading it before
    // ReadRegs gives the values the read must return.
    const QMap<int, int> state = sim.dump();
    sent.frames.clear();
    ReadRegs(QVariant(40008), 25);
    QVERIFY(ReadOk);
    QCOMPARE(sent.frames.size(), 1);
    // RegValues is indexed from 1, so k = 1 holds register 40008, which the simulator keys as
    // 400008 = 400007 + 1. The default of -1 makes any register missing from the dump fail the
    // comparison.
    QCOMPARE(RegValues.lowerBound(), 1);
    QCOMPARE(RegValues.size(), 25);
    for (int k = 1; k <= 25; ++k) QCOMPARE(RegValues[k], state.value(400007 + k, -1));
}

void TestLinkE2e::showingTheWindowAgainClosesThePort()
{
    pressOk(0, "1");
    QCOMPARE(dialogs().messageTexts().last(), FoundMk2);
    // Another window has the focus meanwhile (the main window, in the tool).
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    FrmConnection& window = ConnectionWindow();
    window.show();
    window.activateWindow();
    // Closing the port on activation happens through the event loop, so QTRY_VERIFY polls until it
    // is done.
    QTRY_VERIFY(!window.Buslink1().port().portOpen());
    window.hide();
    dialogs().reset();
    dialogs().responder = [](const MessageRecord&) { return DialogAnswer::No; };
    ReadRegs(QVariant(400006), 1);
    // With the port closed the read fails at once; the answer No means it is not retried.
    QVERIFY(!ReadOk);
    QCOMPARE(dialogs().messageTexts(),
             QStringList{Disrupted + CRLF + "the port " + sim.port() + " is closed; OK in the Connection window opens it"});

    dialogs().reset();
    // Pressing OK again brings back the full discovery sequence, which shows that the closed port
    // is opened again.
    pressOk(0, "1");
    QCOMPARE(dialogs().messageTexts(), QStringList({Testing, Found, FoundMk2}));
}

void TestLinkE2e::silentLinkFailsTheWriteAndKeepsTheRead()
{
    pressOk(0, "1");
    ReadRegs(QVariant(40008), 3);
    QVERIFY(ReadOk);
    const std::vector<qint32> before = RegValues.values();

    sim.command("silent");
    QVERIFY(sim.process().waitForOutput("OK silent"));
    dialogs().reset();
    dialogs().responder = [](const MessageRecord&) { return DialogAnswer::No; };
    sent.frames.clear();
    qint16 count = 1;
    WriteRegs(QVariant(40010), QVariant(5), count);
    QVERIFY(!WriteOk);
    // Three frames with function 6 go out before the single question, which is answered No.
    QCOMPARE(sent.withFunction(6), 3);
    QCOMPARE(dialogs().messageTexts(), QStringList{Disrupted + CRLF + NoReplyOn(1, sim.port())});
    // A failed write leaves the last read as it was.
    QVERIFY(ReadOk);
    QCOMPARE(RegValues.values(), before);
}

void TestLinkE2e::conversionFromMk1WithPowerCycle()
{
    std::unique_ptr<ActuatorSimulator> mk1 = startMk1();
    QVERIFY(mk1);
    dialogs().responder = [&](const MessageRecord& m) {
        if (m.text.startsWith(Disrupted)) return DialogAnswer::No;
        if (m.text == NotMk2) return DialogAnswer::Yes;
        // The power cycle happens inside the responder and is awaited before OK is returned, so
        // the program's next read sees the module as it is after the cycle.
        if (m.text == CyclePower) {
            // The engineer cycles the power, then presses OK.
            mk1->command("power-cycle");
            mk1->process().waitForOutput("OK power-cycle");
        }
        return DialogAnswer::Ok;
    };
    pressOk(1, "1");
    QCOMPARE(dialogs().messageTexts(), QStringList({Testing, Found, Disrupted + CRLF + Exception2On(2, mk1->port()), NotMk2,
                                                    CyclePower, ResetToMk2}));
    // Only the format question offers Yes and No; the messages before it are only shown or
    // answered No.
    QCOMPARE(dialogs().messages().at(3).buttons, DialogButtons::YesNo);
    // The format change: 1 written to 40007 (protocol address 6), once.
    QCOMPARE(sent.withFunction(6), 1);
    for (const QByteArray& f : sent.frames)
        if (quint8(f[1]) == 6) QCOMPARE(f.left(6).toHex(), QByteArray("010600060001"));
    QCOMPARE(mk1->writes(), (QList<QPair<int, int>>{{400007, 1}}));
}

void TestLinkE2e::conversionDeclined()
{
    std::unique_ptr<ActuatorSimulator> mk1 = startMk1();
    QVERIFY(mk1);
    pressOk(1, "1");
    QCOMPARE(dialogs().messageTexts(), QStringList({Testing, Found, Disrupted + CRLF + Exception2On(2, mk1->port()), NotMk2}));
    QCOMPARE(sent.withFunction(6), 0);
    QVERIFY(mk1->writes().isEmpty());
    // Three attempts at the format register before the question.
    QCOMPARE(sent.withFunction(3), 1 + 3);
}

void TestLinkE2e::conversionWithoutPowerCycleFails()
{
    std::unique_ptr<ActuatorSimulator> mk1 = startMk1();
    QVERIFY(mk1);
    // Here the cycle-power prompt gets OK without a power-cycle command, so the format read fails
    // again with exception 2 and the change is reported as failed.
    dialogs().responder = [](const MessageRecord& m) {
        if (m.text == NotMk2) return DialogAnswer::Yes;
        return m.buttons == DialogButtons::YesNo ? DialogAnswer::No : DialogAnswer::Ok;
    };
    pressOk(1, "1");
    const QString exception2 = Disrupted + CRLF + Exception2On(2, mk1->port());
    QCOMPARE(dialogs().messageTexts(), QStringList({Testing, Found, exception2, NotMk2, CyclePower, exception2, ChangeFailed}));
}

void TestLinkE2e::deadLinkThreeAttemptsThenYesMakesOneMore()
{
    PtyPair line;  // nothing answers behind it
    QVERIFY(line.isValid());
    mapPort(3, line.devicePath());
    // RegValues is filled with known values beforehand, so the test can prove that a failed read
    // leaves it untouched.
    RegValues = buslink::IntArray(1, 2);
    RegValues[1] = 11;
    RegValues[2] = 22;
    const QByteArray request = QByteArray::fromHex("010300050001");

    // The probe: three attempts, the question, No.
    QElapsedTimer clock;
    clock.start();
    const std::optional<ConnectionChoice> rememberedBefore = RememberedConnection();
    pressOk(2, "1");
    const QString noReply = QString("no reply from address 1 on port 3 (%1, 9600,e,8,1)").arg(line.devicePath());
    // The NotFound advice repeats the no-reply reason given under the question.
    QCOMPARE(dialogs().messageTexts(), QStringList({Testing, Disrupted + CRLF + noReply, NotFound + CRLF + noReply}));
    // A connection that found nothing is not remembered.
    QCOMPARE(RememberedConnection().has_value(), rememberedBefore.has_value());
    if (rememberedBefore) QCOMPARE(RememberedConnection()->comPort, rememberedBefore->comPort);
    QCOMPARE(dialogs().messages().at(1).buttons, DialogButtons::YesNo);
    QVERIFY(!ReadOk);
    QCOMPARE(RegValues.size(), 2);
    QCOMPARE(RegValues[1], 11);
    QCOMPARE(RegValues[2], 22);
    QByteArray onLine = line.read(0, 300);
    // Each request is 8 bytes, 6 of Modbus plus 2 of CRC, so three attempts read back as 24 bytes
    // from the far end of the pseudo-terminal.
    QCOMPARE(onLine.size(), 3 * 8);
    for (int i = 0; i < 3; ++i) QCOMPARE(onLine.mid(i * 8, 6), request);
    qInfo("three dead attempts took %lld ms", clock.elapsed());
    // The port stays open for the other windows to try again.
    QVERIFY(Buslink1().port().portOpen());

    // Yes after the three failures: exactly one more attempt, then the advice.
    dialogs().reset();
    dialogs().responder = [](const MessageRecord& m) {
        return m.text.startsWith(Disrupted) ? DialogAnswer::Yes : DialogAnswer::Ok;
    };
    ReadRegs(QVariant(400006), 1);
    QVERIFY(!ReadOk);
    QCOMPARE(RegValues[1], 11);
    QCOMPARE(dialogs().messageTexts(), QStringList({Disrupted + CRLF + noReply, RetryFailed + CRLF + noReply}));
    QCOMPARE(dialogs().messages().at(1).buttons, DialogButtons::Ok);
    onLine = line.read(0, 300);
    // Four frames: the read's own three attempts plus the one that Yes adds.
    QCOMPARE(onLine.size(), 4 * 8);
    for (int i = 0; i < 4; ++i) QCOMPARE(onLine.mid(i * 8, 6), request);
    // The port-3 mapping is cleared at the end so later runs do not reach this pseudo-terminal.
    mapPort(3, QString());
}

void TestLinkE2e::silentFormatProbeIsNoReasonToConvert()
{
    // An MKII module that answers the presence probe and then falls silent: the
    // format is unknown, so nothing may be written (40007 is its set-point).
    ActuatorSimulator mk2;
    // --silent-after 1 lets the module answer the first request only, so the presence check
    // succeeds and the format read gets no answer.
    QVERIFY2(mk2.start({"--silent-after", "1"}), qPrintable(mk2.errorText()));
    mk2.mapToPortNumber(2);
    pressOk(1, "1");
    const QString noReply = QString("no reply from address 1 on port 2 (%1, 9600,e,8,1)").arg(mk2.port());
    QCOMPARE(dialogs().messageTexts(),
             QStringList({Testing, Found, Disrupted + CRLF + noReply, FormatCheckFailed + CRLF + noReply}));
    // Neither single (6) nor multiple (16) register writes may go out when the format is unknown.
    QCOMPARE(sent.withFunction(6) + sent.withFunction(16), 0);
    QCOMPARE(sent.withFunction(3), 1 + 3);
    QVERIFY(mk2.writes().isEmpty());
    mapPort(2, QString());
}

void TestLinkE2e::missingDeviceIsReportedAtOnce()
{
    const QString device = "/dev/kestrel2-test-no-such-device";
    mapPort(4, device);
    pressOk(3, "1");
    // No probe through a port that is not open: the reason straight away.
    QCOMPARE(dialogs().messageTexts(), QStringList{NotFound + CRLF + "cannot open " + device + ": no such device"});
    // Nothing is sent, since the port never opened.
    QVERIFY(sent.frames.isEmpty());
    QVERIFY(!ConnectionWindow().isVisible());
    mapPort(4, QString());
}

// QTEST_MAIN creates a QApplication, which the connection window and its widgets need.
QTEST_MAIN(TestLinkE2e)
#include "test_link_e2e.moc"
