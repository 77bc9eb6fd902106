/*
 * The monitor window, with three columns: status and alarm indications; actuator information with
 * gauges and relay rows; and the discrete commands, a position slider and a torque profile button.
 * ActivationTracker decides when an activation counts. An activation reads the tag name and then
 * starts Timer1, whose ticks read every live value, show them and pass the poll to MonitorHistory.
 * Reads let the event loop run while they wait, so the flags activationRunning, tickRunning,
 * closing, activationRequested and deactivatedMeanwhile keep activation, ticks and closing from
 * overlapping. QPointer checks after each wait cover the window being deleted meanwhile.
 */
#include "MonitorWindow.h"

#include "IndicationLabel.h"
#include "MonitorHistory.h"
#include "PercentGauge.h"
#include "StatusMap.h"
#include "config/ParameterMap.h"
#include "diagnostics/Diagnostics.h"
#include "link/ConnectionWindow.h"
#include "link/RegisterAccess.h"
#include "main/DialogService.h"
#include "main/ToolWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenu>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <optional>

namespace kestrel2 {

namespace {

// Holds the position set-point in tenths of a percent: 45 % is written as 450.
constexpr int PositionSetPointRegister = 40007;

// Labels are appended to the caller's list in caption order and named prefix plus index, for
// example "LblStatus0". Each one starts in DesignColour.
QGroupBox* indicationFrame(const QString& title, const QStringList& captions, QList<IndicationLabel*>& labels,
                           const QString& namePrefix)
{
    auto* frame = new QGroupBox(title);
    auto* frameLayout = new QVBoxLayout(frame);
    // Yellow and red text need a dark ground to be readable.
    auto* panel = new QWidget;
    panel->setAutoFillBackground(true);
    QPalette dark = panel->palette();
    dark.setColor(QPalette::Window, Qt::black);
    panel->setPalette(dark);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(2);
    for (int k = 0; k < captions.size(); ++k) {
        auto* label = new IndicationLabel(captions.at(k), DesignColour());
        label->setObjectName(namePrefix + QString::number(k));
        column->addWidget(label);
        labels.append(label);
    }
    frameLayout->addWidget(panel);
    return frame;
}

// A column of the window, flush with its neighbours.
QVBoxLayout* column(QWidget* box)
{
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// A bold heading at the top of a column.
QLabel* heading(const QString& text)
{
    auto* label = new QLabel(text);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

} // namespace

// The timer is created here but not started: polling begins only after an activation's tag read
// succeeds.
FrmKXgroup::FrmKXgroup(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FrmKXgroup"));
    setWindowTitle(QStringLiteral("KX actuator"));

    auto* mnuMain = menuBar()->addAction(QStringLiteral("&Main screen"));
    mnuMain->setObjectName(QStringLiteral("MnuMain"));
    // This window is closed before the main window is brought forward.
    connect(mnuMain, &QAction::triggered, this, [this] {
        close();
        ShowMainWindow();
    });
    auto* mnuConfig = menuBar()->addAction(QStringLiteral("&Actuator configuration"));
    mnuConfig->setObjectName(QStringLiteral("MnuconfigActuator"));
    connect(mnuConfig, &QAction::triggered, this, [this] {
        close();
        ShowConfigurationWindow();
    });
    auto* mnuHelp = menuBar()->addAction(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    connect(mnuHelp, &QAction::triggered, this, [] { ShowHelpPrompt(); });
    buildDiagnosticsMenu();

    auto* central = new QWidget;
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(10, 10, 10, 10);
    columns->setSpacing(14);
    columns->addWidget(buildIndications());
    columns->addWidget(buildInformation(), 1);
    columns->addWidget(buildControls());
    setCentralWidget(central);

    timer1 = new QTimer(this);
    timer1->setObjectName(QStringLiteral("Timer1"));
    timer1->setInterval(PollingIntervalMs);
    connect(timer1, &QTimer::timeout, this, &FrmKXgroup::PollTick);
}

QWidget* FrmKXgroup::buildIndications()
{
    auto* box = new QWidget;
    QVBoxLayout* layout = column(box);
    layout->addWidget(indicationFrame(QStringLiteral("Status"), StatusCaptions(), statusLabels,
                                      QStringLiteral("LblStatus")));
    layout->addWidget(indicationFrame(QStringLiteral("Alarms"), AlarmCaptions(), alarmLabels,
                                      QStringLiteral("lblAlarms")));
    layout->addStretch(1);
    return box;
}

QWidget* FrmKXgroup::buildInformation()
{
    auto* box = new QWidget;
    QVBoxLayout* layout = column(box);
    // The bold font of the heading is reused for the values below.
    QLabel* title = heading(QStringLiteral("       Actuator information"));
    const QFont bold = title->font();
    layout->addWidget(title);

    auto* info = new QGridLayout;
    info->addWidget(new QLabel(QStringLiteral(" Tag name:")), 0, 0);
    tagLabel = new QLabel;
    tagLabel->setObjectName(QStringLiteral("lblTag"));
    tagLabel->setFont(bold);
    tagLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info->addWidget(tagLabel, 0, 1);
    info->addWidget(new QLabel(QStringLiteral(" Actuator address:")), 1, 0);
    addressLabel = new QLabel;
    addressLabel->setObjectName(QStringLiteral("lblAddress"));
    addressLabel->setFont(bold);
    info->addWidget(addressLabel, 1, 1);
    lastReadingLabel = new QLabel;
    lastReadingLabel->setObjectName(QStringLiteral("lblLastReading"));
    // Room for the longest text, bold as when stale, so the layout never has to move.
    lastReadingLabel->setMinimumWidth(
        QFontMetrics(bold).horizontalAdvance(QStringLiteral("Not current: last good reading at 00:00:00 PM")) + 4);
    // Spans both columns, under the tag and the address.
    info->addWidget(lastReadingLabel, 2, 0, 1, 2);
    info->setColumnStretch(1, 1);
    layout->addLayout(info);
    layout->addSpacing(12);

    auto gauge = [&](const QString& caption, const QString& name) {
        layout->addWidget(new QLabel(caption));
        auto* g = new PercentGauge;
        g->setObjectName(name);
        layout->addWidget(g);
        layout->addSpacing(6);
        return g;
    };
    valvePosition = gauge(QStringLiteral("Actuator Position"), QStringLiteral("PercentValvePosition"));
    torque = gauge(QStringLiteral("Torque feedback"), QStringLiteral("Percenttorque"));
    analogInput = gauge(QStringLiteral("Analog input"), QStringLiteral("PercentAnalogInput"));
    layout->addSpacing(6);

    auto* relays = new QGroupBox(QStringLiteral("Output relays"));
    auto* grid = new QGridLayout(relays);
    // Relay n uses coil RelayFirstCoil + n - 1, so relay 3 uses RelayFirstCoil + 2. ON writes 1
    // and OFF writes 0, each after a question.
    for (int relay = 1; relay <= RelayCount; ++relay) {
        const QString n = QString::number(relay);
        grid->addWidget(new QLabel(QStringLiteral("Relay #") + n), relay - 1, 0);
        auto* state = new QLineEdit;
        state->setObjectName(QStringLiteral("txtRly%1Status").arg(relay));
        state->setReadOnly(true);
        state->setFocusPolicy(Qt::NoFocus);
        state->setAlignment(Qt::AlignCenter);
        // "OFFW" plus padding leaves room for the longest state text without the field resizing.
        state->setFixedWidth(state->fontMetrics().horizontalAdvance(QStringLiteral("OFFW")) + 16);
        grid->addWidget(state, relay - 1, 1);
        relayStatus.append(state);

        const int coil = RelayFirstCoil + relay - 1;
        auto* on = new QPushButton(QStringLiteral("ON"));
        on->setObjectName(QStringLiteral("cmdRelay%1ON").arg(relay));
        connect(on, &QPushButton::clicked, this, [this, coil, n] {
            command(coil, 1, QStringLiteral("Are you sure you want to energize Relay #") + n + '?');
        });
        grid->addWidget(on, relay - 1, 2);
        auto* off = new QPushButton(QStringLiteral("OFF"));
        off->setObjectName(QStringLiteral("cmdRelay%1Off").arg(relay));
        connect(off, &QPushButton::clicked, this, [this, coil, n] {
            command(coil, 0, QStringLiteral("Are you sure you want to de-energize Relay #") + n + '?');
        });
        grid->addWidget(off, relay - 1, 3);
    }
    grid->setColumnStretch(0, 1);
    layout->addWidget(relays);
    layout->addStretch(1);
    return box;
}

QWidget* FrmKXgroup::buildControls()
{
    auto* box = new QWidget;
    QVBoxLayout* layout = column(box);
    layout->addWidget(heading(QStringLiteral("Controls")));

    auto* discrete = new QGroupBox(QStringLiteral("Discrete controls"));
    auto* buttons = new QGridLayout(discrete);
    struct Command {
        const char* name;
        const char* caption;
        int coil;
        const char* question;
    };
    // Each command writes 1 to its own coil. slot/2 and slot%2 lay them out two by two: Open and
    // Close in the first row, Stop and ESD in the second.
    static const Command commands[] = {
        {"Cmdopen", "Open", 3, "Are you sure you want to OPEN the valve?"},
        {"Cmdclose", "Close", 2, "Are you sure you want to Close the valve?"},
        {"Cmdstop", "Stop", 1, "Are you sure you want to Stop the valve?"},
        {"cmdESD", "ESD", 4, "Are you sure you want to ESD the valve?"},
    };
    int slot = 0;
    for (const Command& c : commands) {
        auto* button = new QPushButton(QString::fromLatin1(c.caption));
        button->setObjectName(QString::fromLatin1(c.name));
        button->setMinimumHeight(button->sizeHint().height() + 8);
        const int coil = c.coil;
        const QString question = QString::fromLatin1(c.question);
        connect(button, &QPushButton::clicked, this, [this, coil, question] { command(coil, 1, question); });
        buttons->addWidget(button, slot / 2, slot % 2);
        ++slot;
    }
    layout->addWidget(discrete);

    auto* position = new QGroupBox(QStringLiteral("Position control"));
    auto* positionLayout = new QGridLayout(position);
    slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("positionslider"));
    slider->setToolTip(QStringLiteral("Drag the bar to the desired valve position"));
    slider->setRange(0, 100);
    slider->setSingleStep(1);
    slider->setPageStep(10);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(10);
    // One notification at the end of a drag (and one per key or page step), not one per pixel.
    slider->setTracking(false);
    slider->setMinimumWidth(200);
    // With tracking off, valueChanged comes only after release and asks the question. sliderMoved
    // comes during the drag and only updates the "To send" text.
    connect(slider, &QSlider::valueChanged, this, &FrmKXgroup::positionMoved);
    connect(slider, &QSlider::sliderMoved, this, &FrmKXgroup::showSetPointToSend);
    positionLayout->addWidget(slider, 0, 0, 1, 3);
    positionLayout->addWidget(new QLabel(QStringLiteral("0 %")), 1, 0, Qt::AlignLeft);
    positionLayout->addWidget(new QLabel(QStringLiteral("% open")), 1, 1, Qt::AlignHCenter);
    positionLayout->addWidget(new QLabel(QStringLiteral("100 %")), 1, 2, Qt::AlignRight);
    setPointLabel = new QLabel;
    setPointLabel->setObjectName(QStringLiteral("lblSetPoint"));
    setPointLabel->setAlignment(Qt::AlignCenter);
    positionLayout->addWidget(setPointLabel, 2, 0, 1, 3);
    // Shows "not read yet" until the first tick reads the set-point.
    showSetPoint();
    layout->addWidget(position);
    layout->addSpacing(8);

    auto* profile = new QPushButton(QStringLiteral("View cycle torque profile"));
    profile->setObjectName(QStringLiteral("cmdTorqueProfile"));
    profile->setMinimumHeight(profile->sizeHint().height() + 8);
    connect(profile, &QPushButton::clicked, this, [] { ShowTorqueProfileWindow(); });
    layout->addWidget(profile);
    layout->addStretch(1);
    return box;
}

bool FrmKXgroup::isPolling() const { return timer1->isActive(); }

// The base class runs first. follow() also hooks the focus watcher, but only on the first call.
void FrmKXgroup::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        tracker.follow(this, [this] { ActivateWindow(); }, [this] { DeactivateWindow(); });
}

// Clears the flag that closeEvent set, so a window shown again can activate and poll.
void FrmKXgroup::showEvent(QShowEvent* event)
{
    closing = false;
    QMainWindow::showEvent(event);
}

// Setting closing first makes any read still waiting drop its result. Clearing activationRequested
// stops a pending activation from running after the close.
void FrmKXgroup::closeEvent(QCloseEvent* event)
{
    closing = true;
    // No more polls come: a recording ends with the window.
    MonitorHistory::instance().stopRecording();
    timer1->stop();
    activationRequested = false;
    QMainWindow::closeEvent(event);
}

// While a read is running, the request is only remembered: the activation loop repeats, or
// PollTick runs it once the tick ends.
void FrmKXgroup::ActivateWindow()
{
    if (closing) return;
    if (activationRunning || tickRunning) {
        activationRequested = true;
        return;
    }
    runActivation();
}

// deactivatedMeanwhile stops an activation that is still reading from starting the timer when it
// ends.
void FrmKXgroup::DeactivateWindow()
{
    timer1->stop();
    activationRequested = false;
    deactivatedMeanwhile = true;
}

// Repeats while another activation was asked for during the read. For example, a click away and
// back during ReadBlock sets deactivatedMeanwhile and then activationRequested, so the tag is read
// again and the timer starts. After a click away alone, the loop ends without starting it. A
// failed read shows the cause, returns to the main window and closes this one.
void FrmKXgroup::runActivation()
{
    const QPointer<FrmKXgroup> self(this);
    activationRunning = true;
    do {
        activationRequested = false;
        deactivatedMeanwhile = false;
        addressLabel->setText(ConnectionWindow().txtaddress()->text());
        const auto tag = ReadBlock(TagNameReference, TagNameRegisters);
        // The flags are not reset here because the object no longer exists.
        if (!self) return;  // closed and released while the read waited
        if (closing) {
            activationRunning = false;
            return;
        }
        if (!tag) {
            activationRunning = false;
            timer1->stop();
            DialogService::instance().message(
                QStringLiteral("Could not establish communications with actuator,\r\n"
                               "You must be connected to a Corvane actuator to use this facility\r\n") +
                NoReplyCause(ConnectionWindow().DescribeLink(), LastAttemptOutcome(), LastAttemptExceptionCode()));
            if (!self) return;
            ShowMainWindow();
            close();
            return;
        }
        tagLabel->setText(DisplayableTagName(DecodeTagName(*tag)));
        // An answered tag read shows the line works, so ticks poll normally again.
        lineDown = false;
    } while (activationRequested && !closing);
    activationRunning = false;
    if (!deactivatedMeanwhile && !closing) timer1->start();
}

// A tick is skipped while another read or an activation is under way, or while closing.
void FrmKXgroup::PollTick()
{
    if (tickRunning || activationRunning || closing) return;
    const QPointer<FrmKXgroup> self(this);
    tickRunning = true;
    // While nothing answers (the line is gone, or the actuator is silent) the window
    // asks nothing more: each tick tries the line once, quietly, and polling resumes
    // with the first answer.
    bool answered = true;
    if (lineDown) {
        // While the line is down, one quiet probe decides whether this tick polls at all.
        answered = ProbeRegs(QVariant(StatusFirstInput), StatusReadCount);
        if (!self) return;
        if (answered) lineDown = false;
    }
    bool good = false;
    if (answered && !closing) {
        good = runTick();
        if (!self) return;
        // Only a failure that reached nothing marks the line down. A failure that got some reply
        // does not.
        if (!good && LastAttemptReachedNothing()) lineDown = true;
    }
    tickRunning = false;
    if (!closing) {
        // Runs for failed and skipped polls too, so the label turns stale and the history records
        // the failure.
        showReadingState(good);
        recordPoll(good);
    }
    // An activation held back during the tick runs now.
    if (activationRequested && !closing) runActivation();
}

// runTick has filled in the values it reached before any failure. Time, outcome and failure cause
// are added here, and the record is then cleared for the next tick.
void FrmKXgroup::recordPoll(bool good)
{
    poll.time = QDateTime::currentDateTime();
    poll.ok = good;
    poll.failure = good ? QString()
                        : NoReplyCause(ConnectionWindow().DescribeLink(), LastAttemptOutcome(), LastAttemptExceptionCode());
    MonitorHistory::instance().record(poll);
    poll = PollRecord();
}

// The suggested name comes from the tag: "FV1" gives "FV1 recording.csv", and an empty tag gives
// "actuator recording.csv". Cancel returns an empty path and nothing starts. A name without a
// suffix, such as "log", becomes "log.csv".
void FrmKXgroup::RecordToCsv()
{
    DialogService& dialogs = DialogService::instance();
    const QString tag = lblTag()->text().trimmed();
    const QString preset = (tag.isEmpty() ? QStringLiteral("actuator") : tag) + QStringLiteral(" recording.csv");
    QString path = dialogs.fileName(FileDialogKind::Save, QStringLiteral("Record to CSV"), preset,
                                    QStringLiteral("CSV files (*.csv)"), this);
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    QString why;
    if (!MonitorHistory::instance().startRecording(path, &why))
        dialogs.message(QStringLiteral("Cannot record to %1: %2").arg(path, why), DialogButtons::Ok, DialogIcon::Warning);
}

void FrmKXgroup::StopRecording() { MonitorHistory::instance().stopRecording(); }

// Connections made with this window as context end when it is deleted. The history is captured by
// reference, which holds because it is never deleted.
void FrmKXgroup::buildDiagnosticsMenu()
{
    diagnosticsMenu = AddDiagnostics(this);
    QAction* trends = diagnosticsMenu->addAction(QStringLiteral("&Trends and alarm history..."));
    trends->setObjectName(QStringLiteral("mnuTrends"));
    connect(trends, &QAction::triggered, this, [] { ShowTrendsWindow(); });
    diagnosticsMenu->addSeparator();
    QAction* record = diagnosticsMenu->addAction(QStringLiteral("&Record to CSV..."));
    record->setObjectName(QStringLiteral("mnuRecord"));
    connect(record, &QAction::triggered, this, &FrmKXgroup::RecordToCsv);
    QAction* stop = diagnosticsMenu->addAction(QStringLiteral("&Stop recording"));
    stop->setObjectName(QStringLiteral("mnuStopRecording"));
    connect(stop, &QAction::triggered, this, &FrmKXgroup::StopRecording);
    MonitorHistory& history = MonitorHistory::instance();
    const auto follow = [record, stop, &history] {
        record->setEnabled(!history.isRecording());
        stop->setEnabled(history.isRecording());
        stop->setText(history.isRecording()
                          ? QStringLiteral("&Stop recording (%1)").arg(QFileInfo(history.recordingPath()).fileName())
                          : QStringLiteral("&Stop recording"));
    };
    connect(&history, &MonitorHistory::recordingChanged, this, follow);
    // QFile keeps its file name after stopRecording closes it, so the message can still name the
    // file.
    connect(&history, &MonitorHistory::recordingFailed, this, [](const QString& why) {
        DialogService::instance().message(QStringLiteral("Recording stopped: cannot write to %1: %2")
                                              .arg(MonitorHistory::instance().recordingPath(), why),
                                          DialogButtons::Ok, DialogIcon::Warning);
    });
    // Called once here so the menu starts in line with a recording that is already running.
    follow();
}

// Reads status, alarms, position, torque, analog input, relays and the set-point in that order and
// stops at the first failure. Values shown by the reads before a failure stay on screen.
bool FrmKXgroup::runTick()
{
    const QPointer<FrmKXgroup> self(this);
    // Each read returns nothing when it failed, or when the window was closed
    // (or released) while it waited; the rest of the tick is then skipped.
    auto read = [&](int reference, int count) -> std::optional<QList<qint32>> {
        auto values = ReadBlock(reference, count);
        if (!self || closing) return std::nullopt;
        return values;
    };

    const auto status = read(StatusFirstInput, StatusReadCount);
    if (!status) return false;
    const auto alarms = read(AlarmFirstInput, AlarmCount);
    if (!alarms) return false;
    ShowIndications(*status, *alarms);
    // Only the first StatusCount of the StatusReadCount values go into the record.
    poll.status = status->mid(0, StatusCount);
    poll.alarms = *alarms;

    const auto position = read(ValvePositionRegister, 1);
    if (!position) return false;
    poll.position = GaugePercent(position->at(0));
    valvePosition->setValue(poll.position);
    const auto torqueValue = read(TorqueRegister, 1);
    if (!torqueValue) return false;
    poll.torque = GaugePercent(torqueValue->at(0));
    torque->setValue(poll.torque);
    const auto analog = read(AnalogInputRegister, 1);
    if (!analog) return false;
    poll.analogInput = GaugePercent(analog->at(0));
    analogInput->setValue(poll.analogInput);

    const auto relays = read(RelayFirstCoil, RelayCount);
    if (!relays) return false;
    poll.relays = *relays;
    const QStringList texts = RelayTexts(*relays);
    for (int k = 0; k < RelayCount; ++k) relayStatus.at(k)->setText(texts.at(k));

    // The set-point the position slider shows between moves.
    const auto setPoint = read(PositionSetPointRegister, 1);
    if (!setPoint) return false;
    // Stored in tenths, as read. showSetPoint converts it.
    setPointTenths = setPoint->at(0);
    showSetPoint();
    return true;
}

void FrmKXgroup::showReadingState(bool good)
{
    // A fixed English locale keeps the AM/PM marker untranslated, as in "03:04:05 PM".
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    if (good) lastGoodReading = QDateTime::currentDateTime();
    stale = !good;
    const QString time = english.toString(lastGoodReading.time(), QStringLiteral("hh:mm:ss AP"));
    // lastGoodReading stays invalid until the first good tick, which selects the third text.
    if (!stale)
        lastReadingLabel->setText(QStringLiteral("Last reading at ") + time);
    else if (lastGoodReading.isValid())
        lastReadingLabel->setText(QStringLiteral("Not current: last good reading at ") + time);
    else
        lastReadingLabel->setText(QStringLiteral("Not current: no good reading yet"));
    QFont font = lastReadingLabel->font();
    font.setBold(stale);
    lastReadingLabel->setFont(font);
    for (IndicationLabel* label : statusLabels + alarmLabels) label->setStale(stale);
    for (PercentGauge* gauge : {valvePosition, torque, analogInput}) gauge->setStale(stale);
    for (QLineEdit* relay : relayStatus) relay->setEnabled(!stale);
    setPointLabel->setEnabled(!stale);
}

// Example: 455 tenths gives 45.5, which lround makes 46, and the result is clamped to 0..100. The
// blocker stops this setValue from reaching positionMoved and asking the question.
void FrmKXgroup::showSetPoint()
{
    // Not while the user drags the slider or answers its question: it shows what would be sent then.
    if (slider->isSliderDown() || positionQuestionUp) return;
    const QSignalBlocker quiet(slider);
    // Empty until a tick reads the set-point.
    if (!setPointTenths) {
        slider->setValue(0);
        setPointLabel->setText(QStringLiteral("Set-point: not read yet"));
        return;
    }
    slider->setValue(qBound(0, int(std::lround(*setPointTenths / 10.0)), 100));
    setPointLabel->setText(QStringLiteral("Set-point: ") + TenthsText(*setPointTenths) + QStringLiteral(" %"));
}

void FrmKXgroup::showSetPointToSend(int percent)
{
    setPointLabel->setText(QStringLiteral("To send: %1 %").arg(percent));
}



// One colour per value is computed, and only the first AlarmCount and StatusCount colours are
// applied.
void FrmKXgroup::ShowIndications(const QList<qint32>& statusValues, const QList<qint32>& alarmValues)
{
    const QList<QColor> alarmColours = AlarmColours(alarmValues);
    for (int k = 0; k < AlarmCount; ++k) alarmLabels.at(k)->setColour(alarmColours.at(k));
    const QList<QColor> statusColours = StatusColours(statusValues);
    for (int k = 0; k < StatusCount; ++k) statusLabels.at(k)->setColour(statusColours.at(k));
}

// One value is written to the coil only after Yes.
void FrmKXgroup::command(int coil, int value, const QString& question)
{
    if (DialogService::instance().message(question, DialogButtons::YesNo) != DialogAnswer::Yes) return;
    qint16 count = 1;
    WriteRegs(QVariant(coil), QVariant(value), count);
}

// While the question is up, positionQuestionUp keeps polls from moving the slider. Example: 45 %
// writes 450.0. On success setPointTenths becomes 450, so the slider stays at 45 until the next
// read.
void FrmKXgroup::positionMoved(int percent)
{
    const QPointer<FrmKXgroup> self(this);
    positionQuestionUp = true;
    showSetPointToSend(percent);
    const bool yes = DialogService::instance().message(QStringLiteral("Do you want to position the valve?  "),
                                                       DialogButtons::YesNo) == DialogAnswer::Yes;
    if (!self) return;
    bool written = false;
    if (yes) {
        qint16 count = 1;
        WriteRegs(QVariant(qint32(PositionSetPointRegister)), QVariant(double(percent) * 10.0), count);
        // WriteOk is read right after the write, before anything else can change it.
        written = WriteOk;
        if (!self) return;
    }
    positionQuestionUp = false;
    // The module now holds what was written; after No or a failed write the slider
    // goes back to the set-point it holds.
    if (written) setPointTenths = percent * 10;
    showSetPoint();
}

} // namespace kestrel2
