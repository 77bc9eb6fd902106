/*
 * Shows the shared MonitorHistory as a chart of position, torque and analog input over time, above
 * a table of alarm edges. The constructor lays out the chart and table in a splitter and fills the
 * table from the alarm events already held. It then connects `recorded` to Refresh and
 * `alarmChanged` to addAlarmRow, and draws once. Refresh discards every line series and rebuilds
 * them from the records, opening a new series after each failed poll so the line breaks there.
 * segments reads those series back as runs of points, indexed by quantity in the order of
 * Quantities.
 */
#include "TrendsWindow.h"

#include "MonitorHistory.h"
#include "StatusMap.h"
#include "diagnostics/Diagnostics.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace kestrel2 {

namespace {

// Display name and pen colour of one plotted quantity. Its index in Quantities is the quantity
// number used by ValueOf, `series` and segments.
struct Quantity {
    const char* name;
    QColor colour;
};
// The order must match ValueOf: 0 position, 1 torque, 2 analog input.
const Quantity Quantities[3] = {
    {"Position (% open)", QColor(0x15, 0x65, 0xc0)},
    {"Torque (% rated)", QColor(0xc6, 0x28, 0x28)},
    {"Analog input (%)", QColor(0x2e, 0x7d, 0x32)},
};

// Any quantity other than 0 or 1 falls through to analogInput.
double ValueOf(const PollRecord& record, int quantity)
{
    return quantity == 0 ? record.position : quantity == 1 ? record.torque : record.analogInput;
}

// A fixed English locale keeps the AM/PM marker the same whatever the system locale. With hh and
// AP the clock is 12-hour, for example "07:14:05 PM".
QString TimeText(const QDateTime& time)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(time.time(), QStringLiteral("hh:mm:ss AP"));
}

}  // namespace

