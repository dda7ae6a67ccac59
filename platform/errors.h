// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <span>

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

// ---- What a system error says to the user ----------------------------------------------------
//
// One table for every errno the program has words for: each row is one value, each column the
// wording of one place where a system error reaches the user. An empty column means that place
// has no words of its own for the value and says its number (or the system's own text).
struct SystemErrorTexts {
  int error;         // the errno value
  const char* name;  // its symbolic name ("ENOENT"), to read the table by
  // The Windows error code the port and file texts are made from ("win error code: 2").
  int winCode;
  // Why the series' journal cannot be written, in French (« le disque est plein »).
  const char* disk;
  // Why a network connection (the MQTT link) failed, in French (« connexion refusée »).
  const char* connection;
  // Qt's network-layer text for a bind refused with this value (context "QNativeSocketEngine",
  // so that Qt's French translation applies, as the program has always shown it).
  const char* bind;
  // Qt's network-layer text for a datagram refused with this value.
  const char* send;
  // The system had no descriptor or memory left for a socket.
  bool outOfResources;
};

// Every row of the table, one per errno value.
std::span<const SystemErrorTexts> systemErrorTable();
// The table's row for `err`; nullptr when it has none.
const SystemErrorTexts* systemErrorTexts(int err);

// Maps an errno value to the Windows error code the user-facing texts expect (31,
// ERROR_GEN_FAILURE, for a value the table lacks).
int winErrorFromErrno(int err);
// The journal's reason, « erreur système N » for a value the table lacks.
QString diskErrorReason(int err);
// The MQTT link's reason for a failed connection, « erreur système (code N) » for a value the
// table lacks.
QString connectionErrorReason(int err);
// The system had no descriptor or memory left for a socket (EMFILE, ENFILE, ENOBUFS, ENOMEM).
bool isOutOfResources(int err);
// Qt's untranslated network-layer texts (translate with context kSocketTextContext): a socket
// that could not be made ("Out of resources"; nullptr: the system's own text), one that could not
// be bound, and a datagram the system refused ("Unable to send a message").
inline constexpr char kSocketTextContext[] = "QNativeSocketEngine";
const char* socketCreationText(int err);
const char* socketBindText(int err);
const char* socketSendText(int err);

}  // namespace norva
