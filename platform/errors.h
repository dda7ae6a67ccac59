// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace norva {

// Base of every error the platform layers raise. The message is the exact text the user sees.
class Exception : public std::exception {
 public:
  explicit Exception(QString message);
  const QString& message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString message_;
  QByteArray utf8_;
};

// Serial port layer: "<step text> (win error code: N)".
class EComPort : public Exception {
 public:
  EComPort(const QString& step, int winCode);
  // A port layer error with a fixed text and no code ("Failed to store settings").
  explicit EComPort(const QString& text);
  int winCode() const noexcept { return winCode_; }

 private:
  int winCode_ = 0;
};

// Network layer errors ("Could not bind socket. Address and port are already in use.").
class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

// File layer errors, carrying the Windows error code the message was made from.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int winCode);
  int errorCode() const noexcept { return code_; }
  static QString messageFor(int winCode);

 private:
  int code_;
};

// Registry stand-in errors ("Invalid data type for 'Path'").
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

// Maps an errno value to the Windows error code the user-facing texts expect.
int winErrorFromErrno(int err);

}  // namespace norva
