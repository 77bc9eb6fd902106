#pragma once
// The network search, opened by the connection window's "Search..." button: asks
// every address of a range on one port, at the chosen settings or at every baud
// rate and parity the tool offers, with a short time-out per try. A progress bar
// and a running list of what answered (address, settings, tag name, MK 1 or MK II);
// Cancel stops within the try under way. Choosing a row fills the connection
// window's fields.
#include "ActuatorSearch.h"

#include <QDialog>
#include <QList>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kestrel2 {

class FrmBackup;
class FrmConnection;

class FrmSearch : public QDialog {
    Q_OBJECT
public:
    // Searches with the tool's component; `connection` receives the chosen row.
    explicit FrmSearch(FrmConnection& connection, QWidget* parent = nullptr);
    ~FrmSearch() override;

    QComboBox* cmbComPort() const { return portList; }
    QComboBox* CmbBaud() const { return baudList; }
    QComboBox* cmbParity() const { return parityList; }
    QComboBox* cmbStop() const { return stopList; }
    QCheckBox* chkEverySetting() const { return everySetting; }
    QSpinBox* spnFirstAddress() const { return firstAddress; }
    QSpinBox* spnLastAddress() const { return lastAddress; }
    QSpinBox* spnTimeout() const { return timeout; }
    QPushButton* cmdSearch() const { return searchButton; }
    QPushButton* cmdCancel() const { return cancelButton; }
    QPushButton* cmdUse() const { return useButton; }
    QPushButton* cmdBackupAll() const { return backupButton; }
    QProgressBar* prgSearch() const { return progress; }
    QLabel* lblTrying() const { return trying; }
    QLabel* lblEstimate() const { return estimate; }
    QTableWidget* grdFound() const { return found; }

    bool isSearching() const;
    // The plan the window's fields describe.
    buslink::SearchPlan Plan() const;

    void Search();
    void Cancel();
    // Fills the connection window's port, baud rate, parity, stop bits and address from a row, and closes.
    void UseRow(int row);
    // "Back up all": the backup window for the actuators found (or addresses typed there).
    void BackUpAll();
    // Called with the backup window once it is set up, before it runs (tests drive it from here).
    static std::function<void(FrmBackup&)> backupOpened;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void showEstimate();
    void addHit(const buslink::SearchHit& hit);
    void searchEnded(bool cancelled);

    FrmConnection& connectionWindow;
    std::unique_ptr<buslink::UnitSearch> search;
    QList<ActuatorIdentity> identities;  // of the rows, in order
    QComboBox* portList = nullptr;
    QComboBox* baudList = nullptr;
    QComboBox* parityList = nullptr;
    QComboBox* stopList = nullptr;
    QCheckBox* everySetting = nullptr;
    QSpinBox* firstAddress = nullptr;
    QSpinBox* lastAddress = nullptr;
    QSpinBox* timeout = nullptr;
    QPushButton* searchButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* useButton = nullptr;
    QPushButton* backupButton = nullptr;
    QPushButton* closeButton = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* trying = nullptr;
    QLabel* estimate = nullptr;
    QTableWidget* found = nullptr;
};

}  // namespace kestrel2
