#pragma once
// The status bar every window of the tool shows: the line (device or endpoint
// and settings), the address, the time of the last good reply, the good and
// failed transactions since the connection window's OK, and the link's state
// ("ok", "no reply", "line lost", ...) on a coloured ground. It follows the
// tool's one link status model.
#include <QStatusBar>

class QLabel;

namespace kestrel2 {

class LinkStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit LinkStatusBar(QWidget* parent = nullptr);

    QLabel* lblLine() const { return line; }
    QLabel* lblAddress() const { return address; }
    QLabel* lblLastGoodReply() const { return lastGood; }
    QLabel* lblCounts() const { return counts; }
    QLabel* lblLinkState() const { return state; }

    // Shows what the link status model says now.
    void refresh();

private:
    QLabel* line = nullptr;
    QLabel* address = nullptr;
    QLabel* lastGood = nullptr;
    QLabel* counts = nullptr;
    QLabel* state = nullptr;
};

}  // namespace kestrel2
