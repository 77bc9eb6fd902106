/*
 * Shows a read-only table of the fields where the open document and an actuator differ. Each row
 * holds the caption, unit, document value and actuator value, under a count that names the
 * actuator. The differences arrive ready-made; the window only lays them out and offers Close.
 */
#include "CompareWindow.h"

#include "diagnostics/LinkStatusBar.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kestrel2 {

FrmCompare::FrmCompare(const QList<ParameterDifference>& differences, const QString& actuator, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCompare"));
    setWindowTitle(QStringLiteral("Compare with actuator"));
    // Exactly one difference takes the singular wording; any other count, zero included, takes the
    // plural, for example "3 fields differ between the open document and …".
    summary = new QLabel(differences.size() == 1
                             ? QStringLiteral("1 field differs between the open document and %1.").arg(actuator)
                             : QStringLiteral("%1 fields differ between the open document and %2.")
                                   .arg(differences.size())
                                   .arg(actuator));
    summary->setObjectName(QStringLiteral("lblSummary"));
    summary->setWordWrap(true);

    table = new QTableWidget(int(differences.size()), 4);
    table->setObjectName(QStringLiteral("grdDifferences"));
    table->setHorizontalHeaderLabels({QStringLiteral("Parameter"), QStringLiteral("Unit"), QStringLiteral("Document"),
                                      QStringLiteral("Actuator")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int row = 0; row < differences.size(); ++row) {
        const ParameterDifference& d = differences.at(row);
        const QStringList cells{d.caption, d.unit, d.documentValue, d.actuatorValue};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells.at(column));
            // The caption cell's tooltip shows the underlying field name. Every other cell's
            // tooltip repeats its text, so values clipped by the column width can still be read.
            item->setToolTip(column == 0 ? d.field : cells.at(column));
            table->setItem(row, column, item);
        }
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    // The minimum width is the sum of the fitted column widths plus 40 pixels. The height fits
    // every row plus the header but stops at 420 pixels, beyond which the table scrolls.
    table->setMinimumWidth(table->horizontalHeader()->length() + 40);
    table->setMinimumHeight(qMin(420, table->verticalHeader()->length() + table->horizontalHeader()->height() + 8));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("cmdClose"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(table, 1);
    layout->addWidget(buttons);
    layout->addWidget(new LinkStatusBar(this));
}

}  // namespace kestrel2
