#pragma once
// For kestrel2's end-to-end tests: the tool connected to a running simulator as an
// engineer leaves it after the Connection window, on port 1, 9600,e,8,1, address 1.
#include "ActuatorSimulator.h"
#include "link/ConnectionWindow.h"
#include "main/ToolWindows.h"
#include "shell/Buslink.h"

#include <QLineEdit>

namespace kestrel2 {

inline void ConnectToSimulator(const ActuatorSimulator& sim, int portNumber = 1)
{
    sim.mapToPortNumber(portNumber);
    buslink::Buslink& component = Buslink1();
    component.setCommPort(portNumber);
    component.setSettings(QStringLiteral("9600,e,8,1"));
    component.setAddress(1);
    component.setPortOpen(true);
    component.setEnabled(true);
    ConnectionWindow().txtaddress()->setText(QStringLiteral("1"));
}

}  // namespace kestrel2
