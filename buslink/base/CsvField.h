#pragma once
// One field of a CSV line: as it is, or in double quotes (inner quotes doubled)
// when it holds a comma, a quote or a line break.
#include <QString>

namespace buslink {

inline QString CsvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\r')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + QLatin1Char('"');
}

}  // namespace buslink
