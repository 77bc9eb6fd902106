/*
 * Sets up the application's name and version and its command line. A backup command can run and
 * end the program with its own status before any window exists; otherwise the main window is
 * registered, placed, shown and the event loop runs.
 */
#include "main/BackupCommand.h"
#include "main/MainWindow.h"
#include "main/ToolWindows.h"
#include "main/WindowPlacement.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The per-user data folder (working document, publications) is named after the program.
    QApplication::setApplicationName(QStringLiteral("kestrel2"));
    QApplication::setApplicationVersion(QStringLiteral(KESTREL2_VERSION_TEXT));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Configure, document, monitor and operate motorised valve actuators fitted with a Modbus "
                       "network card."));
    parser.addHelpOption();
    parser.addVersionOption();
    kestrel2::AddBackupOptions(parser);
    // A status returned here ends the program at once, without a window. Without one, process()
    // handles the help and version options and any parse errors, which end the program in Qt.
    if (const auto status = kestrel2::RunBackupCommand(parser, app.arguments())) return *status;
    parser.process(app);

    // The main window lives on main's stack until app.exec returns.
    kestrel2::FrmMain window;
    kestrel2::SetMainWindow(&window);
    kestrel2::PlaceOnParentScreen(&window, nullptr);
    window.show();
    window.activateWindow();
    return app.exec();
}
