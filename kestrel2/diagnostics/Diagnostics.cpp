/*
 * Gives a window the diagnostics menu and the link status bar. A main window uses its own menu bar
 * and status bar. Any other widget gets a new menu bar set on its layout and a LinkStatusBar
 * appended to that layout.
 */
#include "Diagnostics.h"

#include "LinkStatusBar.h"
#include "main/ToolWindows.h"

#include <QAction>
#include <QBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace kestrel2 {

QMenu* AddDiagnosticsMenu(QMenuBar* bar)
{
    // "i": "d" is the configuration window's download.
    QMenu* menu = bar->addMenu(QStringLiteral("D&iagnostics"));
    menu->setObjectName(QStringLiteral("mnuDiagnostics"));
    QAction* communications = menu->addAction(QStringLiteral("&Communications..."));
    communications->setObjectName(QStringLiteral("mnuCommunications"));
    communications->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    // The bar is the connection's context, so the connection ends when the bar is destroyed.
    QObject::connect(communications, &QAction::triggered, bar, [] { ShowCommunicationsWindow(); });
    return menu;
}

LinkStatusBar* AddLinkStatusBar(QMainWindow* window)
{
    auto* bar = new LinkStatusBar(window);
    window->setStatusBar(bar);
    return bar;
}

QMenu* AddDiagnostics(QMainWindow* window)
{
    AddLinkStatusBar(window);
    return AddDiagnosticsMenu(window->menuBar());
}

QMenu* AddDiagnostics(QWidget* window, QBoxLayout* layout)
{
    auto* bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("menuBar"));
    // setMenuBar places the menu bar above everything else in the layout.
    layout->setMenuBar(bar);
    // Appended to the layout, so it sits at the foot only if the window's other widgets were added
    // before this call.
    layout->addWidget(new LinkStatusBar(window));
    return AddDiagnosticsMenu(bar);
}

}  // namespace kestrel2
