/*
 * Runs a modal scan of one serial port for actuators that answer, over an address range and one
 * line setting or every setting, and hands a chosen hit back to the connection window. Search
 * builds a plan from the inputs, points the connection window's own component at the chosen port
 * and drives a UnitSearch. The identify callback appends each hit's identity to identities, and
 * addHit reads it back at the matching row number. The finished signal restores the inputs. UseRow
 * copies a row into the connection window and accepts, and BackUpAll hands every row to a backup
 * window on the same component.
 */
#include "SearchWindow.h"

#include "ConnectionSettings.h"
#include "ConnectionWindow.h"
#include "config/BackupWindow.h"
#include "diagnostics/LinkStatusBar.h"
#include "line/PortMap.h"
#include "link/LinkStatus.h"
#include "main/DialogService.h"
#include "main/WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kestrel2 {

namespace {

// Makes a named combo box; a negative chosen index, such as an empty or unselected
// connection-window list gives, falls back to the given default.
QComboBox* list(const QString& name, const QStringList& entries, int chosen, int fallback)
{
    auto* box = new QComboBox;
    box->setObjectName(name);
    box->addItems(entries);
    box->setCurrentIndex(chosen >= 0 ? chosen : fallback);
    return box;
}

// Address boxes are limited to 1..247; QSpinBox pulls any value outside that range to the nearer
// end.
QSpinBox* addressBox(const QString& name, int value)
{
    auto* box = new QSpinBox;
    box->setObjectName(name);
    box->setRange(1, 247);
    box->setValue(value);
    return box;
}

// Rounds up to whole seconds: 1 ms shows "1 s", 0 shows "0 s", and 61500 ms gives 1 min and
// (1500+999)/1000 = 2, so "1 min 2 s".
QString Seconds(qint64 ms)
{
    if (ms < 60000) return QStringLiteral("%1 s").arg((ms + 999) / 1000);
    return QStringLiteral("%1 min %2 s").arg(ms / 60000).arg((ms % 60000 + 999) / 1000);
}

}  // namespace

