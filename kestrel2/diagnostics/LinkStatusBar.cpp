/*
 * A status bar that mirrors the LinkStatus singleton: line, address, last good reply, reply
 * counts, and a colored state badge on the right. It rewrites every label whenever LinkStatus
 * emits changed, and once on construction.
 */
#include "LinkStatusBar.h"

#include "link/LinkStatus.h"
#include "shell/Buslink.h"

#include <QLabel>
#include <QLocale>

namespace kestrel2 {

namespace {

QLabel* section(const QString& name, QWidget* parent)
{
    // Each section's text can be selected with the mouse, so it can be copied.
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Green when the actuator answers, amber for silence or a damaged answer, red when the line is gone.
QString StateStyle(LinkState state)
{
    switch (state) {
    case LinkState::Answering: return QStringLiteral("background-color: #2e7d32; color: white;");
    case LinkState::NoReply:
    case LinkState::DamagedReply: return QStringLiteral("background-color: #f9a825; color: black;");
    case LinkState::LineLost: return QStringLiteral("background-color: #c62828; color: white;");
    // Any other state uses the palette's neutral colors.
    default: return QStringLiteral("background-color: palette(mid); color: palette(window-text);");
    }
}

}  // namespace

LinkStatusBar::LinkStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("linkStatusBar"));
    setSizeGripEnabled(false);
    line = section(QStringLiteral("lblLine"), this);
    address = section(QStringLiteral("lblAddress"), this);
    lastGood = section(QStringLiteral("lblLastGoodReply"), this);
    counts = section(QStringLiteral("lblCounts"), this);
    state = section(QStringLiteral("lblLinkState"), this);
    state->setAlignment(Qt::AlignCenter);
    // The badge is at least wide enough for "damaged reply" plus padding.
    state->setMinimumWidth(state->fontMetrics().horizontalAdvance(QStringLiteral("damaged reply")) + 16);
    addWidget(line, 1);
    addWidget(address);
    addWidget(lastGood);
    addWidget(counts);
    addPermanentWidget(state);
    connect(&LinkStatus::instance(), &LinkStatus::changed, this, &LinkStatusBar::refresh);
    refresh();
}

void LinkStatusBar::refresh()
{
    // A fixed US English locale keeps the AM/PM markers the same whatever the system locale; it is
    // built once.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    const LinkStatus& status = LinkStatus::instance();
    const QString lineText = status.lineText();
    line->setText(lineText.isEmpty() ? QStringLiteral("no line") : lineText);
    // The tooltip gives the lost reason only while the line is lost.
    line->setToolTip(status.state() == LinkState::LineLost ? status.lostReason() : QString());
    // The address is blank when there is no component.
    address->setText(status.component() ? QStringLiteral("address %1").arg(status.address()) : QString());
    lastGood->setText(status.lastGoodReply().isValid()
                          ? QStringLiteral("last good reply ") +
                                english.toString(status.lastGoodReply().time(), QStringLiteral("hh:mm:ss AP"))
                          : QStringLiteral("no good reply yet"));
    counts->setText(QStringLiteral("%1 good, %2 failed").arg(status.goodCount()).arg(status.failedCount()));
    // A style sheet costs a restyle: set only when the state changes.
    if (state->text() != LinkStateText(status.state())) {
        state->setText(LinkStateText(status.state()));
        state->setStyleSheet(StateStyle(status.state()));
    }
}

}  // namespace kestrel2
