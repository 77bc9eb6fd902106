#pragma once
// A search of a line for the units that answer: every unit of a range is asked
// once for one point (a read of one register, say), at each line setting of a
// list in turn, with a short reply time-out per try. Any answer counts, an
// exception as much as a value: something lives at that address and setting.
// It knows nothing of what the units are; a host may identify each one it
// finds (read a name, a type) before the search goes on.
//
// The plan is pure (which tries, in which order, how long each may take); the
// search drives a component instance one try at a time from the event loop and
// can be cancelled within a try.
#include "shell/Buslink.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace buslink {

// ---- The plan ------------------------------------------------------------------------

struct SearchPlan {
    QStringList settings{QStringLiteral("9600,e,8,1")};  // each tried in turn, all units at each
    int firstUnit = 1;
    int lastUnit = 247;
    QVariant probeReference = 40001;  // the point each unit is asked for: one read
    int timeoutMs = 0;                // per try; 0: DefaultSearchTimeoutMs of each setting's baud rate
    int tryCount() const;
};

struct SearchTry {
    int index = 0;
    QString settings;
    int unit = 0;
    int timeoutMs = 0;
};

// Try `index` (0 .. tryCount()-1): the settings in the plan's order, the units of the range at each.
SearchTry TryAt(const SearchPlan& plan, int index);

// Baud rates of the usual serial ports, the likeliest first (9600 and up, then down to 300).
const QList<int>& StandardBaudRates();
// Parities: even (the Modbus default), none, odd.
const QList<char>& StandardParities();
// "baud,parity,data,stop" for every baud rate with every parity, in the order given.
QStringList SettingsSweep(const QList<int>& baudRates, const QList<char>& parities, int dataBits = 8, int stopBits = 1);
// Every standard baud rate and parity with the stop bits given.
QStringList AllSearchSettings(int stopBits = 1);

// A time-out that covers a one-register request and its answer at this baud rate
// (15 characters of 11 bits) and a device's turnaround (150 ms): 168 ms at 9600 baud.
int DefaultSearchTimeoutMs(int baudRate);
// How long a whole plan takes when nothing answers (every try waits its time-out).
qint64 LongestSearchMs(const SearchPlan& plan);

// "1-247", "17" or " 5 - 10 ": the units from first to last, 1 to 247 (0, the broadcast,
// is never asked). False, with the reason, for anything else.
bool ParseUnitRange(const QString& text, int& first, int& last, QString* why = nullptr);

// ---- The search ----------------------------------------------------------------------

struct SearchHit {
    QString settings;
    int unit = 0;
    int exceptionCode = 0;  // 0: a normal answer; else the exception the unit gave
    QString description;    // what the host's identification said (empty without one)
};

class UnitSearch : public QObject {
    Q_OBJECT
public:
    // Searches on `link` (its port number or device path says which line). The
    // component's settings, reply time-out and port state are put back when it ends.
    explicit UnitSearch(Buslink& link, QObject* parent = nullptr);
    ~UnitSearch() override;

    // Called for each unit that answers, on the same line and settings, before the search
    // goes on; returns the unit's description ("FV-101, MK II").
    using Identify = std::function<QString(Buslink& link, const SearchHit& hit)>;
    void setIdentify(Identify identify) { identifyHit = std::move(identify); }

    // Starts the search; it runs from the event loop, one try at a time.
    void start(const SearchPlan& plan);
    // The same, waiting (letting events run) until it ends; returns what answered.
    QList<SearchHit> run(const SearchPlan& plan);
    // Ends the search within the try under way (that try is cut short).
    void cancel();

    bool isRunning() const { return running; }
    bool wasCancelled() const { return cancelled; }
    int triesDone() const { return done; }
    int tryCount() const { return plan.tryCount(); }
    QList<SearchHit> hits() const { return answered; }
    // Why the search ended early: the port could not be opened, the line was lost.
    QString failure() const { return failureText; }

signals:
    void tryStarted(int index, int total, const QString& settings, int unit);
    void found(const buslink::SearchHit& hit);
    void finished(bool cancelled);

private:
    void step();
    void finish();
    bool prepare();
    void restore();

    Buslink& link;
    SearchPlan plan;
    Identify identifyHit;
    QList<SearchHit> answered;
    QString failureText;
    bool running = false;
    bool cancelled = false;
    int done = 0;
    QString currentSettings;
    // The component as it was before the search.
    QString savedSettings;
    qint32 savedTimeoutMs = 2000;
    bool savedPortOpen = false;
    QElapsedTimer busySince;  // how long the line has been busy before a try; invalid while free
};

}  // namespace buslink
