/*
 * Opens the technical publications. ShowHelpPrompt asks for the CD. On OK it opens the
 * publications window; otherwise it names the web site the publications can be downloaded from.
 * The window asks for a PDF when it is first shown and again from its button, starting in the
 * publications folder. It hands the chosen file to the desktop's viewer, or to a viewer set
 * through SetDocumentViewer. Its labels show what was opened and where publications are kept.
 */
#include "HelpWindow.h"

#include "diagnostics/Diagnostics.h"

#include "main/DialogService.h"
#include "main/ToolWindows.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace kestrel2 {

namespace {
// Empty unless SetDocumentViewer has been called; while it is empty, QDesktopServices opens the
// file.
DocumentViewer& viewer()
{
    static DocumentViewer v;
    return v;
}

const QString LineBreak = QStringLiteral("\r\n");
} // namespace

QString MakerWebSite() { return QStringLiteral("https://www.corvane.example/publications"); }

QString UserPublicationsFolder()
{
    // A per-user data folder, for example ~/.local/share/kestrel2/publications on Linux.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kestrel2/publications");
}

QString InstalledPublicationsFolder()
{
    // The program is installed as <prefix>/bin/kestrel2.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kestrel2/publications"));
}

// The user folder is used when it exists, then the installed one. When neither exists, the user
// folder is created and returned, so the file dialog has a place to start even on the first run.
QString PublicationsFolder()
{
    const QString user = UserPublicationsFolder();
    if (QFileInfo(user).isDir()) return user;
    const QString installed = InstalledPublicationsFolder();
    if (QFileInfo(installed).isDir()) return installed;
    QDir().mkpath(user);
    return user;
}

void SetDocumentViewer(DocumentViewer v) { viewer() = std::move(v); }

void ShowHelpPrompt()
{
    DialogService& dialogs = DialogService::instance();
    const DialogAnswer answer =
        dialogs.message(QStringLiteral("Please put the CD supplied with this software in your CD rom drive.Then click OK"),
                        DialogButtons::OkCancel, DialogIcon::None, QStringLiteral("Help CD"));
    // Any answer but OK, including closing the box, leads to the download note.
    if (answer == DialogAnswer::Ok) {
        ShowPublicationsWindow();
        return;
    }
    dialogs.message(QStringLiteral("If you do not have the disk") + LineBreak + LineBreak +
                    QStringLiteral(" The technical publications can be downloaded from the Corvane web site at ") +
                    MakerWebSite());
}

Frmhelp::Frmhelp(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmhelp"));
    setWindowTitle(QStringLiteral("Corvane technical publications "));

    documentLabel = new QLabel(this);
    documentLabel->setObjectName(QStringLiteral("lblDocument"));
    documentLabel->setWordWrap(true);
    documentLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderLabel = new QLabel(this);
    folderLabel->setObjectName(QStringLiteral("lblFolder"));
    folderLabel->setWordWrap(true);
    folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    chooseButton = new QPushButton(QStringLiteral("&Open publication..."), this);
    chooseButton->setObjectName(QStringLiteral("cmdChoose"));
    connect(chooseButton, &QPushButton::clicked, this, [this] { Form_Load(); });
    closeButton = new QPushButton(QStringLiteral("&Close"), this);
    closeButton->setObjectName(QStringLiteral("cmdClose"));
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(chooseButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->addWidget(documentLabel);
    layout->addWidget(folderLabel);
    layout->addStretch(1);
    layout->addLayout(buttons);
    AddDiagnostics(this, layout);
    setMinimumSize(460, 170);
    // Starts with the "nothing chosen" text and fills the folder label before any file is asked
    // for.
    ShowDocument(QString());
}

void Frmhelp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The loaded flag makes only the first showing ask for a file; later showings keep what is
    // displayed.
    if (loaded) return;
    loaded = true;
    // The file dialog comes up over the window once it is on the screen.
    QMetaObject::invokeMethod(this, [this] { Form_Load(); }, Qt::QueuedConnection);
}

// A cancelled dialog gives an empty path, which ShowDocument reports as no publication chosen.
void Frmhelp::Form_Load()
{
    const QString chosen = DialogService::instance().fileName(
        FileDialogKind::Open, QStringLiteral("Corvane publication list"), PublicationsFolder(),
        QStringLiteral("*.pdf"), this);
    ShowDocument(chosen);
}

void Frmhelp::ShowDocument(const QString& path)
{
    // The folder label is refreshed on every call, because PublicationsFolder can give a different
    // folder once the user folder exists.
    folderLabel->setText(QStringLiteral("Publications are kept in %1").arg(QDir::toNativeSeparators(PublicationsFolder())));
    if (path.isEmpty()) {
        shown.clear();
        documentLabel->setText(QStringLiteral("No publication was chosen."));
        return;
    }
    const QString fullName = QFileInfo(path).absoluteFilePath();
    const QUrl url = QUrl::fromLocalFile(fullName);
    // A viewer set through SetDocumentViewer replaces the desktop's viewer, and its return value
    // decides success, just as openUrl's does.
    const bool opened = viewer() ? viewer()(url) : QDesktopServices::openUrl(url);
    // On failure the shown path is cleared and a warning gives the full path.
    if (!opened) {
        shown.clear();
        documentLabel->setText(QStringLiteral("No publication is shown."));
        DialogService::instance().message(QStringLiteral("The document viewer could not open %1").arg(fullName),
                                          DialogButtons::Ok, DialogIcon::Warning);
        return;
    }
    // shown holds the absolute path only after a successful open.
    shown = fullName;
    documentLabel->setText(QStringLiteral("%1 is shown in your document viewer.").arg(QFileInfo(fullName).fileName()));
}

} // namespace kestrel2