FrmSearch::FrmSearch(FrmConnection& connection, QWidget* parent)
    : QDialog(parent ? parent : &connection), connectionWindow(connection)
{
    setObjectName(QStringLiteral("frmSearch"));
    setWindowTitle(QStringLiteral("Search for actuators"));
    setModal(true);

    // The connection window's choices, or the usual ones: port 1, 9600, Even, 1 stop bit.
    portList = list(cmbComPortName, ComPortEntries(), connection.cmbComPort()->currentIndex(), 0);
    // Each port entry is relabelled as its 1-based number followed by the device path that number
    // maps to.
    for (int i = 0; i < portList->count(); ++i)
        portList->setItemText(i, QStringLiteral("%1 (%2)").arg(i + 1).arg(buslink::DevicePathForPort(i + 1)));
    baudList = list(CmbBaudName, BaudEntries(), connection.CmbBaud()->currentIndex(), 5);
    parityList = list(cmbParityName, ParityEntries(), connection.cmbParity()->currentIndex(), 2);
    stopList = list(cmbStopName, StopBitEntries(), connection.cmbStop()->currentIndex(), 0);
    everySetting = new QCheckBox(QStringLiteral("Try &every baud rate and parity"));
    everySetting->setObjectName(QStringLiteral("chkEverySetting"));
    firstAddress = addressBox(QStringLiteral("spnFirstAddress"), 1);
    lastAddress = addressBox(QStringLiteral("spnLastAddress"), 247);
    timeout = new QSpinBox;
    timeout->setObjectName(QStringLiteral("spnTimeout"));
    // 0 shows the special text and goes into the plan as is; the box steps by 10 ms up to 5
    // seconds.
    timeout->setRange(0, 5000);
    timeout->setSingleStep(10);
    timeout->setSuffix(QStringLiteral(" ms"));
    timeout->setSpecialValueText(QStringLiteral("automatic (by baud rate)"));
    timeout->setValue(0);

    auto* where = new QGroupBox(QStringLiteral("Where to search"));
    auto* form = new QFormLayout(where);
    form->addRow(QStringLiteral("PC Com Port:"), portList);
    form->addRow(QStringLiteral("Baud rate:"), baudList);
    form->addRow(QStringLiteral("Parity :"), parityList);
    form->addRow(QStringLiteral("Stop bits:"), stopList);
    form->addRow(QString(), everySetting);
    auto* range = new QHBoxLayout;
    range->addWidget(firstAddress);
    range->addWidget(new QLabel(QStringLiteral("to")));
    range->addWidget(lastAddress);
    range->addStretch(1);
    form->addRow(QStringLiteral("Addresses:"), range);
    form->addRow(QStringLiteral("Time-out per try:"), timeout);
    estimate = new QLabel;
    estimate->setObjectName(QStringLiteral("lblEstimate"));
    form->addRow(QString(), estimate);

    searchButton = new QPushButton(QStringLiteral("&Search"));
    searchButton->setObjectName(QStringLiteral("cmdSearch"));
    searchButton->setDefault(true);
    connect(searchButton, &QPushButton::clicked, this, &FrmSearch::Search);
    cancelButton = new QPushButton(QStringLiteral("&Cancel"));
    cancelButton->setObjectName(QStringLiteral("cmdCancel"));
    cancelButton->setEnabled(false);
    connect(cancelButton, &QPushButton::clicked, this, &FrmSearch::Cancel);

    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("prgSearch"));
    progress->setRange(0, 1);
    progress->setValue(0);
    trying = new QLabel(QStringLiteral("Press Search to ask every address in turn."));
    trying->setObjectName(QStringLiteral("lblTrying"));

    found = new QTableWidget(0, 4);
    found->setObjectName(QStringLiteral("grdFound"));
    found->setHorizontalHeaderLabels(
        {QStringLiteral("Address"), QStringLiteral("Settings"), QStringLiteral("Tag name"), QStringLiteral("Module")});
    found->verticalHeader()->hide();
    found->horizontalHeader()->setStretchLastSection(true);
    // The tag column gets the width of twelve wide letters plus a margin; the module column
    // stretches over the rest.
    found->setColumnWidth(2, found->fontMetrics().horizontalAdvance(QStringLiteral("WWWWWWWWWWWW")) + 16);
    found->setEditTriggers(QAbstractItemView::NoEditTriggers);
    found->setSelectionBehavior(QAbstractItemView::SelectRows);
    found->setSelectionMode(QAbstractItemView::SingleSelection);
    found->setMinimumHeight(140);
    // Double-clicking a row takes it just as the Use button does.
    connect(found, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { UseRow(row); });

    useButton = new QPushButton(QStringLiteral("&Use this actuator"));
    useButton->setObjectName(QStringLiteral("cmdUse"));
    useButton->setEnabled(false);
    connect(useButton, &QPushButton::clicked, this, [this] { UseRow(found->currentRow()); });
    // Use stays off while a search runs, whatever gets selected.
    connect(found, &QTableWidget::itemSelectionChanged, this,
            [this] { useButton->setEnabled(!isSearching() && found->currentRow() >= 0); });
    backupButton = new QPushButton(QStringLiteral("Back &up all..."));
    backupButton->setObjectName(QStringLiteral("cmdBackupAll"));
    connect(backupButton, &QPushButton::clicked, this, &FrmSearch::BackUpAll);
    closeButton = new QPushButton(QStringLiteral("Close"));
    closeButton->setObjectName(QStringLiteral("cmdClose"));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* run = new QHBoxLayout;
    run->addWidget(searchButton);
    run->addWidget(cancelButton);
    run->addWidget(progress, 1);
    auto* end = new QHBoxLayout;
    end->addWidget(backupButton);
    end->addStretch(1);
    end->addWidget(useButton);
    end->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(where);
    layout->addLayout(run);
    layout->addWidget(trying);
    layout->addWidget(new QLabel(QStringLiteral("Answered (double-click a row to use it):")));
    layout->addWidget(found, 1);
    layout->addLayout(end);
    layout->addWidget(new LinkStatusBar(this));
    setMinimumWidth(480);

    // Every input that goes into the plan updates the estimate; the port list does not, since Plan
    // does not read it.
    for (QComboBox* box : {baudList, parityList, stopList})
        connect(box, &QComboBox::currentIndexChanged, this, &FrmSearch::showEstimate);
    for (QSpinBox* box : {firstAddress, lastAddress, timeout})
        connect(box, &QSpinBox::valueChanged, this, &FrmSearch::showEstimate);
    // Trying every baud rate and parity makes those two lists irrelevant, so they are greyed; the
    // stop bits still count.
    connect(everySetting, &QCheckBox::toggled, this, [this](bool every) {
        baudList->setEnabled(!every);
        parityList->setEnabled(!every);
        showEstimate();
    });
    showEstimate();
}

