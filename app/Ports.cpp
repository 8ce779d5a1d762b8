/*
 * Finds serial ports by opening each candidate through the engine, then picks the start-up port
 * from the results.
 */
#include "Ports.h"

#include "HartProtocol.h"
#include "PortNames.h"

QStringList ProbePorts(CHartProtocol& engine) {
  QStringList found;
  for (int n = 1; n <= 16; ++n) {
    if (engine.OpenPort(n)) found.append(QStringLiteral("COM%1").arg(n));
    // Runs after every attempt, whether or not the open succeeded.
    engine.ClosePort();
  }
  return found;
}

QString ChoosePort(const QStringList& found, const QString& stored) {
  if (!stored.isEmpty() && found.contains(stored)) return stored;
  return found.isEmpty() ? QString() : found.first();
}

int PortNumberFromName(const QString& name) {
  return PortNumberFromName(std::string_view(name.toStdString()));
}
