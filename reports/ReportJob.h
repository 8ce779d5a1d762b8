// What a report is drawn from, handed from the command line to the drawing program
// (quillon-report) as one JSON object: the configuration as just read, where and by
// whom, the device history to look in, the file to write and the language. Qt Core
// only: the command line sends it without loading Qt's GUI library.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "ReportPdf.h"

namespace report {

struct Job {
  ReportData data;          // without history and checks: the drawing program reads those
  records::DeviceKey device;
  QString out;              // the PDF to write
  QString database;         // --database as given; empty: the settings' choice
  QString languageFile;     // the language file in use; empty: English
  bool chineseCelsius = false;
};

QByteArray JobToJson(const Job& job);
// False when `bytes` is not a job (the reason in `error`).
bool JobFromJson(const QByteArray& bytes, Job& job, QString& error);

// The program that draws: next to the command line in the program directory.
inline constexpr const char* kDrawingProgram = "quillon-report";

}  // namespace report
