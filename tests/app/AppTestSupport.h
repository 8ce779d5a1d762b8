// Shared pieces of the application tests: files written into a temporary directory,
// and a recorder that stands in for the message boxes and gives their answers.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <deque>
#include <vector>

#include "Encodings.h"
#include "Language.h"
#include "MessageBox.h"

inline QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
  return path;
}

// Records every box instead of showing it; answers Yes/No and Save/Discard/Cancel boxes
// from `answers` (Yes, or Discard, when none is left) and calls `onShow` while the box
// would be open.
class MessageRecorder {
 public:
  MessageRecorder() {
    g_messageHook = [this](const MessageRequest& request) {
      shown.push_back(request);
      if (onShow) onShow(request);
      if (request.buttons == MsgButtons::Ok) return MsgResult::Ok;
      if (answers.empty())
        return request.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Discard;
      const MsgResult answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }
  ~MessageRecorder() { g_messageHook = nullptr; }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  std::vector<MessageRequest> shown;
  std::deque<MsgResult> answers;
  std::function<void(const MessageRequest&)> onShow;
};

// Keeps the current language file and its Celsius form as a test found them.
class LanguageGuard {
 public:
  LanguageGuard() : path_(g_langFilePath), chinese_(ChineseCelsius()) {}
  ~LanguageGuard() {
    g_langFilePath = path_;
    SetChineseCelsius(chinese_);
  }

 private:
  QString path_;
  bool chinese_;
};