FrmSearch::~FrmSearch() = default;

// search stays null until the first Search; a finished search still exists but no longer runs.
bool FrmSearch::isSearching() const { return search && search->isRunning(); }

buslink::SearchPlan FrmSearch::Plan() const
{
    // The stop-bit count also goes in separately as index + 1, so the first entry stands for 1.
    return ActuatorSearchPlan(
        SettingsText(baudList->currentIndex(), parityList->currentIndex(), stopList->currentIndex()),
        everySetting->isChecked(), stopList->currentIndex() + 1, firstAddress->value(), lastAddress->value(),
        timeout->value());
}

void FrmSearch::showEstimate()
{
    const buslink::SearchPlan plan = Plan();
    // An empty plan shows this message instead of an estimate.
    if (plan.tryCount() == 0) {
        estimate->setText(QStringLiteral("The first address must not be above the last."));
        return;
    }
    estimate->setText(QStringLiteral("%1 tries; at most %2 when nothing answers.")
                          .arg(plan.tryCount())
                          .arg(Seconds(buslink::LongestSearchMs(plan))));
}

void FrmSearch::Search()
{
    // A second click during a run is ignored.
    if (isSearching()) return;
    const buslink::SearchPlan plan = Plan();
    if (plan.tryCount() == 0) {
        DialogService::instance().message(QStringLiteral("The first address must not be above the last."));
        return;
    }
    // Rows and identities are cleared together, because addHit pairs row n with identities entry
    // n.
    found->setRowCount(0);
    identities.clear();
    buslink::Buslink& link = connectionWindow.Buslink1();
    // The connection window's component is set to the chosen 1-based port, and the status bars are
    // redrawn to show it.
    link.setCommPort(qint16(portList->currentIndex() + 1));
    LinkStatus::instance().refresh();

    // Making a new search destroys the previous one, if there is one.
    search = std::make_unique<buslink::UnitSearch>(link);
    // Each hit is identified through the component and kept in identities in the order the hits
    // come; the search gets DescribeIdentity's text back.
    search->setIdentify([this](buslink::Buslink& component, const buslink::SearchHit& hit) {
        const ActuatorIdentity identity = IdentifyActuator(component, hit.unit);
        identities.append(identity);
        return DescribeIdentity(identity);
    });
    // The clock lives on the heap, so the finished handler can read it and then delete it.
    auto* clock = new QElapsedTimer;
    clock->start();
    connect(
        search.get(), &buslink::UnitSearch::tryStarted, this,
        [this](int index, int total, const QString& settings, int unit) {
            // The range is set again on each try, because the total comes with the signal.
            progress->setRange(0, total);
            progress->setValue(index);
            trying->setText(
                QStringLiteral("Trying address %1 at %2 (%3 of %4)").arg(unit).arg(settings).arg(index + 1).arg(total));
        });
    connect(search.get(), &buslink::UnitSearch::found, this, &FrmSearch::addHit);
    connect(search.get(), &buslink::UnitSearch::finished, this, [this, clock](bool cancelled) {
        const qint64 ms = clock->elapsed();
        delete clock;
        searchEnded(cancelled);
        trying->setText(trying->text() + QStringLiteral(" (%1)").arg(Seconds(ms)));
    });

    // Every input and action is locked for the run; only Cancel stays live.
    for (QWidget* w : std::initializer_list<QWidget*>{portList, baudList, parityList, stopList, everySetting,
                                                      firstAddress, lastAddress, timeout, searchButton, useButton,
                                                      backupButton})
        w->setEnabled(false);
    cancelButton->setEnabled(true);
    search->start(plan);
}

void FrmSearch::Cancel()
{
    // Does nothing when no search has been started.
    if (search) search->cancel();
}

