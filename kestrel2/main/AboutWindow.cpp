/*
 * Builds the modal About box and the helpers behind its System Info button. The button looks for
 * the first installed program from a name list and starts it detached. That list is set through
 * SetSystemInformationPrograms, or is a built-in list when none is set. When no program is found,
 * the button shows a text summary from QSysInfo through the DialogService instead. The list lives
 * in a function-local static, so a list once set holds for every later lookup in the process until
 * it is set again.
 */
#include "AboutWindow.h"

#include "diagnostics/LinkStatusBar.h"
#include "main/DialogService.h"
#include "main/Pictures.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QSysInfo>
#include <QVBoxLayout>

namespace kestrel2 {

namespace {
// A function-local static, so the list exists before its first use. An empty list means the
// built-in names are used.
QStringList& programNames()
{
    static QStringList names;
    return names;
}

const QString UnavailableMessage = QStringLiteral("System Information Is Unavailable At This Time");
} // namespace

QStringList SystemInformationPrograms()
{
    // Desktop system information programs of the usual Linux desktops.
    static const QStringList usual{QStringLiteral("hardinfo2"), QStringLiteral("hardinfo"),
                                   QStringLiteral("kinfocenter"), QStringLiteral("gnome-system-monitor")};
    // Setting an empty list brings back the built-in names, because emptiness is the test here.
    return programNames().isEmpty() ? usual : programNames();
}

void SetSystemInformationPrograms(const QStringList& names) { programNames() = names; }

QString SystemInformationProgram()
{
    // Names are tried in list order, and the full path of the first one found on the search path
    // is returned. Later names are tried only when the earlier ones are missing.
    for (const QString& name : SystemInformationPrograms()) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty()) return found;
    }
    // Empty when no name is found; StartSysInfo then falls back to the text summary.
    return QString();
}

QString SystemInformationSummary()
{
    // Lines are joined with CR LF. The result has five lines, and the last has no break after it.
    const QString lineBreak = QStringLiteral("\r\n");
    return QStringLiteral("Operating system: ") + QSysInfo::prettyProductName() + lineBreak +
           QStringLiteral("Kernel: ") + QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() +
           lineBreak + QStringLiteral("Processor architecture: ") + QSysInfo::currentCpuArchitecture() + lineBreak +
           QStringLiteral("Computer name: ") + QSysInfo::machineHostName() + lineBreak +
           QStringLiteral("Qt version: ") + QString::fromLatin1(qVersion());
}

FrmAbout::FrmAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + ApplicationTitle());

    picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Picture1"));
    picture->setPixmap(AboutPicture());
    // Fixed to the picture's own size, so the grid can neither stretch nor squeeze it.
    picture->setFixedSize(AboutPicture().size());

    title = new QLabel(QStringLiteral("Kestrel II"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = title->font();
    // 1.8 times the default size: a 9-point default becomes 16.2 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    titleFont.setBold(true);
    title->setFont(titleFont);

    version = new QLabel(QStringLiteral("Version:  1.00.00.07"), this);
    version->setObjectName(QStringLiteral("lblVersion"));

    description = new QLabel(QStringLiteral("Kestrel is a utility program to configure and document Corvane "
                                            "actuators fitted with a modbus digital network interface card."),
                             this);
    description->setObjectName(QStringLiteral("Label1"));
    description->setWordWrap(true);

    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("cmdOK"));
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    sysInfoButton = new QPushButton(QStringLiteral("&System Info..."), this);
    sysInfoButton->setObjectName(QStringLiteral("cmdSysInfo"));
    // Only OK stays the default button. With auto-default off, this button does not become the
    // default when it takes focus.
    sysInfoButton->setAutoDefault(false);
    connect(sysInfoButton, &QPushButton::clicked, this, [this] { StartSysInfo(); });

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(18, 18, 18, 18);
    grid->setHorizontalSpacing(16);
    // The picture spans the three text rows in column 0 and is held at the top.
    grid->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(title, 0, 1);
    grid->addWidget(version, 1, 1);
    grid->addWidget(description, 2, 1);
    // Row 3 is an empty gap of at least 12 pixels that takes the spare height, pushing the buttons
    // and status bar to the bottom.
    grid->setRowMinimumHeight(3, 12);
    grid->setRowStretch(3, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(okButton);
    buttons->addWidget(sysInfoButton);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addLayout(buttons);
    grid->addLayout(buttonRow, 4, 0, 1, 2);
    // A modal box: the link's state, but no menu (a window opened from it could not be used).
    grid->addWidget(new LinkStatusBar(this), 5, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    description->setMinimumWidth(340);
    setSizeGripEnabled(false);
}

void FrmAbout::StartSysInfo()
{
    DialogService& dialogs = DialogService::instance();
    const QString program = SystemInformationProgram();
    if (program.isEmpty()) {
        // No such program on this desktop: what the system reports about itself.
        dialogs.message(SystemInformationSummary(), DialogButtons::Ok, DialogIcon::Information,
                        QStringLiteral("System Information"));
        return;
    }
    // When a program is found but fails to start, only the fixed unavailable message is shown, not
    // the summary.
    if (!QProcess::startDetached(program, {})) dialogs.message(UnavailableMessage);
}

} // namespace kestrel2
