#pragma once
// "Compare with actuator": the fields where the open document and the connected
// actuator differ, with captions and units, the document's value beside the actuator's.
#include "ParameterComparison.h"

#include <QDialog>

class QLabel;
class QTableWidget;

namespace kestrel2 {

class FrmCompare : public QDialog {
    Q_OBJECT
public:
    FrmCompare(const QList<ParameterDifference>& differences, const QString& actuator, QWidget* parent = nullptr);

    QTableWidget* grdDifferences() const { return table; }
    QLabel* lblSummary() const { return summary; }

private:
    QTableWidget* table = nullptr;
    QLabel* summary = nullptr;
};

}  // namespace kestrel2
