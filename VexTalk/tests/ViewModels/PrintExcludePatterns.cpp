// Prints the exclusions line that this process's filter sheet shows for the comma-separated
// patterns of its first argument.
#include "ViewModels/SearchFilterRules.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::printf("%s\n", qPrintable(joinExcludePatterns(parseExcludePatterns(QString::fromUtf8(argv[1])))));
    return 0;
}
