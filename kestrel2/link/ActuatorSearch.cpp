/*
 * Builds the probes the tool uses to search the line and to identify an actuator. IdentifyActuator
 * reads the tag-name registers and then the format register, and classifies the module by whether
 * that read succeeds or fails with an illegal-data-address exception. ActuatorSearchPlan packages
 * the chosen settings and unit range around the presence register. PositionsOfSettings turns a
 * settings text back into the connection window's list indices.
 */
#include "ActuatorSearch.h"

#include "config/ParameterMap.h"
#include "link/ConnectionSettings.h"
#include "monitor/StatusMap.h"

#include <QStringList>

namespace kestrel2 {

namespace {

constexpr int PresenceRegister = 400006;  // every actuator answers here
constexpr int FormatRegister = 400026;    // only the MKII arrangement has it
constexpr int IllegalDataAddress = 2;

// Builds the "unit;reference" address the component reads, for example unit 5 and reference 400006
// give "5;400006".
QVariant At(int unit, int reference) { return QVariant(QStringLiteral("%1;%2").arg(unit).arg(reference)); }

}  // namespace

ActuatorIdentity IdentifyActuator(buslink::Buslink& link, int unit)
{
    ActuatorIdentity identity;
    buslink::VariantArray tag(1, TagNameRegisters);
    QVariant size(TagNameRegisters);
    // ReadPLC returning -1 means success here. The registers are taken from index 1 up to
    // TagNameRegisters.
    if (link.ReadPLC(At(unit, TagNameReference), tag, size) == -1) {
        QList<int> registers;
        for (int k = 1; k <= TagNameRegisters; ++k)
            registers << tag[k].toInt();
        identity.tagName = DisplayableTagName(DecodeTagName(registers)).trimmed();
    }
    buslink::VariantArray format(1, 1);
    QVariant one(1);
    // A successful read means MK II. Only an exception with code 2 means MK 1, and anything else,
    // such as a time-out or another exception code, leaves the format "unknown".
    if (link.ReadPLC(At(unit, FormatRegister), format, one) == -1)
        identity.format = QStringLiteral("MK II");
    else if (link.LastResult().outcome == buslink::Outcome::Exception &&
             link.LastResult().exceptionCode == IllegalDataAddress)
        identity.format = QStringLiteral("MK 1");
    else
        identity.format = QStringLiteral("unknown");
    return identity;
}

QString DescribeIdentity(const ActuatorIdentity& identity)
{
    return identity.tagName.isEmpty() ? identity.format : identity.tagName + QStringLiteral(", ") + identity.format;
}

buslink::SearchPlan ActuatorSearchPlan(const QString& settings, bool everySetting, int stopBits, int firstUnit,
                                       int lastUnit, int timeoutMs)
{
    buslink::SearchPlan plan;
    // With everySetting set, the given settings text is ignored and the tool's full list at the
    // chosen stop bits is searched.
    plan.settings = everySetting ? buslink::AllSearchSettings(stopBits) : QStringList{settings};
    plan.firstUnit = firstUnit;
    plan.lastUnit = lastUnit;
    plan.probeReference = PresenceRegister;
    plan.timeoutMs = timeoutMs;
    return plan;
}

std::optional<SettingsPositions> PositionsOfSettings(const QString& settings)
{
    const QStringList parts = settings.split(QLatin1Char(','));
    // Four comma-separated fields are required. The third field, data bits, is not checked.
    if (parts.size() != 4) return std::nullopt;
    SettingsPositions positions;
    positions.baud = int(BaudEntries().indexOf(parts.at(0).trimmed()));
    // Parity is matched case-insensitively against n, o and e, so "9600,E,8,1" gives parity
    // position 2.
    positions.parity = int(QStringList({"n", "o", "e"}).indexOf(parts.at(1).trimmed().toLower()));
    positions.stopBits = int(StopBitEntries().indexOf(parts.at(3).trimmed()));
    // Any field not found in its list rejects the whole text.
    if (positions.baud < 0 || positions.parity < 0 || positions.stopBits < 0) return std::nullopt;
    return positions;
}

}  // namespace kestrel2
