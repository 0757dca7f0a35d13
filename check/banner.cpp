#include "check/banner.h"

#include <cstdio>

namespace valkoris {

void PrintBanner() {
  std::printf("\n");
  std::printf("*******************************************************\n");
  std::printf("** VALKORIS - Datenbank-Erreichbarkeitspruefung      **\n");
  std::printf("** Projekt     : MERIDOLAN                           **\n");
  std::printf("** Tool        : VALKORIS                            **\n");
  std::printf("** Beschreibung: Prueft den Connect auf die in der   **\n");
  std::printf("**            MERIDOLAN.INI hinterlegten Datenbank   **\n");
  std::printf("*******************************************************\n");
  std::printf("\n");
}

void PrintUsage() {
  std::printf("Befehlsformat: \n");
  std::printf("VALKORIS  Eingangsdatei [Debug]\n ");
  std::printf("\n");
  std::printf("Beispiel:\n");
  std::printf("VALKORIS.EXE Meridolan.ini   bzw.\n");
  std::printf("VALKORIS.EXE Meridolan.ini /D \n");
  std::printf("\n");
}

}  // namespace valkoris
