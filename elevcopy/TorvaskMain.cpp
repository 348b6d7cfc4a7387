// torvask: copies the first file to the second, asking for the rights when the destination
// needs them. Usage: torvask SOURCE DESTINATION, or torvask '"SOURCE" "DESTINATION"'.

#include "elevcopy/ElevatedCopy.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    // Over a file-size limit, or into a pipe nobody reads, the write must fail and be
    // reported rather than end the program silently.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    char source[kTorvaskPathSize] = {};
    char destination[kTorvaskPathSize] = {};
    int result = 0;
    if (ParseTorvaskArguments(argc, argv, source, destination)) {
        if (!std::getenv(kTorvaskElevatedVariable) && DestinationNeedsElevation(destination))
            result = CopyElevated(source, destination);
        else
            result = CopyFileToPath(source, destination);
    }
    if (!result)
        std::fprintf(stderr, "%s\n", kTorvaskFailureText);
    return 1;
}