FrmTrends::FrmTrends(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmTrends"));
    setWindowTitle(QStringLiteral("KX actuator trends"));
    MarkAsObserverWindow(this);

    chart = new QChart;
    chart->setObjectName(QStringLiteral("chtTrends"));
    // Only the title uses TrendMinutes; the time axis range is set by Refresh from the records
    // themselves.
    chart->setTitle(QStringLiteral("Last %1 minutes").arg(MonitorHistory::TrendMinutes));
    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(QStringLiteral("hh:mm:ss"));
    timeAxis->setTickCount(6);
    auto* percentAxis = new QValueAxis;
    // Fixed at 0 to 120 so readings above 100 % stay visible. With 7 ticks the labels fall every
    // 20 %.
    percentAxis->setRange(0, 120);
    percentAxis->setTickCount(7);
    percentAxis->setLabelFormat(QStringLiteral("%d %"));
    // Refresh finds these axes by orientation, taking the first of each, so they must be added
    // before the first Refresh.
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(percentAxis, Qt::AlignLeft);
    chart->legend()->setAlignment(Qt::AlignBottom);
    view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(620, 320);

    alarms = new QTableWidget(0, 3);
    alarms->setObjectName(QStringLiteral("grdAlarms"));
    alarms->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Alarm"), QStringLiteral("Change")});
    alarms->verticalHeader()->hide();
    alarms->horizontalHeader()->setStretchLastSection(true);
    // Widths come from the widest expected text plus padding; the last column, Change, stretches
    // to fill.
    alarms->setColumnWidth(0, alarms->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00 PM")) + 20);
    alarms->setColumnWidth(1,
                           alarms->fontMetrics().horizontalAdvance(QStringLiteral("Motion inhibit timer active")) + 24);
    alarms->setEditTriggers(QAbstractItemView::NoEditTriggers);
    alarms->setSelectionBehavior(QAbstractItemView::SelectRows);

    auto* alarmBox = new QWidget;
    auto* alarmLayout = new QVBoxLayout(alarmBox);
    alarmLayout->setContentsMargins(0, 0, 0, 0);
    alarmLayout->addWidget(new QLabel(QStringLiteral("Alarm history (each alarm's rise and fall):")));
    alarmLayout->addWidget(alarms);

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(view);
    split->addWidget(alarmBox);
    // The chart gets three parts of any extra height for the table's one.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 4);
    auto* note = new QLabel(QStringLiteral("The KX actuator window's polls. A gap in a line is a poll that failed."));
    note->setObjectName(QStringLiteral("lblNote"));
    layout->addWidget(note);
    layout->addWidget(split, 1);
    setCentralWidget(central);
    AddLinkStatusBar(this);
    resize(760, 560);

    // Edges recorded before this window opened are added first; later ones arrive through
    // alarmChanged.
    MonitorHistory& history = MonitorHistory::instance();
    for (const AlarmEdge& edge : history.alarmEvents())
        addAlarmRow(edge);
    connect(&history, &MonitorHistory::recorded, this, &FrmTrends::Refresh);
    connect(&history, &MonitorHistory::alarmChanged, this, &FrmTrends::addAlarmRow);
    // Without this first draw the chart stays empty until the next poll is recorded.
    Refresh();
}

void FrmTrends::Refresh()
{
    // Every old series is removed and deleted, so each call redraws the whole history from
    // scratch.
    for (auto& list : series) {
        for (QLineSeries* s : list) {
            chart->removeSeries(s);
            delete s;
        }
        list.clear();
    }
    const std::deque<PollRecord>& records = MonitorHistory::instance().records();
    // The static_cast relies on the constructor's horizontal axis being a QDateTimeAxis.
    auto* timeAxis = static_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).value(0));
    auto* percentAxis = chart->axes(Qt::Vertical).value(0);
    for (int q = 0; q < 3; ++q) {
        // Makes a series styled for quantity q, attaches it to both axes and stores it in
        // series[q]. Only the first series of each quantity keeps a legend marker.
        auto start = [&](bool inLegend) {
            auto* s = new QLineSeries;
            s->setName(QString::fromLatin1(Quantities[q].name));
            QPen pen(Quantities[q].colour);
            pen.setWidthF(2.0);
            s->setPen(pen);
            chart->addSeries(s);
            // attachAxis needs the series already added to the chart, hence the order.
            s->attachAxis(timeAxis);
            s->attachAxis(percentAxis);
            // One legend entry per quantity, however many gaps break its line.
            if (!inLegend)
                for (QLegendMarker* marker : chart->legend()->markers(s))
                    marker->setVisible(false);
            series[q].append(s);
            return s;
        };
        // Example: the sequence ok, ok, failed, failed, ok gives two series. The first failure
        // opens a new series, the second finds it empty and opens none, and the last point goes
        // into it.
        QLineSeries* current = start(true);
        for (const PollRecord& r : records) {
            if (!r.ok) {
                if (current->count() > 0) current = start(false);
                continue;
            }
            // x is milliseconds since the epoch, the unit QDateTimeAxis plots.
            current->append(double(r.time.toMSecsSinceEpoch()), ValueOf(r, q));
        }
    }
    // With no records the axis shows the minute before now; otherwise it spans the oldest to the
    // newest record.
    const QDateTime newest = records.empty() ? QDateTime::currentDateTime() : records.back().time;
    const QDateTime oldest = records.empty() ? newest.addSecs(-60) : records.front().time;
    // At least 10 seconds wide, so a single record still gives a nonzero range.
    timeAxis->setRange(oldest, qMax(newest, oldest.addSecs(10)));
}

// Skips empty series, such as the one opened by a failed last poll. quantity must be 0 to 2, since
// `series` is indexed without a check.
QList<QList<QPointF>> FrmTrends::segments(int quantity) const
{
    QList<QList<QPointF>> runs;
    for (QLineSeries* s : series[quantity])
        if (s->count() > 0) runs.append(s->points());
    return runs;
}

void FrmTrends::addAlarmRow(const AlarmEdge& edge)
{
    const int row = alarms->rowCount();
    alarms->insertRow(row);
    alarms->setItem(row, 0, new QTableWidgetItem(TimeText(edge.time)));
    alarms->setItem(row, 1, new QTableWidgetItem(AlarmCaptions().value(edge.alarm)));
    auto* change = new QTableWidgetItem(edge.raised ? QStringLiteral("raised") : QStringLiteral("cleared"));
    // Raised edges use the active alarm colour; cleared ones use a darkened inactive colour.
    change->setForeground(edge.raised ? AlarmActiveColour() : InactiveColour().darker(150));
    alarms->setItem(row, 2, change);
    // Bounded like the history it shows.
    while (alarms->rowCount() > MonitorHistory::MaxAlarmEvents)
        alarms->removeRow(0);
    alarms->scrollToBottom();
}

}  // namespace kestrel2
