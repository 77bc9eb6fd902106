/*
 * Shows the bus traffic frame by frame. A TrafficLog model captures frames from the attached
 * Buslink component, a VerdictFilter proxy keeps the rows of the chosen verdict kinds, and the
 * table view displays the proxy. The combo box picks a FilterChoices entry by index, so the two
 * must stay in the same order. The count label is rebuilt after each insert, removal, reset,
 * paused wait, pause toggle and filter change. Destroying the window detaches the log from the
 * component.
 */
#include "CommunicationsWindow.h"

#include "Diagnostics.h"
#include "TrafficLog.h"
#include "link/LinkStatus.h"
#include "main/DialogService.h"
#include "main/ToolWindows.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

namespace kestrel2 {

namespace {

using buslink::VerdictKind;

// One entry of the filter combo: the caption it shows and the verdict kinds it lets through.
struct FilterChoice {
    const char* caption;
    QList<VerdictKind> kinds;  // empty: every frame
};

// Built once on first use; the combo's item indices are indices into this list.
const QList<FilterChoice>& FilterChoices()
{
    static const QList<FilterChoice> choices{
        {"All frames", {}},
        {"Problems only",
         {VerdictKind::Exception, VerdictKind::ChecksumError, VerdictKind::Incomplete, VerdictKind::NoReply,
          VerdictKind::Other}},
        {"Sent", {VerdictKind::Sent}},
        {"Good answers", {VerdictKind::Ok}},
        {"Exceptions", {VerdictKind::Exception}},
        {"CRC or LRC errors", {VerdictKind::ChecksumError}},
        {"Incomplete", {VerdictKind::Incomplete}},
        {"No reply", {VerdictKind::NoReply}},
        {"Other (noise, stray answers, line lost)", {VerdictKind::Other}},
    };
    return choices;
}

// Lets through the rows whose verdict is of the chosen kinds.
class VerdictFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void choose(const QList<VerdictKind>& chosen)
    {
        // invalidateFilter makes the proxy run filterAcceptsRow again for every source row.
        kinds = chosen;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        if (kinds.isEmpty()) return true;
        // The verdict is read as an int from column 0's UserRole data, so TrafficLog must store
        // the kind there.
        const int kind = sourceModel()->index(row, 0, parent).data(Qt::UserRole).toInt();
        return kinds.contains(VerdictKind(kind));
    }

private:
    QList<VerdictKind> kinds;
};

}  // namespace

