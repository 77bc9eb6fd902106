#pragma once
// The communications window: every frame the component sends and receives, with
// its time to the millisecond, direction, bytes, decoded line and verdict. Pause,
// clear, a filter by verdict, and saving as text or CSV. It traces the component
// only while it is open; opening it while a transaction runs leaves that
// transaction alone. Becoming active it does not stop another window's polling:
// it watches the traffic rather than taking the engineer elsewhere.
#include <QMainWindow>

class QComboBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace kestrel2 {

class TrafficLog;

class FrmCommunications : public QMainWindow {
    Q_OBJECT
public:
    explicit FrmCommunications(QWidget* parent = nullptr);
    ~FrmCommunications() override;

    TrafficLog& log() { return *traffic; }
    QTableView* grdFrames() const { return table; }
    QPushButton* cmdPause() const { return pauseButton; }
    QPushButton* cmdClear() const { return clearButton; }
    QPushButton* cmdSave() const { return saveButton; }
    QComboBox* cmbFilter() const { return filterList; }
    // Rows the filter lets through.
    int visibleRows() const;

    // Asks for a file and saves the rows shown: ".txt" as text, anything else as CSV.
    void Save();

private:
    void showCount();

    TrafficLog* traffic = nullptr;
    QSortFilterProxyModel* filter = nullptr;
    QTableView* table = nullptr;
    QPushButton* pauseButton = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* saveButton = nullptr;
    QComboBox* filterList = nullptr;
    QLabel* countLabel = nullptr;
};

}  // namespace kestrel2
