#pragma once
// Windows that watch the link (the traffic, the trends) rather than take the
// engineer elsewhere. Becoming active they count as a dialog of the tool does:
// the window the engineer came from keeps polling, and reads nothing anew when
// the engineer comes back to it.
#include <QVariant>
#include <QWidget>

namespace kestrel2 {

inline const char* ObserverWindowProperty = "kestrel2ObserverWindow";

inline void MarkAsObserverWindow(QWidget* window) { window->setProperty(ObserverWindowProperty, true); }

inline bool IsObserverWindow(const QWidget* window)
{
    return window && window->window()->property(ObserverWindowProperty).toBool();
}

}  // namespace kestrel2
