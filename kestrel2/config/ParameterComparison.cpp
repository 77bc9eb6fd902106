/*
 * Compares a document's parameter texts with an actuator's, walking the parameter map in register
 * order. ActuatorValues turns a raw register block into texts keyed by control name.
 * SameParameterValue decides equality according to the parameter's kind. CompareParameters keeps
 * the mismatches along with their document field, caption and unit, and DescribeDifferences
 * renders them as lines. Nothing here holds state, so results depend only on the inputs,
 * ParameterMap and DocumentFields.
 */
#include "ParameterComparison.h"

#include "ConfigurationDocument.h"
#include "ParameterMap.h"

#include <cmath>

namespace kestrel2 {

namespace {
// The register value a number text gives, or nothing when it is no number.
std::optional<long long> registerValue(const QString& text, double scale)
{
    // Scales the parsed number, then rounds half to even: with scale 10, "2.50" and "2.5" both
    // give 25, "0.25" gives 2 and "0.75" gives 8.
    const auto number = ParseNumber(text);
    if (!number) return std::nullopt;
    const double scaled = *number * scale;
    // Far outside any register: compare as text rather than overflow.
    if (std::fabs(scaled) > 1e15) return std::nullopt;
    return static_cast<long long>(RoundHalfEven(scaled));
}

// Marks a blank value as "(empty)" in a description line, so it does not read as a missing word.
QString shown(const QString& value) { return value.isEmpty() ? QStringLiteral("(empty)") : value; }
}  // namespace

// Linear search of DocumentFields; an empty string when no field has this control.
QString DocumentFieldOf(const QString& control)
{
    for (const DocumentField& f : DocumentFields())
        if (f.control == control) return f.field;
    return QString();
}

FormValues ActuatorValues(const QList<int>& block)
{
    FormValues values;
    for (const Parameter& p : ParameterMap()) {
        // A parameter whose registers run past the end of the block gets no entry, so on
        // comparison it reads as empty text.
        if (p.position + p.registers > block.size()) continue;
        const auto text = UploadedText(p, block);
        // When UploadedText has no text for the register value, its first register is shown as
        // "code N".
        values.insert(p.control, text ? *text : QStringLiteral("code %1").arg(block.at(p.position)));
    }
    return values;
}

bool SameParameterValue(const Parameter& parameter, const QString& a, const QString& b)
{
    switch (parameter.kind) {
    case ParameterKind::Number:
    case ParameterKind::Tenths: {
        // Tenths values are held in registers times ten, so 2.5 compares as 25.
        const double scale = parameter.kind == ParameterKind::Tenths ? 10 : 1;
        const auto x = registerValue(a, scale);
        const auto y = registerValue(b, scale);
        // Equal only when both texts give a register value; otherwise the texts are compared with
        // surrounding blanks trimmed.
        if (x && y) return *x == *y;
        return a.trimmed() == b.trimmed();
    }
    // Tag names compare by their encoded form rather than by the raw text.
    case ParameterKind::TagName: return EncodeTagName(a) == EncodeTagName(b);
    case ParameterKind::ActionList:
    case ParameterKind::List:
    case ParameterKind::ListPlusOne: return a == b;
    }
    // Reached only for a kind value outside the switch.
    return a == b;
}

QList<ParameterDifference> CompareParameters(const FormValues& document, const FormValues& actuator)
{
    QList<ParameterDifference> differences;
    for (const Parameter& p : ParameterMap()) {
        // A control missing from either map reads as an empty string.
        const QString mine = document.value(p.control);
        const QString theirs = actuator.value(p.control);
        if (SameParameterValue(p, mine, theirs)) continue;
        // Differences come out in ParameterMap order, each carrying both texts as they were given.
        differences.append({DocumentFieldOf(p.control), p.caption, p.unit, mine, theirs});
    }
    return differences;
}

QString DescribeDifferences(const QList<ParameterDifference>& differences)
{
    QStringList lines;
    for (const ParameterDifference& d : differences) {
        const QString name = d.unit.isEmpty() ? d.caption : QStringLiteral("%1 (%2)").arg(d.caption, d.unit);
        lines << QStringLiteral("%1: document %2, actuator %3").arg(name, shown(d.documentValue), shown(d.actuatorValue));
    }
    // Lines are joined by CRLF with no break after the last one; an empty list gives an empty
    // string.
    return lines.join(QStringLiteral("\r\n"));
}

}  // namespace kestrel2
