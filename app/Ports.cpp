#include "Ports.h"

#include "HartProtocol.h"

QStringList ProbePorts() {
  QStringList found;
  if (!theHart) return found;
  for (int n = 1; n <= 16; ++n) {
    if (theHart->OpenPort(n)) found.append(QStringLiteral("COM%1").arg(n));
    theHart->ClosePort();
  }
  return found;
}

QString ChoosePort(const QStringList& found, const QString& stored) {
  if (!stored.isEmpty() && found.contains(stored)) return stored;
  return found.isEmpty() ? QString() : found.first();
}

int PortNumberFromName(const QString& name) {
  // Leading decimal digits only: "COM12x" gives 12.
  int number = 0;
  for (QChar c : name.mid(3)) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    number = number * 10 + (c.unicode() - '0');
    if (number > 1000000) return 0;
  }
  return number;
}
