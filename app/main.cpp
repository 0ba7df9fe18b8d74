#include "app/Program.h"

#include <cstdio>
#include <cstring>

namespace {

const char Usage[]
    = "usage: ravelin [--help] [--version] [Qt options]\n"
      "Shows a static map, searches addresses and reverse-geocodes a point through a map\n"
      "service: RAVELIN_SERVICE_URL, else url in [service] of\n"
      "$XDG_CONFIG_HOME/ravelin/ravelin.conf, else a ravelin-mapd the program starts itself\n"
      "unless one answers at http://127.0.0.1:8765.\n";

} // namespace

int main(int argc, char **argv)
{
    // Answered before the application object exists, so that they need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("ravelin " RAVELIN_VERSION "\n", stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
    }
    return RunProgram(argc, argv);
}
