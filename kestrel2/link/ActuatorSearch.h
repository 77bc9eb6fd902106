#pragma once
// The tool's side of a search of the line: what it asks each unit (the actuator's
// presence register), how it tells what answered (the tag name and the module's
// register arrangement, MK 1 or MK II), and how a hit maps back to the connection
// window's lists. The search itself is the component's (search/UnitSearch.h).
#include "search/UnitSearch.h"

#include <QString>
#include <optional>

namespace kestrel2 {

struct ActuatorIdentity {
    QString tagName;  // empty when it could not be read
    QString format;   // "MK II", "MK 1" or "unknown"
};

// Reads the tag name and probes the format register of `unit` on the line as it is set.
ActuatorIdentity IdentifyActuator(buslink::Buslink& link, int unit);
// "FV-101 INLET, MK II", or "MK 1" alone when the tag name could not be read.
QString DescribeIdentity(const ActuatorIdentity& identity);

// What the tool searches: units first..last at the chosen settings, or at every baud
// rate and parity the tool offers (with the chosen stop bits); 0 ms: the default time-out.
buslink::SearchPlan ActuatorSearchPlan(const QString& settings, bool everySetting, int stopBits, int firstUnit,
                                       int lastUnit, int timeoutMs);

// The connection window's list positions for a settings text such as 9600,e,8,1.
struct SettingsPositions {
    int baud = -1;
    int parity = -1;
    int stopBits = -1;
};
std::optional<SettingsPositions> PositionsOfSettings(const QString& settings);

}  // namespace kestrel2
