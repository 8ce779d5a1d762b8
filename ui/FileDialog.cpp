/*
 * Opens a modal Qt file dialog set up from the request, unless a hook is set, in which case the
 * hook supplies the answer without any dialog.
 */
#include "FileDialog.h"

#include <QFileDialog>

FileDialogHook g_fileDialogHook;

QString AskFilePath(const FileDialogRequest& request) {
  if (g_fileDialogHook) return g_fileDialogHook(request);
  QFileDialog dialog(request.owner, request.title);
  dialog.setNameFilter(request.filter);
  if (request.kind == FileDialogKind::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The overwrite prompt appears only when the request asks for it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (!request.defaultName.isEmpty()) dialog.selectFile(request.defaultName);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist is accepted here and fails when it is opened.
    dialog.setFileMode(QFileDialog::AnyFile);
  }
  if (!request.defaultExtension.isEmpty()) dialog.setDefaultSuffix(request.defaultExtension);
  // Both a cancel and an accepted dialog with no selection give an empty path, which callers read
  // as a cancel.
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}
