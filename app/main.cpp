#include <cstdio>
#include <cstring>

#include "app/lib/Desktop.h"

int main(int argc, char** argv)
{
    // Only the first argument position selects the speech worker.
    if (argc > 1 && std::strcmp(argv[1], "--zolva-voice-worker") == 0) {
        std::fprintf(stderr, "speech worker: no voice engine is built into this program\n");
        return 2;
    }
    return app::lib::run(argc, argv);
}
