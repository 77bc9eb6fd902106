#pragma once
// Where two sets of configuration parameters differ: the open document against
// what an actuator holds, field by field. Pure: texts in, differences out. The
// compare window, the change list before a download and the backup's summary all
// read parameters through this one table of fields, captions and units.
#include "ConfigurationDownload.h"
#include "ParameterMap.h"

#include <QList>
#include <QString>

namespace kestrel2 {

struct ParameterDifference {
    QString field;          // the document's field name ("Deadband")
    QString caption;        // the window's caption ("Deadband")
    QString unit;           // "%", "sec", ... ; empty when none
    QString documentValue;  // as the document holds it
    QString actuatorValue;  // as the actuator holds it
    bool operator==(const ParameterDifference& other) const
    {
        return field == other.field && caption == other.caption && unit == other.unit &&
               documentValue == other.documentValue && actuatorValue == other.actuatorValue;
    }
};

// The document field of a parameter's control ("txtDeadband" -> "Deadband").
QString DocumentFieldOf(const QString& control);

// The texts an upload of this block would show, by control name; a register value
// that has no list entry shows as "code N", so it can be told from an empty field.
FormValues ActuatorValues(const QList<int>& block);

// True when the two texts put the same value into the parameter's registers: numbers
// compare by the register value they give ("2.50" and "2.5" are one deadband), the tag
// name as its twelve characters padded with blanks, lists by their entry. Texts that are
// no number compare as texts.
bool SameParameterValue(const Parameter& parameter, const QString& a, const QString& b);

// The parameters whose values differ, in register order (the window's order).
QList<ParameterDifference> CompareParameters(const FormValues& document, const FormValues& actuator);

// One line per difference: "Deadband (%): document 2.5, actuator 3".
QString DescribeDifferences(const QList<ParameterDifference>& differences);

}  // namespace kestrel2