void FrmSearch::addHit(const buslink::SearchHit& hit)
{
    // value() gives an empty identity when none was stored for this row number, which leaves the
    // tag and module cells blank.
    const ActuatorIdentity identity = identities.value(found->rowCount());
    const int row = found->rowCount();
    found->insertRow(row);
    found->setItem(row, 0, new QTableWidgetItem(QString::number(hit.unit)));
    found->setItem(row, 1, new QTableWidgetItem(hit.settings));
    found->setItem(row, 2, new QTableWidgetItem(identity.tagName));
    found->setItem(row, 3, new QTableWidgetItem(identity.format));
    // The first hit is selected at once, so Use can act on it when the search ends.
    if (row == 0) found->selectRow(0);
}

void FrmSearch::searchEnded(bool cancelled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{portList, stopList, everySetting, firstAddress, lastAddress,
                                                      timeout, searchButton, backupButton})
        w->setEnabled(true);
    // Baud and parity come back only when the search is not trying every setting.
    baudList->setEnabled(!everySetting->isChecked());
    parityList->setEnabled(!everySetting->isChecked());
    cancelButton->setEnabled(false);
    useButton->setEnabled(found->currentRow() >= 0);
    const int hits = found->rowCount();
    // For example, one hit gives "1 actuator answered" and three give "3 actuators answered".
    const QString answered =
        hits == 1 ? QStringLiteral("1 actuator answered") : QStringLiteral("%1 actuators answered").arg(hits);
    // A failure reported by the search takes precedence over cancellation and also raises a
    // warning dialog.
    if (!search->failure().isEmpty()) {
        trying->setText(QStringLiteral("Stopped: %1; %2").arg(search->failure(), answered));
        DialogService::instance().message(QStringLiteral("The search stopped: %1").arg(search->failure()),
                                          DialogButtons::Ok, DialogIcon::Warning);
    } else if (cancelled) {
        trying->setText(QStringLiteral("Cancelled after %1 of %2 tries; %3")
                            .arg(search->triesDone())
                            .arg(search->tryCount())
                            .arg(answered));
    } else {
        // Only a complete run fills the bar; a cancelled or failed run leaves it at the last try.
        progress->setValue(progress->maximum());
        trying->setText(QStringLiteral("Done: %1 tries; %2").arg(search->tryCount()).arg(answered));
    }
}

void FrmSearch::UseRow(int row)
{
    // Ignored during a search and for an out-of-range row, such as -1 when nothing is selected.
    if (isSearching() || row < 0 || row >= found->rowCount()) return;
    const std::optional<SettingsPositions> positions = PositionsOfSettings(found->item(row, 1)->text());
    // A settings text that cannot be mapped back to list positions leaves the connection window
    // unchanged.
    if (!positions) return;
    // The port comes from this window's port list as it stands now.
    connectionWindow.cmbComPort()->setCurrentIndex(portList->currentIndex());
    connectionWindow.CmbBaud()->setCurrentIndex(positions->baud);
    connectionWindow.cmbParity()->setCurrentIndex(positions->parity);
    connectionWindow.cmbStop()->setCurrentIndex(positions->stopBits);
    connectionWindow.txtaddress()->setText(found->item(row, 0)->text());
    // Accepting ends the modal run and tells the caller that a row was used.
    accept();
}

void FrmSearch::BackUpAll()
{
    if (isSearching()) return;
    QList<BackupTarget> targets;
    // Each row becomes a target made of its address and settings text, in table order.
    for (int row = 0; row < found->rowCount(); ++row)
        targets << BackupTarget{found->item(row, 0)->text().toInt(), found->item(row, 1)->text()};
    buslink::Buslink& link = connectionWindow.Buslink1();
    link.setCommPort(qint16(portList->currentIndex() + 1));
    LinkStatus::instance().refresh();
    FrmBackup backup(link, targets,
                     SettingsText(baudList->currentIndex(), parityList->currentIndex(), stopList->currentIndex()), this);
    // The optional hook gets the backup window before it runs modally.
    if (backupOpened) backupOpened(backup);
    backup.exec();
}

// One hook is shared by every search window; it stays empty unless something sets it.
std::function<void(FrmBackup&)> FrmSearch::backupOpened;

void FrmSearch::closeEvent(QCloseEvent* event)
{
    // Closing the window cancels a running search first.
    Cancel();
    QDialog::closeEvent(event);
}

void FrmSearch::reject()
{
    // The search ends with the window; the component is put back as it was.
    Cancel();
    QDialog::reject();
}

}  // namespace kestrel2
