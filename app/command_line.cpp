// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstring>

#include "about/versionstring.h"
#include "platform/errors.h"

namespace norva::app {
namespace {

// Answers the terminal options before any window exists: answerTerminalOptions scans the arguments
// in order, and the first one it knows settles the output and the exit status. Texts go through
// print, which writes UTF-8 and flushes at once.
void print(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // The length is that of the encoded bytes, not of the text: an "é" takes two.
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fflush(stream);
}

QString helpText() {
  return QStringLiteral(
      "Utilisation : norva [OPTION]\n"
      "Pilote le compteur de radioactivité naturelle sur un port série : relevés à la\n"
      "période choisie, tableau des comptages, graphique et statistiques, envoi à\n"
      "Regressi, partage des mesures avec les autres postes de la salle ou par un\n"
      "serveur MQTT.\n"
      "\n"
      "  -h, --help     affiche cette aide et quitte\n"
      "      --version  affiche la version et quitte\n"
      "\n"
      "Sans option, Norva ouvre sa fenêtre et cherche le compteur sur les ports série.\n"
      "Chaque relevé est aussi écrit dans un journal, sous ~/.local/state/norva/.\n"
      "Voir aussi : man norva\n");
}

}  // namespace

std::optional<int> answerTerminalOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // What follows "--" is not read as an option: "norva -- --help" starts the program.
    if (std::strcmp(arg, "--") == 0) break;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      print(stdout, helpText());
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      // The version note of this very executable, as the About box shows it.
      try {
        // The kernel's link to the running program needs no application object, unlike
        // GetVersionString's default argument.
        print(stdout, QStringLiteral("norva %1\n")
                          .arg(about::GetVersionString(QStringLiteral("/proc/self/exe"))));
        return 0;
      } catch (const Exception& e) {
        // The exception comes before anything is printed, so stdout stays empty.
        print(stderr, QStringLiteral("norva : %1\n").arg(e.message()));
        return 1;
      }
    }
  }
  return std::nullopt;
}

}  // namespace norva::app
