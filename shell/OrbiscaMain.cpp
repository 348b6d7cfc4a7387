// Entry point of the program.
#include <cstdio>

int main() {
    std::fputs("Orbisca: the main window is not built yet; this build holds the image core "
               "and the platform layer only.\n", stderr);
    return 0;
}
