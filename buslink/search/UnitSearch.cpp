/*
 * Plans a search of a line for answering units as pure functions and runs it on a Buslink
 * component one try at a time from the event loop. TryAt turns a flat try index into a setting and
 * a unit, and the time-out comes from the plan or from the setting's baud rate. start saves the
 * component's settings, reply time-out and port state (prepare) and then schedules step. Each step
 * is a zero-delay single shot that makes one read. finish puts the saved state back (restore) and
 * emits finished. cancel raises a flag and clears the component's busy state, so the read under
 * way returns.
 */
#include "UnitSearch.h"

#include "base/EventWait.h"
#include "line/LineSettings.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <cmath>
#include <exception>

namespace buslink {

namespace {

constexpr int MaxUnit = 247;
constexpr int TurnaroundMs = 150;
constexpr int BusyGraceMs = 500;

// A settings text that does not parse gives 9600, so every setting in a plan still gets a default
// time-out and the plan itself is not stopped.
int BaudOf(const QString& settings)
{
    try {
        return ParseLineSettings(settings).baudRate;
    } catch (...) {
        return 9600;
    }
}

}  // namespace

// ---- The plan ------------------------------------------------------------------------

int SearchPlan::tryCount() const
{
    // An inverted range gives no tries, however many settings the plan lists.
    if (lastUnit < firstUnit) return 0;
    return int(settings.size()) * (lastUnit - firstUnit + 1);
}

SearchTry TryAt(const SearchPlan& plan, int index)
{
    SearchTry t;
    // Settings are the outer loop and units the inner one. With units 1..3 (units = 3), index 4
    // gives settings[1] and unit 1 + 4 % 3 = 2.
    const int units = plan.lastUnit - plan.firstUnit + 1;
    // An index out of range returns the default SearchTry: unit 0 and empty settings.
    if (units <= 0 || index < 0 || index >= plan.tryCount()) return t;
    t.index = index;
    t.settings = plan.settings.at(index / units);
    t.unit = plan.firstUnit + index % units;
    t.timeoutMs = plan.timeoutMs > 0 ? plan.timeoutMs : DefaultSearchTimeoutMs(BaudOf(t.settings));
    return t;
}

const QList<int>& StandardBaudRates()
{
    static const QList<int> rates{9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200, 600, 300};
    return rates;
}

const QList<char>& StandardParities()
{
    static const QList<char> parities{'e', 'n', 'o'};
    return parities;
}

QStringList SettingsSweep(const QList<int>& baudRates, const QList<char>& parities, int dataBits, int stopBits)
{
    QStringList sweep;
    // Baud rate is the outer loop and parity the inner one: {9600, 19200} with {e, n} gives
    // "9600,e,8,1", "9600,n,8,1", "19200,e,8,1", "19200,n,8,1".
    for (const int baud : baudRates)
        for (const char parity : parities)
            sweep << QStringLiteral("%1,%2,%3,%4").arg(baud).arg(QLatin1Char(parity)).arg(dataBits).arg(stopBits);
    return sweep;
}

QStringList AllSearchSettings(int stopBits)
{
    return SettingsSweep(StandardBaudRates(), StandardParities(), 8, stopBits);
}

int DefaultSearchTimeoutMs(int baudRate)
{
    // The baud rate is clamped to at least 1, so 0 or a negative rate cannot divide by zero.
    const int baud = qMax(1, baudRate);
    // At 9600 baud: 15 × 11 × 1000 / 9600 = 17.19, ceil gives 18, and 18 + 150 = 168 ms.
    return int(std::ceil(15.0 * 11.0 * 1000.0 / baud)) + TurnaroundMs;
}

qint64 LongestSearchMs(const SearchPlan& plan)
{
    qint64 total = 0;
    // The sum is taken per setting because each setting may default to its own time-out. Units
    // 1..247 at 9600 with no plan time-out give 247 × 168 = 41496 ms.
    const int units = qMax(0, plan.lastUnit - plan.firstUnit + 1);
    for (const QString& settings : plan.settings)
        total += qint64(units) * (plan.timeoutMs > 0 ? plan.timeoutMs : DefaultSearchTimeoutMs(BaudOf(settings)));
    return total;
}

bool ParseUnitRange(const QString& text, int& first, int& last, QString* why)
{
    // Accepts one to three digits, optionally a dash and another one to three digits, with spaces
    // around. "17" gives 17..17. "300" passes this pattern but fails the range check below.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,3})\\s*(?:-\\s*(\\d{1,3})\\s*)?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) {
        if (why) *why = QStringLiteral("\"%1\" is no unit range (write 1-247 or 17)").arg(text);
        return false;
    }
    const int a = m.captured(1).toInt();
    const int b = m.captured(2).isEmpty() ? a : m.captured(2).toInt();
    // On failure first and last are left untouched.
    if (a < 1 || b > MaxUnit || a > b) {
        if (why) *why = QStringLiteral("units %1 to %2: a range within 1 to %3 is needed").arg(a).arg(b).arg(MaxUnit);
        return false;
    }
    first = a;
    last = b;
    return true;
}

// ---- The search ----------------------------------------------------------------------

UnitSearch::UnitSearch(Buslink& component, QObject* parent) : QObject(parent), link(component) {}

UnitSearch::~UnitSearch()
{
    // A search still running when this object is destroyed restores the component, but finished is
    // not emitted.
    if (running) {
        cancelled = true;
        restore();
    }
}

