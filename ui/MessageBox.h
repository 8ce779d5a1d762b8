// Every message box of the program goes through ShowMessage, so that tests can see
// what would have been shown and give the answer.
#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class MsgIcon { None, Information, Warning, Error, Question };
// YesNo asks before the device is changed: No is what Return and Escape answer.
enum class MsgButtons { Ok, YesNo, SaveDiscardCancel };
enum class MsgResult { Ok, Yes, No, Save, Discard, Cancel };

struct MessageRequest {
  QWidget* owner;
  QString title;
  QString text;
  MsgIcon icon;
  MsgButtons buttons;
};

// Every box of the program is titled "HART": a null title gives it too.
inline constexpr const char* kBoxTitle = "HART";

// Shows a modal box and returns the button pressed. Its buttons speak the language in
// use (the language file's words, else Qt's own translation).
MsgResult ShowMessage(QWidget* owner, const QString& title, const QString& text, MsgIcon icon,
                      MsgButtons buttons = MsgButtons::Ok);

// When set, ShowMessage calls this instead of opening a box.
using MessageHook = std::function<MsgResult(const MessageRequest&)>;
extern MessageHook g_messageHook;
