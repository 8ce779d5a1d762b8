// What every configuration page offers the main window: its dialog identifier and
// the relabelling after a change of language.
#pragma once

#include <QWidget>

class CPage : public QWidget {
  Q_OBJECT
 public:
  CPage(int templateId, QWidget* parent);
  int templateId() const { return templateId_; }
  // Sets the page's texts from its section of the language file.
  virtual void ApplyTexts() {}

 private:
  int templateId_;
};