void UnitSearch::start(const SearchPlan& searchPlan)
{
    // A second start while one is running is ignored; the first plan goes on.
    if (running) return;
    plan = searchPlan;
    answered.clear();
    failureText.clear();
    cancelled = false;
    done = 0;
    // running is set before prepare so that finish, which does nothing unless running, still
    // restores and emits. When the port fails to open, finished comes from the event loop after
    // start has returned.
    running = true;
    if (!prepare()) {
        QTimer::singleShot(0, this, &UnitSearch::finish);
        return;
    }
    QTimer::singleShot(0, this, &UnitSearch::step);
}

QList<SearchHit> UnitSearch::run(const SearchPlan& searchPlan)
{
    start(searchPlan);
    // Pumps events until finish clears running.
    while (running)
        LetPendingEventsRun(50);
    return answered;
}

void UnitSearch::cancel()
{
    if (!running) return;
    cancelled = true;
    // Ends the wait for the answer under way at once.
    try {
        link.setCommBusy(false);
    } catch (...) {
    }
}

bool UnitSearch::prepare()
{
    // Saved before any change, so restore can put back exactly this state.
    savedSettings = link.Settings();
    savedTimeoutMs = link.ReplyTimeout();
    savedPortOpen = link.port().portOpen();
    currentSettings.clear();
    // An empty plan leaves the port as it is.
    if (plan.tryCount() == 0) return true;
    try {
        // Opens the port only when it was closed; restore closes only a port that this search
        // opened.
        if (!savedPortOpen) link.setPortOpen(true);
    } catch (const BuslinkError& e) {
        failureText = e.text();
        return false;
    } catch (const std::exception& e) {
        failureText = QString::fromLocal8Bit(e.what());
        return false;
    }
    return true;
}

void UnitSearch::restore()
{
    // Each step of the restore stands alone, so one refusal does not stop the others.
    try {
        link.setReplyTimeout(savedTimeoutMs);
    } catch (...) {
    }
    try {
        if (link.Settings() != savedSettings) link.setSettings(savedSettings);
    } catch (...) {
    }
    try {
        if (!savedPortOpen && link.port().portOpen()) link.setPortOpen(false);
    } catch (...) {
    }
}

void UnitSearch::step()
{
    if (!running) return;
    // failureText is set by prepare or by a lost line; either one ends the search at the next
    // step.
    if (cancelled || done >= plan.tryCount() || !failureText.isEmpty()) {
        finish();
        return;
    }
    if (link.CommBusy().toBool()) {
        // Another transaction of the host holds the line: this try waits for it. A component
        // still waiting for an answer long overdue (its watchdog stopped, as a shown control's
        // is) is reset, as a host's busy wait does.
        if (!busySince.isValid()) busySince.start();
        // With the saved 2000 ms time-out, a line busy for more than 2500 ms is forced free. Until
        // then the line is polled every 10 ms.
        if (busySince.elapsed() > savedTimeoutMs + BusyGraceMs) {
            link.setCommBusy(false);
            busySince.invalidate();
        }
        QTimer::singleShot(10, this, &UnitSearch::step);
        return;
    }
    busySince.invalidate();
    // A handler reached by the emit or by the read may delete this object. Each check of self then
    // returns without touching members.
    const QPointer<UnitSearch> self(this);
    const SearchTry t = TryAt(plan, done);
    emit tryStarted(t.index, plan.tryCount(), t.settings, t.unit);
    if (!self) return;
    try {
        // prepare cleared currentSettings, so the first try always sets the line.
        if (t.settings != currentSettings) {
            link.setSettings(t.settings);
            currentSettings = t.settings;
        }
        // Set only when it changes: setting it restarts the component's reply watchdog.
        const qint32 timeoutMs = qBound(1, t.timeoutMs, 60000);
        if (link.ReplyTimeout() != timeoutMs) link.setReplyTimeout(timeoutMs);
    } catch (const BuslinkError& e) {
        failureText = QStringLiteral("the line refused the settings %1: %2").arg(t.settings, e.text());
        finish();
        return;
    }

    // One value, read into index 1, under a key such as "17;40001".
    VariantArray values(1, 1);
    QVariant size(1);
    const qint16 status =
        link.ReadPLC(QVariant(QStringLiteral("%1;%2").arg(t.unit).arg(plan.probeReference.toString())), values, size);
    if (!self) return;
    // A try counts as done whether or not the unit answered.
    ++done;
    // An answer that never came leaves the component waiting for it: the search gives it
    // up and goes on (a late answer is dropped when the next request goes out).
    if (status != -1 && link.CommBusy().toBool()) link.setCommBusy(false);
    if (cancelled) {
        finish();
        return;
    }
    const TransactionResult& result = link.LastResult();
    // A normal answer and an exception reply both count as a hit; only the exception reply keeps
    // its code.
    if (status == -1 || result.outcome == Outcome::Exception) {
        SearchHit hit;
        hit.settings = t.settings;
        hit.unit = t.unit;
        hit.exceptionCode = status == -1 ? 0 : result.exceptionCode;
        // Identification runs while the line is still at this try's setting.
        if (identifyHit) hit.description = identifyHit(link, hit);
        if (!self) return;
        answered.append(hit);
        emit found(hit);
        if (!self) return;
    } else if (result.outcome == Outcome::LineLost && link.port().isLineLost()) {
        // The line went away under the search: every further try would fail at once.
        failureText = result.text;
    }
    // The next try is deferred, so cancel and other events run between tries.
    QTimer::singleShot(0, this, &UnitSearch::step);
}

void UnitSearch::finish()
{
    // The guard makes finish act once, even when step and start both schedule it.
    if (!running) return;
    restore();
    running = false;
    emit finished(cancelled);
}

}  // namespace buslink
