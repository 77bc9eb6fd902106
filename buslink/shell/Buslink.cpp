/*
 * Implements the component shell: construction, loading and saving of properties, property setters
 * and the switch between master and slave modes. The constructor routes the port service's signals
 * (data, silence, lost and restored line, network connection events) and three timers to handlers,
 * and wraps each handler so that no exception escapes. Timer1 is the master's reply watchdog,
 * Timer2 runs the read scan and Timer3 the write queue. Which timers run depends on design mode
 * and on whether the dispatch mode is a slave mode. The busy state is three flags: ReadDone,
 * WriteDone and WriteLock. CommBusy reports them and setCommBusy(false) clears them.
 */
#include "Buslink.h"

#include "base/BuslinkError.h"
#include "protocol/FrameCodec.h"
#include "protocol/FrameDecoder.h"
#include "scan/IoDatabaseService.h"
#include "scan/StartupConfiguration.h"

#include <QDateTime>

namespace buslink {

namespace {
constexpr QSize kCreatedSize{825, 450};
constexpr QSize kShownSize{475, 500};

// Only these two modes are slave modes; every other value is treated as master.
bool isSlaveMode(qint16 mode) { return mode == SlaveRtu || mode == SlaveAscii; }

// Values outside 16 bits throw ErrOverflow; for example 40000 throws instead of wrapping. Property
// values pass through it before they are stored.
qint16 toInt16(qint64 v)
{
    if (v < -32768 || v > 32767) throw BuslinkError(ErrOverflow, QStringLiteral("Overflow"));
    return qint16(v);
}
} // namespace

// Without a host the component creates and owns a RunModeHost. It starts on its own in-memory I/O
// database until setIoDatabaseService replaces it.
Buslink::Buslink(QObject* parent, BuslinkHost* host)
    : QObject(parent), hostInterface(host), MSComm2(new SerialPortService(this)),
      ownDatabase(new InMemoryIoDatabase(this)), ioDatabase(ownDatabase)
{
    if (!hostInterface) {
        ownHost = std::make_unique<RunModeHost>();
        hostInterface = ownHost.get();
    }
    EnsureStartupRoutineRan();
    connect(MSComm2, &SerialPortService::onComm, this, [this] {
        // Nothing a notification does may escape into the event loop.
        try {
            OnComm();
        } catch (...) {
        }
    });
    // The line has been quiet long enough to end a frame (real lines only).
    connect(MSComm2, &SerialPortService::silence, this, [this] {
        try {
            // Silence ends a frame only outside raw mode. The dispatch mode picks the slave or the
            // master handler.
            if (RawMode) return;
            if (isSlaveMode(modBusModeDispatch)) SlaveEndOfBurst();
            else MasterEndOfBurst();
        } catch (...) {
        }
    });
    connect(MSComm2, &SerialPortService::lineLost, this, [this](const QString& reason) {
        try {
            OnLineLost(reason);
        } catch (...) {
        }
    });
    connect(MSComm2, &SerialPortService::lineRestored, this, [this] {
        // A restored line stops the reopen attempts. A slave is set up again, which drops any
        // partial frame and connection buffers.
        reopenTimer.stop();
        if (isSlaveModeNow()) SetUpSlaveMode();
        emit LineRestored();
    });
    connect(MSComm2, &SerialPortService::connectionClosed, this, [this](int id) {
        // A closed connection loses its buffer and its place among the pending connections.
        connectionBuffers.erase(id);
        pendingConnections.removeAll(id);
    });
    connect(MSComm2, &SerialPortService::connectionRefused, this, [this](const QString& why) {
        if (frameTrace) trace(false, QByteArray(), why);
    });
    // While a slave's line is lost, this timer tries to reopen it once a second.
    reopenTimer.setInterval(1000);
    connect(&reopenTimer, &QTimer::timeout, this, [this] {
        try {
            TryReopenForSlave();
        } catch (...) {
        }
    });
    // Start-up intervals; ReadProperties may change Timer2 and Timer3.
    Timer1.setInterval(2000);
    Timer2.setInterval(500);
    Timer3.setInterval(250);
    connect(&Timer1, &QTimer::timeout, this, [this] { try { WatchdogTick(); } catch (...) {} });
    connect(&Timer2, &QTimer::timeout, this, [this] { try { ReadScanTick(); } catch (...) {} });
    connect(&Timer3, &QTimer::timeout, this, [this] { try { WriteQueueTick(); } catch (...) {} });

    // Creation.
    Timer1.stop();
    Timer2.stop();
    Timer3.stop();
    sizeTwips = kCreatedSize;
    // Both flags true means the component is not busy: CommBusy reports false.
    ReadDone = WriteDone = true;
    // DefaultUnit follows address, as setAddress keeps them paired.
    DefaultUnit = qint16(address);
}

Buslink::~Buslink() = default;

void Buslink::setHost(BuslinkHost* host)
{
    // A given host replaces the current one and frees an owned one. A null host keeps an owned
    // host if there is one and otherwise creates one, so hostInterface never ends up null.
    if (host) {
        hostInterface = host;
        ownHost.reset();
    } else if (!ownHost) {
        ownHost = std::make_unique<RunModeHost>();
        hostInterface = ownHost.get();
    }
}

BuslinkHost& Buslink::host() const
{
    return *hostInterface;
}

// ---- Life cycle -------------------------------------------------------------

void Buslink::InitProperties()
{
    backColor = foreColor = 0;
    enabled = false;
    font = hostInterface->ambientFont();
    backStyle = borderStyle = appearance = 0;
    commPort = 1;
    portOpenStored = false;
    numOfReadRetries = 2;
    numOfWriteRetries = 2;
    address = 1;
    DefaultUnit = 1;
    modBusModeBuild = modBusModeDispatch = Rtu;
    // A new instance is a master, so the port does not listen.
    MSComm2->setListening(false);
    plcType = EnStdModbus;
    scanWriteEnable = false;
    scanReadEnable = false;
    replyTimeoutMs = 2000;
    // A fresh instance needs its reply watchdog as much as a loaded one: without it one
    // lost reply would leave the line busy for good.
    StartWatchdog();
}

void Buslink::StartWatchdog()
{
    // The tick is the reply time-out clamped to 50..2000 ms: 5000 gives 2000 ms ticks and 20 gives
    // 50 ms.
    Timer1.setInterval(qBound(50, replyTimeoutMs, 2000));
    // Runs only at run time and in master mode; otherwise it is stopped.
    if (!hostInterface->designMode() && !isSlaveModeNow()) Timer1.start();
    else Timer1.stop();
}

void Buslink::TryReopenForSlave()
{
    // The timer stops itself once the component is a master or the line is back.
    if (!isSlaveModeNow() || !MSComm2->isLineLost()) {
        reopenTimer.stop();
        return;
    }
    MSComm2->reopen();
}

void Buslink::ReadProperties(const PropertyBag& bag)
{
    // A bad value in the bag (a settings text the port refuses, say) must not
    // stop the rest of the properties from loading: each step stands alone.
    const auto step = [](auto&& f) {
        // Only BuslinkError is caught; any other exception still ends the load.
        try {
            f();
        } catch (const BuslinkError&) {
        }
    };
    step([&] { backColor = bag.read("BackColor", 0).toInt(); });
    step([&] { foreColor = bag.read("ForeColor", 0).toInt(); });
    step([&] { enabled = bag.read("Enabled", false).toBool(); });
    step([&] { font = bag.read("Font", hostInterface->ambientFont()).toString(); });
    step([&] { backStyle = qint16(bag.read("BackStyle", 0).toInt()); });
    step([&] { borderStyle = qint16(bag.read("BorderStyle", 0).toInt()); });
    step([&] { baud = bag.read("Baud", 19200); });
    step([&] { appearance = qint16(bag.read("Appearance", 0).toInt()); });
    step([&] {
        // An out-of-range port number throws before the port service is changed, so both keep
        // their old numbers.
        commPort = toInt16(bag.read("CommPort", 1).toLongLong());
        MSComm2->setCommPort(commPort);
    });
    step([&] { portOpenStored = bag.read("PortOpen", false).toBool(); });
    step([&] { numOfReadRetries = toInt16(bag.read("NumOfReadRetries", 2).toLongLong()); });
    step([&] { numOfWriteRetries = toInt16(bag.read("NumOfWriteRetries", 2).toLongLong()); });
    step([&] { MSComm2->setSettings(bag.read("Settings", QStringLiteral("9600,e,8,1")).toString()); });
    step([&] { MSComm2->setDTREnable(bag.read("DTREnable", true).toBool()); });
    step([&] {
        address = bag.read("Address", 1).toInt();
        DefaultUnit = toInt16(address);
    });
    ReadDone = true;
    // Both the mode stored with the properties and the mode used for dispatch take the loaded
    // value.
    step([&] { modBusModeBuild = modBusModeDispatch = toInt16(bag.read("ModBusMode", Rtu).toLongLong()); });
    // The listening role follows the loaded mode, even when that mode failed to load and the old
    // one remains.
    MSComm2->setListening(isSlaveMode(modBusModeDispatch));
    step([&] { plcType = bag.read("PLCType", EnStdModbus).toInt(); });
    step([&] { scanReadEnable = bag.read("ScanReadEnable", false).toBool(); });
    step([&] { scanWriteEnable = bag.read("ScanWriteEnable", false).toBool(); });
    step([&] { Timer2.setInterval(bag.read("ScanReadIOTimerInterval", 500).toInt()); });
    step([&] { Timer3.setInterval(bag.read("ScanWriteIOTimerInterval", 55).toInt()); });
    step([&] {
        const int ms = bag.read("ReplyTimeout", 2000).toInt();
        // A stored time-out outside 1..60000 falls back to 2000 instead of throwing as
        // setReplyTimeout does.
        replyTimeoutMs = ms >= 1 && ms <= 60000 ? ms : 2000;
    });
    // A slave gets a 50000-element receive buffer; a master keeps a small one.
    if (isSlaveMode(modBusModeDispatch)) SetUpSlaveMode();
    else slaveReceiveBuffer.redim(0, 5);
    MakeImage();
    // At run time a slave runs no timers, while a master runs the watchdog and each scan its
    // enable flag allows. In design mode nothing runs.
    if (!hostInterface->designMode()) {
        if (isSlaveMode(modBusModeDispatch)) {
            Timer1.stop();
            Timer2.stop();
            Timer3.stop();
        } else {
            StartWatchdog();
            scanReadEnable ? Timer2.start() : Timer2.stop();
            scanWriteEnable ? Timer3.start() : Timer3.stop();
        }
    } else {
        Timer1.stop();
        Timer2.stop();
        Timer3.stop();
    }
    // A freshly loaded component is never busy.
    ReadDone = WriteDone = true;
}

void Buslink::WriteProperties(PropertyBag& bag) const
{
    bag.write("BackColor", backColor, 0);
    bag.write("ForeColor", foreColor, 0);
    bag.write("Enabled", enabled, false);
    bag.write("Font", font, hostInterface->ambientFont());
    bag.write("BackStyle", backStyle, 0);
    bag.write("BorderStyle", borderStyle, 0);
    bag.write("Baud", baud, 19200);
    bag.write("Appearance", appearance, 0);
    bag.write("CommPort", commPort, 1);
    bag.write("PortOpen", portOpenStored, false);
    bag.write("NumOfReadRetries", numOfReadRetries, 2);
    bag.write("NumOfWriteRetries", numOfWriteRetries, 2);
    bag.write("Settings", MSComm2->settings(), QStringLiteral("9600,e,8,1"));
    bag.write("DTREnable", MSComm2->dtrEnable(), true);
    bag.write("Address", address, 1);
    bag.write("ModBusMode", modBusModeBuild, Rtu);
    bag.write("PLCType", plcType, EnStdModbus);
    bag.write("WriteUpdateInterval", Timer2.interval(), 500);
    bag.write("ScanWriteEnable", scanWriteEnable, false);
    bag.write("ScanReadEnable", scanReadEnable, false);
    bag.write("ScanReadIOTimerInterval", Timer2.interval(), 500);
    bag.write("ScanWriteIOTimerInterval", Timer3.interval(), 55);
    bag.write("ReplyTimeout", replyTimeoutMs, 2000);
}

void Buslink::Show()
{
    // All three timers stop; nothing here starts them again.
    Timer1.stop();
    Timer2.stop();
    Timer3.stop();
}

void Buslink::Paint() { sizeTwips = kShownSize; }
void Buslink::Resize() { sizeTwips = kShownSize; }

void Buslink::Size(float& Width, float& Height)
{
    Q_UNUSED(Width);
    Q_UNUSED(Height);
    // The given width and height are ignored; the size is always kShownSize.
    sizeTwips = kShownSize;
}

void Buslink::mains()
{
    RunStartupRoutine();
}

// ---- Properties ---------------------------------------------------------------

void Buslink::setModBusMode(qint16 mode)
{
    modBusModeBuild = modBusModeDispatch = mode;
    // A slave on a network endpoint listens on it, a master connects to it: an open
    // network line takes its new role at once.
    if (MSComm2->listening() != isSlaveMode(mode)) {
        MSComm2->setListening(isSlaveMode(mode));
        if (MSComm2->portOpen() && MSComm2->endpoint().isNetwork()) {
            MSComm2->setPortOpen(false);
            MSComm2->setPortOpen(true);
        }
    }
    if (isSlaveMode(mode)) Timer1.stop();  // the watchdog serves the master only
    // A master gets a 5-element receive buffer in place of the slave's 50000.
    if (isSlaveMode(mode)) SetUpSlaveMode();
    else slaveReceiveBuffer.redim(0, 5);
    MakeImage();
    emit propertyChanged(QStringLiteral("ModBusMode"));
}

void Buslink::SetUpSlaveMode()
{
    // Every received byte is reported and one read takes all that waits.
    if (MSComm2->portOpen()) MSComm2->setInBufferCount(0);
    MSComm2->setRThreshold(1);
    MSComm2->setAwaitedFrame(0);
    MSComm2->setInputLen(0);
    slaveReceiveBuffer.redim(0, 50000);
    connectionBuffers.clear();
    pendingConnections.clear();
}

void Buslink::MakeImage()
{
    // A slave image holds references 0..50000; a master needs only 0..5.
    IoImage.redim(0, isSlaveMode(modBusModeDispatch) ? 50000 : 5);
}

void Buslink::setAddress(qint32 value)
{
    // Converted first, so an overflowing value throws and leaves both address and DefaultUnit as
    // they were.
    const qint16 unit = toInt16(value);
    address = value;
    DefaultUnit = unit;
    emit propertyChanged(QStringLiteral("Address"));
}

bool Buslink::DTREnable() const { return MSComm2->dtrEnable(); }

void Buslink::setDTREnable(bool on)
{
    MSComm2->setDTREnable(on);
    emit propertyChanged(QStringLiteral("DTREnable"));
}

QString Buslink::Settings() const { return MSComm2->settings(); }

void Buslink::setSettings(const QString& text)
{
    MSComm2->setSettings(text);
    emit propertyChanged(QStringLiteral("Settings"));
}

void Buslink::setNumOfWriteRetries(qint16 n)
{
    numOfWriteRetries = n;
    emit propertyChanged(QStringLiteral("NumOfWriteRetries"));
}

void Buslink::setNumOfReadRetries(qint16 n)
{
    numOfReadRetries = n;
    emit propertyChanged(QStringLiteral("NumOfReadRetries"));
}

void Buslink::setPortOpen(bool open)
{
    // Refused in design mode before anything is stored or emitted.
    if (hostInterface->designMode())
        throw BuslinkError(ErrDesignMode, QStringLiteral("Property is read-only at design time"));
    portOpenStored = open;
    emit propertyChanged(QStringLiteral("PortOpen"));
    // The port service is touched only when its state differs.
    if (open != MSComm2->portOpen()) MSComm2->setPortOpen(open);
}

void Buslink::setPLCType(qint32 type)
{
    plcType = type;
    emit propertyChanged(QStringLiteral("PLCType"));
}

void Buslink::setCommPort(qint16 number)
{
    commPort = number;
    emit propertyChanged(QStringLiteral("CommPort"));
    MSComm2->setCommPort(number);
}

QVariant Buslink::CommBusy() const
{
    // Busy while a read or a write is pending or the write lock is held.
    return QVariant(!ReadDone || !WriteDone || WriteLock);
}

void Buslink::setCommBusy(const QVariant& busy)
{
    // Only false acts: it clears all three flags. True is ignored.
    if (!busy.toBool()) {
        ReadDone = WriteDone = true;
        WriteLock = false;
    }
}

void Buslink::setEnabled(bool on)
{
    enabled = on;
    emit propertyChanged(QStringLiteral("Enabled"));
}

bool Buslink::CDHolding() const { return MSComm2->cdHolding(); }

void Buslink::setScanReadEnable(bool on)
{
    scanReadEnable = on;
    (on && !hostInterface->designMode()) ? Timer2.start() : Timer2.stop();
    emit propertyChanged(QStringLiteral("ScanReadEnable"));
}

void Buslink::setScanWriteEnable(bool on)
{
    scanWriteEnable = on;
    (on && !hostInterface->designMode()) ? Timer3.start() : Timer3.stop();
    emit propertyChanged(QStringLiteral("ScanWriteEnable"));
}

qint32 Buslink::ScanReadIOTimerInterval() const { return Timer2.interval(); }

void Buslink::setScanReadIOTimerInterval(qint32 ms)
{
    Timer2.setInterval(ms);
    emit propertyChanged(QStringLiteral("ScanReadIOTimerInterval"));
}

qint32 Buslink::ScanWriteIOTimerInterval() const { return Timer3.interval(); }

void Buslink::setReplyTimeout(qint32 ms)
{
    if (ms < 1 || ms > 60000)
        throw BuslinkError(ErrInvalidPropertyValue,
                           QStringLiteral("Invalid property value: ReplyTimeout %1 ms (1 to 60000)").arg(ms));
    replyTimeoutMs = ms;
    // A running watchdog restarts with the new interval; a stopped one only takes the interval and
    // stays stopped.
    if (Timer1.isActive()) StartWatchdog();
    else Timer1.setInterval(qBound(50, replyTimeoutMs, 2000));
    emit propertyChanged(QStringLiteral("ReplyTimeout"));
}

void Buslink::setScanWriteIOTimerInterval(qint32 ms)
{
    Timer3.setInterval(ms);
    emit propertyChanged(QStringLiteral("ScanWriteIOTimerInterval"));
}

void Buslink::setDevicePath(const QString& path) { MSComm2->setDevicePath(path); }
QString Buslink::devicePath() const { return MSComm2->devicePath(); }

void Buslink::setIoDatabaseService(IoDatabaseService* service)
{
    // Null goes back to the component's own in-memory database.
    ioDatabase = service ? service : ownDatabase;
}

// ---- Frames and tracing -----------------------------------------------------------

QString Buslink::MakeLRC(QString& msg) const
{
    return buslink::MakeLRC(msg);
}

QString Buslink::ExceptionText(int code)
{
    return ExceptionMeaning(code);
}

void Buslink::trace(bool sent, const QByteArray& bytes, const QString& verdict)
{
    if (!frameTrace) return;
    // Each entry is stamped with milliseconds since the epoch.
    frameTrace(FrameTraceEntry{sent, bytes, QDateTime::currentMSecsSinceEpoch(), verdict});
}

} // namespace buslink
