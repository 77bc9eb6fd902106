#pragma once
// What every window of the tool carries for diagnostics: the "D&iagnostics" menu
// (its "&Communications..." item opens the communications window, Ctrl+Shift+C)
// and the link status bar.
#include "main/ObserverWindow.h"

class QBoxLayout;
class QMainWindow;
class QMenu;
class QMenuBar;
class QWidget;

namespace kestrel2 {

class LinkStatusBar;

// Adds the menu, with its communications item, at the end of the menu bar.
QMenu* AddDiagnosticsMenu(QMenuBar* bar);
// The status bar of a main window.
LinkStatusBar* AddLinkStatusBar(QMainWindow* window);
// Both, for a main window.
QMenu* AddDiagnostics(QMainWindow* window);
// Both, for a window that is no main window: a menu bar above `layout`, the status bar at its foot.
QMenu* AddDiagnostics(QWidget* window, QBoxLayout* layout);

}  // namespace kestrel2
