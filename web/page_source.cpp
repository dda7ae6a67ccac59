// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/page_source.h"

namespace norva::web {

// Gives each station state its two texts: French words to display and a short key for the page's
// script. A value outside the enum gives an empty text.
PageSource::~PageSource() = default;

QString stateText(StationState state) {
  switch (state) {
    case StationState::Counting:
      return QStringLiteral("Comptage en cours");
    case StationState::Stopped:
      return QStringLiteral("Comptage arrêté");
    case StationState::CounterAbsent:
      return QStringLiteral("Compteur absent");
    case StationState::Following:
      return QStringLiteral("Suit une autre station");
  }
  return {};
}

// The server writes the key between JSON quotes without escaping it, so keys must contain no quote
// or backslash.
const char* stateKey(StationState state) {
  switch (state) {
    case StationState::Counting:
      return "comptage";
    case StationState::Stopped:
      return "arret";
    case StationState::CounterAbsent:
      return "absent";
    case StationState::Following:
      return "suivi";
  }
  return "";
}

}  // namespace norva::web
