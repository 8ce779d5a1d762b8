// Which serial port the engine uses: the probe over COM1 to COM16 and the choice
// between the stored port and the ports found.
#pragma once

#include <QString>
#include <QStringList>

class CHartProtocol;

// "COM<n>" for every n in 1..16 that `engine` can open, ascending; the port is closed
// again after each attempt.
QStringList ProbePorts(CHartProtocol& engine);

// The start-up port: the stored name when it is among `found`, else the first port
// found. Empty when no port was found.
QString ChoosePort(const QStringList& found, const QString& stored);

// The number after the three-letter prefix ("COM12" gives 12); 0 when there is none.
int PortNumberFromName(const QString& name);
