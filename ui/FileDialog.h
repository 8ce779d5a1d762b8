// Every file dialog of the program goes through AskFilePath, so that tests can give
// the path the user would have chosen, or cancel.
#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class FileDialogKind { Open, Save };

struct FileDialogRequest {
  QWidget* owner = nullptr;
  FileDialogKind kind = FileDialogKind::Open;
  QString title;             // empty: the platform's own
  QString filter;            // "description (*.ext)"
  QString defaultName;       // save only
  QString defaultExtension;  // appended to a name typed without one
  bool confirmOverwrite = false;
};

// The chosen path; empty when the user cancelled.
QString AskFilePath(const FileDialogRequest& request);

// When set, AskFilePath calls this instead of opening a dialog.
using FileDialogHook = std::function<QString(const FileDialogRequest&)>;
extern FileDialogHook g_fileDialogHook;
