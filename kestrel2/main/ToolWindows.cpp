/*
 * Finds the tool's windows, keeping one guarded pointer per window and creating each window only
 * when it is first asked for. A QPointer becomes null once its window is deleted, so a window
 * closed with WA_DeleteOnClose is created anew by the next Show call. The connection window is
 * created without that attribute: it survives being closed and is deleted only by
 * CloseConnectionWindow. The main window is registered through SetMainWindow and is never created
 * here.
 */
#include "ToolWindows.h"

#include "config/ConfigurationWindow.h"
#include "diagnostics/CommunicationsWindow.h"
#include "link/ConnectionWindow.h"
#include "link/RegisterAccess.h"
#include "main/HelpWindow.h"
#include "main/MainWindow.h"
#include "main/WindowPlacement.h"
#include "monitor/MonitorWindow.h"
#include "monitor/TorqueProfileWindow.h"
#include "monitor/TrendsWindow.h"

#include <QPointer>

namespace kestrel2 {

namespace {
// Once their windows are deleted these pointers read null, which is why the ...IfOpen functions
// return nullptr for closed windows.
QPointer<FrmConnection> connectionWindow;
QPointer<FrmMain> mainWindow;
QPointer<FrmKXConfig> configurationWindow;
QPointer<FrmKXgroup> monitorWindow;
QPointer<FrmChart> torqueProfileWindow;
QPointer<Frmhelp> publicationsWindow;
QPointer<FrmCommunications> communicationsWindow;
QPointer<FrmTrends> trendsWindow;

// A window created anew opens on the screen of the window it is opened from, centred on it.
template <typename W>
W& showWindow(QPointer<W>& slot, QWidget* openedFrom)
{
    // Only a new window is placed. A window that already exists keeps its position and is only
    // brought to the front.
    if (!slot) {
        slot = new W();
        // Deleting the window on close nulls its slot, so the next show builds a fresh one.
        slot->setAttribute(Qt::WA_DeleteOnClose);
        PlaceOnParentScreen(slot, openedFrom);
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    return *slot;
}
} // namespace

FrmConnection& ConnectionWindow()
{
    // Created on demand without delete-on-close and not shown here, so each caller decides between
    // show and exec.
    if (!connectionWindow) connectionWindow = new FrmConnection();
    return *connectionWindow;
}

// Only tests the pointer and never creates the window, unlike ConnectionWindow.
bool ConnectionWindowExists() { return !connectionWindow.isNull(); }

void CloseConnectionWindow()
{
    if (connectionWindow) {
        // The window is always closed first. Only the release is delayed when a transaction is
        // running.
        connectionWindow->close();
        // A register transaction below us on the stack still uses Buslink1:
        // release it once control is back in the event loop.
        if (RegisterTransactionRunning()) connectionWindow->deleteLater();
        else delete connectionWindow.data();
    }
}

// Calling this creates the connection window if it does not exist yet.
buslink::Buslink& Buslink1() { return ConnectionWindow().Buslink1(); }

void SetMainWindow(FrmMain* window) { mainWindow = window; }
FrmMain* MainWindow() { return mainWindow.data(); }

// Does nothing when no main window has been registered.
void ShowMainWindow()
{
    if (!mainWindow) return;
    mainWindow->show();
    mainWindow->raise();
    mainWindow->activateWindow();
}

FrmKXConfig& ShowConfigurationWindow() { return showWindow(configurationWindow, OpeningWindow()); }
FrmKXConfig* ConfigurationWindowIfOpen() { return configurationWindow.data(); }
FrmKXgroup& ShowMonitorWindow() { return showWindow(monitorWindow, OpeningWindow()); }
FrmKXgroup* MonitorWindowIfOpen() { return monitorWindow.data(); }
FrmChart& ShowTorqueProfileWindow()
{
    // Opened by the monitor window's button.
    QWidget* opener = monitorWindow ? static_cast<QWidget*>(monitorWindow.data()) : OpeningWindow();
    return showWindow(torqueProfileWindow, opener);
}
FrmChart* TorqueProfileWindowIfOpen() { return torqueProfileWindow.data(); }
FrmCommunications& ShowCommunicationsWindow() { return showWindow(communicationsWindow, OpeningWindow()); }
FrmCommunications* CommunicationsWindowIfOpen() { return communicationsWindow.data(); }
FrmTrends& ShowTrendsWindow()
{
    // As for the torque profile, a trends window created anew is centred on the monitor window
    // when that window is open.
    QWidget* opener = monitorWindow ? static_cast<QWidget*>(monitorWindow.data()) : OpeningWindow();
    return showWindow(trendsWindow, opener);
}
FrmTrends* TrendsWindowIfOpen() { return trendsWindow.data(); }
Frmhelp& ShowPublicationsWindow() { return showWindow(publicationsWindow, OpeningWindow()); }
Frmhelp* PublicationsWindowIfOpen() { return publicationsWindow.data(); }

// Windows that are not open appear as null entries and are skipped. The main and connection
// windows are not in the list.
void CloseToolWindows()
{
    const QList<QWidget*> windows{configurationWindow.data(), monitorWindow.data(), torqueProfileWindow.data(),
                                  publicationsWindow.data(), communicationsWindow.data(),
                                  trendsWindow.data()};
    for (QWidget* window : windows)
        if (window) window->close();
}

} // namespace kestrel2
