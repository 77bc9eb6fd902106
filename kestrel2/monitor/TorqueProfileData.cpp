/*
 * Builds the profile window's texts: the chart's position labels, the operation count sums, the
 * CSV export, and file names given a default extension.
 */
#include "TorqueProfileData.h"

#include <QFileInfo>

namespace kestrel2 {

QStringList PositionCategories()
{
    QStringList labels;
    // ProfilePoints is 11, so k runs from 0 to 10 and the labels go 0, 10 ... 100.
    for (int k = 0; k < ProfilePoints; ++k) labels.append(QString::number(10 * k));
    return labels;
}

// For example, 2147483647 and 1 give "2147483648", not a negative number.
QString OperationCountText(qint32 first, qint32 second)
{
    // Summed in 64 bits: two large register values must not wrap.
    return QString::number(qint64(first) + qint64(second));
}

QString ProfileCsv(const QString& tagName, const QDateTime& readAt, const QList<double>& openStroke,
                   const QList<double>& closedStroke)
{
    QString csv = QStringLiteral("Tag name,") + CsvField(tagName) + QStringLiteral("\r\n");
    csv += QStringLiteral("Time of reading,") +
           (readAt.isValid() ? readAt.toString(Qt::ISODate) : QStringLiteral("not read")) + QStringLiteral("\r\n");
    csv += QStringLiteral("Valve position % open,Open stroke torque % rated,Closed stroke torque % rated\r\n");
    const QStringList positions = PositionCategories();
    // A series shorter than ProfilePoints leaves its remaining cells empty. Twelve significant
    // digits print whole register values without an exponent.
    auto cell = [](const QList<double>& series, int k) {
        return k < series.size() ? QString::number(series.at(k), 'g', 12) : QString();
    };
    for (int k = 0; k < ProfilePoints; ++k)
        csv += positions.at(k) + ',' + cell(openStroke, k) + ',' + cell(closedStroke, k) + QStringLiteral("\r\n");
    return csv;
}

// "profile" becomes "profile.csv" and "profile.txt" stays as it is. An empty name stays empty, so
// callers can still tell that the dialog was cancelled.
QString WithDefaultSuffix(const QString& fileName, const QString& suffix)
{
    if (fileName.isEmpty() || !QFileInfo(fileName).suffix().isEmpty()) return fileName;
    return fileName + '.' + suffix;
}

} // namespace kestrel2
