// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of system error texts: what each errno says in each place it reaches the user.
#include <gtest/gtest.h>

#include <QSet>
#include <cerrno>

#include "platform/errors.h"

namespace norva {
namespace {

// The text functions return null when they have no words for an error. Turning null into a visible
// marker lets the rows hold plain strings and keeps a failure message readable.
QString orNone(const char* text) {
  return text ? QString::fromUtf8(text) : QStringLiteral("<none>");
}

TEST(SystemErrorTexts, EachPlaceSaysItsOwnWords) {
  // Each row gives one errno and what every lookup must return for it. Values that look alike can
  // still differ in one place: EACCES and EPERM share Windows code 5 and the disk and connection
  // texts, but only EACCES has a bind text. The EDOM row shows the fallbacks for a value without a
  // table entry: code 31, numbered disk and connection messages, no bind text and the general send
  // text.
  const struct Row {
    const char* name;
    int error;
    int winCode;
    QString disk;
    QString connection;
    QString bind;  // "<none>": the system's own text
    QString send;
    // Used for two checks: the result of isOutOfResources and whether socketCreationText has
    // anything to say. Among these rows it is true for EMFILE and ENOBUFS only.
    bool outOfResources;
  } rows[] = {
      {"missing file", ENOENT, 2, QStringLiteral("le dossier n'existe plus"),
       QStringLiteral("erreur système (code %1)").arg(ENOENT), QStringLiteral("<none>"),
       QStringLiteral("Unable to send a message"), false},
      {"missing folder", ENOTDIR, 3, QStringLiteral("le dossier n'existe plus"),
       QStringLiteral("erreur système (code %1)").arg(ENOTDIR), QStringLiteral("<none>"),
       QStringLiteral("Unable to send a message"), false},
      {"access refused", EACCES, 5, QStringLiteral("l'accès au dossier est refusé"),
       QStringLiteral("connexion interdite par le système (pare-feu ?)"),
       QStringLiteral("The address is protected"), QStringLiteral("Unable to send a message"),
       false},
      {"operation not permitted", EPERM, 5, QStringLiteral("l'accès au dossier est refusé"),
       QStringLiteral("connexion interdite par le système (pare-feu ?)"), QStringLiteral("<none>"),
       QStringLiteral("Unable to send a message"), false},
      {"device busy", EBUSY, 5, QStringLiteral("erreur système %1").arg(EBUSY),
       QStringLiteral("erreur système (code %1)").arg(EBUSY), QStringLiteral("<none>"),
       QStringLiteral("Unable to send a message"), false},
      {"disk full", ENOSPC, 112, QStringLiteral("le disque est plein"),
       QStringLiteral("erreur système (code %1)").arg(ENOSPC), QStringLiteral("<none>"),
       QStringLiteral("Unable to send a message"), false},
      {"too many open files", EMFILE, 4, QStringLiteral("trop de fichiers ouverts"),
       QStringLiteral("erreur système (code %1)").arg(EMFILE), QStringLiteral("Out of resources"),
       QStringLiteral("Unable to send a message"), true},
      {"no buffer space", ENOBUFS, 31, QStringLiteral("erreur système %1").arg(ENOBUFS),
       QStringLiteral("erreur système (code %1)").arg(ENOBUFS), QStringLiteral("Out of resources"),
       QStringLiteral("Unable to send a message"), true},
      {"device gone", ENXIO, 2, QStringLiteral("erreur système %1").arg(ENXIO),
       QStringLiteral("erreur système (code %1)").arg(ENXIO), QStringLiteral("<none>"),
       QStringLiteral("Unable to send a message"), false},
      {"input-output error", EIO, 1117, QStringLiteral("erreur d'entrée-sortie du disque"),
       QStringLiteral("erreur système (code %1)").arg(EIO), QStringLiteral("<none>"),
       QStringLiteral("Unable to send a message"), false},
      {"timed out", ETIMEDOUT, 1460, QStringLiteral("erreur système %1").arg(ETIMEDOUT),
       QStringLiteral("délai de connexion dépassé"), QStringLiteral("<none>"),
       QStringLiteral("Unable to send a message"), false},
      {"connection refused", ECONNREFUSED, 31,
       QStringLiteral("erreur système %1").arg(ECONNREFUSED), QStringLiteral("connexion refusée"),
       QStringLiteral("<none>"), QStringLiteral("Unable to send a message"), false},
      {"address in use", EADDRINUSE, 31, QStringLiteral("erreur système %1").arg(EADDRINUSE),
       QStringLiteral("erreur système (code %1)").arg(EADDRINUSE),
       QStringLiteral("The bound address is already in use"),
       QStringLiteral("Unable to send a message"), false},
      {"address not available", EADDRNOTAVAIL, 31,
       QStringLiteral("erreur système %1").arg(EADDRNOTAVAIL),
       QStringLiteral("réseau indisponible"), QStringLiteral("The address is not available"),
       QStringLiteral("Unable to send a message"), false},
      {"datagram too large", EMSGSIZE, 31, QStringLiteral("erreur système %1").arg(EMSGSIZE),
       QStringLiteral("erreur système (code %1)").arg(EMSGSIZE), QStringLiteral("<none>"),
       QStringLiteral("Datagram was too large to send"), false},
      {"connection ended without an error", 0, 0, QStringLiteral("erreur système 0"),
       QStringLiteral("connexion perdue"), QStringLiteral("<none>"),
       QStringLiteral("Unable to send a message"), false},
      {"a value the table lacks", EDOM, 31, QStringLiteral("erreur système %1").arg(EDOM),
       QStringLiteral("erreur système (code %1)").arg(EDOM), QStringLiteral("<none>"),
       QStringLiteral("Unable to send a message"), false},
  };
  for (const Row& row : rows) {
    // Adds the row's name to every failure below, since the checks themselves do not say which
    // error was being tried.
    SCOPED_TRACE(row.name);
    // Several errno values share one Windows code, so the code cannot be turned back into an
    // errno: ENOENT and ENXIO both give 2, while EACCES, EPERM and EBUSY all give 5. Zero stays 0
    // and does not fall back to 31.
    EXPECT_EQ(winErrorFromErrno(row.error), row.winCode);
    EXPECT_EQ(diskErrorReason(row.error), row.disk);
    // Zero is a real case here: a connection can end without any error, and that reads "connexion
    // perdue" and not a numbered system error.
    EXPECT_EQ(connectionErrorReason(row.error), row.connection);
    EXPECT_EQ(orNone(socketBindText(row.error)), row.bind);
    // Unlike the bind text, the send text is present in every row; only EMSGSIZE has wording of
    // its own.
    EXPECT_EQ(orNone(socketSendText(row.error)), row.send);
    EXPECT_EQ(isOutOfResources(row.error), row.outOfResources);
    // A socket that cannot be made says only that resources ran out.
    EXPECT_EQ(orNone(socketCreationText(row.error)),
              row.outOfResources ? QStringLiteral("Out of resources") : QStringLiteral("<none>"));
  }
}

TEST(SystemErrorTexts, OneRowPerValueUnderItsOwnName) {
  // A sample that ties each value to the spelling of its C macro, so a row whose name and value
  // were mismatched would show up here.
  const struct {
    const char* name;
    int error;
  } known[] = {{"ENOENT", ENOENT},         {"EACCES", EACCES},         {"ENOSPC", ENOSPC},
               {"ECONNRESET", ECONNRESET}, {"EADDRINUSE", EADDRINUSE}, {"EMSGSIZE", EMSGSIZE}};
  for (const auto& k : known) {
    const SystemErrorTexts* row = systemErrorTexts(k.error);
    // Has to stop the test, because the next lines read through the pointer, which is null for a
    // value without a row.
    ASSERT_NE(row, nullptr) << k.name;
    EXPECT_EQ(row->error, k.error) << k.name;
    EXPECT_STREQ(row->name, k.name);
  }
  // Confirms that EDOM really has no row, which the fallback row of the test above depends on.
  EXPECT_EQ(systemErrorTexts(EDOM), nullptr);
  // No value has two rows (the second would never be read), no name two values.
  QSet<int> values;
  QSet<QString> names;
  // Each row is looked up in the sets before it is added, so the second of two clashing rows is
  // the one reported. Two names for one number would clash too: on Linux EAGAIN and EWOULDBLOCK
  // are the same value, so only one of them can have a row.
  for (const SystemErrorTexts& row : systemErrorTable()) {
    EXPECT_FALSE(values.contains(row.error)) << row.name;
    EXPECT_FALSE(names.contains(QString::fromLatin1(row.name))) << row.name;
    values.insert(row.error);
    names.insert(QString::fromLatin1(row.name));
  }
  // The loop would also pass over an empty table, so a minimum number of distinct names makes sure
  // there was something to check. Adding rows is fine; going below 30 fails.
  EXPECT_GE(names.size(), 30);
}

}  // namespace
}  // namespace norva