FrmCommunications::FrmCommunications(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmCommunications"));
    setWindowTitle(QStringLiteral("Communications"));
    MarkAsObserverWindow(this);

    // The log is a child of the window and is destroyed with it.
    traffic = new TrafficLog(this);
    auto* verdicts = new VerdictFilter(this);
    verdicts->setSourceModel(traffic);
    // Kept as the base proxy type; the lambda below captures verdicts so it can call choose.
    filter = verdicts;

    table = new QTableView;
    table->setObjectName(QStringLiteral("grdFrames"));
    table->setModel(filter);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // Fixed row height of one font line plus 4 pixels, since word wrap is off.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    table->horizontalHeader()->setStretchLastSection(true);
    const QFontMetrics metrics = table->fontMetrics();
    // Column widths come from the width of typical sample text in the table's font, plus padding.
    table->setColumnWidth(TrafficLog::TimeColumn, metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 16);
    table->setColumnWidth(TrafficLog::DirectionColumn, metrics.horizontalAdvance(QStringLiteral("received")) + 16);
    table->setColumnWidth(TrafficLog::BytesColumn,
                          metrics.horizontalAdvance(QStringLiteral("01 03 00 07 00 19 B5 C1 00")));
    table->setColumnWidth(TrafficLog::DecodedColumn, metrics.horizontalAdvance(QStringLiteral(
                                                         "unit 1: read holding registers 40008, count 25 00")));

    pauseButton = new QPushButton(QStringLiteral("&Pause"));
    pauseButton->setObjectName(QStringLiteral("cmdPause"));
    pauseButton->setCheckable(true);
    // Pausing makes the log hold new frames back; the button then reads Resume, and the count
    // shows how many are waiting.
    connect(pauseButton, &QPushButton::toggled, this, [this](bool on) {
        traffic->setPaused(on);
        pauseButton->setText(on ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
        showCount();
    });
    clearButton = new QPushButton(QStringLiteral("C&lear"));
    clearButton->setObjectName(QStringLiteral("cmdClear"));
    // The count label updates through the proxy's removal or reset signals connected below.
    connect(clearButton, &QPushButton::clicked, this, [this] { traffic->clear(); });
    saveButton = new QPushButton(QStringLiteral("&Save..."));
    saveButton->setObjectName(QStringLiteral("cmdSave"));
    connect(saveButton, &QPushButton::clicked, this, &FrmCommunications::Save);
    filterList = new QComboBox;
    filterList->setObjectName(QStringLiteral("cmbFilter"));
    for (const FilterChoice& choice : FilterChoices())
        filterList->addItem(QString::fromLatin1(choice.caption));
    connect(filterList, &QComboBox::currentIndexChanged, this, [this, verdicts](int index) {
        // value(index) gives an empty choice for an index of -1, which lets every frame through.
        verdicts->choose(FilterChoices().value(index).kinds);
        showCount();
    });
    countLabel = new QLabel;
    countLabel->setObjectName(QStringLiteral("lblCount"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(pauseButton);
    controls->addWidget(clearButton);
    controls->addSpacing(12);
    auto* show = new QLabel(QStringLiteral("S&how:"));
    // The buddy makes Alt+H move focus to the filter combo.
    show->setBuddy(filterList);
    controls->addWidget(show);
    controls->addWidget(filterList);
    controls->addSpacing(12);
    // Stretch factor 1 lets the label take the spare width and pushes the Save button to the right
    // edge.
    controls->addWidget(countLabel, 1);
    controls->addWidget(saveButton);

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 4);
    layout->addLayout(controls);
    layout->addWidget(table, 1);
    setCentralWidget(central);
    AddLinkStatusBar(this);
    resize(980, 520);

    // New rows keep the newest in sight, unless the engineer has scrolled back to read.
    connect(filter, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        // Records before the insert whether the view sits within 2 steps of the bottom, because
        // the insert raises the scroll bar's maximum.
        QScrollBar* bar = table->verticalScrollBar();
        table->setProperty("followNewest", bar->value() >= bar->maximum() - 2);
    });
    connect(filter, &QAbstractItemModel::rowsInserted, this, [this] {
        if (table->property("followNewest").toBool()) table->scrollToBottom();
        showCount();
    });
    connect(filter, &QAbstractItemModel::rowsRemoved, this, &FrmCommunications::showCount);
    connect(traffic, &TrafficLog::waitingWhilePaused, this, &FrmCommunications::showCount);
    connect(filter, &QAbstractItemModel::modelReset, this, &FrmCommunications::showCount);

    // Traces the current component now and any component LinkStatus reports later.
    traffic->attach(&Buslink1());
    // A component made anew (the connection window was) is traced as well.
    connect(&LinkStatus::instance(), &LinkStatus::componentChanged, this,
            [this](buslink::Buslink* component) { traffic->attach(component); });
    showCount();
}

// Stops tracing once the window is gone.
FrmCommunications::~FrmCommunications() { traffic->detach(); }

int FrmCommunications::visibleRows() const { return filter->rowCount(); }

void FrmCommunications::showCount()
{
    // With 40 frames kept and 12 passing the filter, this reads "12 of 40 frames shown (the last N
    // are kept)", N being the log's capacity.
    QString text = QStringLiteral("%1 of %2 frames shown (the last %3 are kept)")
                       .arg(filter->rowCount())
                       .arg(traffic->rowCount())
                       .arg(traffic->capacity());
    if (traffic->isPaused()) text += QStringLiteral("; paused, %1 waiting").arg(traffic->waitingCount());
    countLabel->setText(text);
}

void FrmCommunications::Save()
{
    QString path = DialogService::instance().fileName(FileDialogKind::Save, QStringLiteral("Save the traffic"),
                                                      QStringLiteral("traffic.csv"),
                                                      QStringLiteral("CSV files (*.csv);;Text files (*.txt)"), this);
    if (path.isEmpty()) return;
    // A name with no suffix gets ".csv", so "traffic" is saved as "traffic.csv" in CSV form.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    QList<int> rows;
    // Maps each shown row to its source row, so only the filtered rows are saved, in the order
    // they are shown.
    for (int r = 0; r < filter->rowCount(); ++r)
        rows.append(filter->mapToSource(filter->index(r, 0)).row());
    // The suffix test ignores case, so ".TXT" also saves as text.
    const bool asText = QFileInfo(path).suffix().compare(QLatin1String("txt"), Qt::CaseInsensitive) == 0;
    const QString contents = asText ? traffic->toText(rows) : traffic->toCsv(rows);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents.toUtf8()) < 0 || !file.commit())
        DialogService::instance().message(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()),
                                          DialogButtons::Ok, DialogIcon::Warning);
}

}  // namespace kestrel2
