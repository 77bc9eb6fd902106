#pragma once
// "Back up all": every actuator of a list (the search's hits, or addresses typed in)
// read into a configuration document of its own in a folder the engineer picks, with
// a summary CSV; a progress bar, Cancel, and a row per actuator saying how it went.
#include "LineBackup.h"

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace buslink {
class Buslink;
}

namespace kestrel2 {

class FrmBackup : public QDialog {
    Q_OBJECT
public:
    // `settings` is the line settings typed addresses are asked at; `targets` fill the list.
    FrmBackup(buslink::Buslink& link, const QList<BackupTarget>& targets, const QString& settings,
              QWidget* parent = nullptr);
    ~FrmBackup() override;

    QLineEdit* txtAddresses() const { return addresses; }
    QLineEdit* txtFolder() const { return folder; }
    QPushButton* cmdBrowse() const { return browseButton; }
    QPushButton* cmdBackUp() const { return startButton; }
    QPushButton* cmdCancel() const { return cancelButton; }
    QPushButton* cmdSurvey() const { return surveyButton; }
    QProgressBar* prgBackup() const { return progress; }
    QLabel* lblStatus() const { return status; }
    QTableWidget* grdResults() const { return results; }
    bool isRunning() const;
    const LineBackup* engine() const { return backup.get(); }

    void Browse();
    void BackUp();
    void Cancel();
    void SiteSurvey();  // "Site survey report...": of the folder chosen (this backup's, to start with)

protected:
    void reject() override;

private:
    void unitDone(const BackupResult& result);
    void ended(bool cancelled);

    buslink::Buslink& link;
    QList<BackupTarget> listed;  // the targets the window was opened with
    QString typedSettings;
    std::unique_ptr<LineBackup> backup;
    QLineEdit* addresses = nullptr;
    QLineEdit* folder = nullptr;
    QPushButton* browseButton = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* closeButton = nullptr;
    QPushButton* surveyButton = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QTableWidget* results = nullptr;
};

}  // namespace kestrel2
