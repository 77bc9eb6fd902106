#pragma once
// The trends of the KX actuator window's polls: position, torque and analog input
// over the last minutes on a chart (a failed poll leaves a gap in the lines), and
// the alarm history: each alarm's rise and fall with its time. It watches the
// polls rather than taking the engineer elsewhere, so the monitor window goes on
// polling while it is active.
#include <QMainWindow>

class QChart;
class QChartView;
class QLineSeries;
class QTableWidget;

namespace kestrel2 {

struct AlarmEdge;
struct PollRecord;

class FrmTrends : public QMainWindow {
    Q_OBJECT
public:
    explicit FrmTrends(QWidget* parent = nullptr);

    QChart* chtTrends() const { return chart; }
    QTableWidget* grdAlarms() const { return alarms; }
    // The points of one quantity (0 position, 1 torque, 2 analog input), one list per
    // unbroken run of good polls.
    QList<QList<QPointF>> segments(int quantity) const;

    // Draws the chart anew from the history.
    void Refresh();

private:
    void addAlarmRow(const AlarmEdge& edge);

    QChart* chart = nullptr;
    QChartView* view = nullptr;
    QTableWidget* alarms = nullptr;
    QList<QLineSeries*> series[3];
};

}  // namespace kestrel2
