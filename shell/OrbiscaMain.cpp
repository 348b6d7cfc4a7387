// Entry point of the program.
#include <cstdio>

int main() {
    std::fputs("Orbisca: the main window is not built yet. This build holds the image core, the "
               "enlargement engine and the sprite framework underneath it; scripts/test runs their "
               "tests.\n", stderr);
    return 0;
}
