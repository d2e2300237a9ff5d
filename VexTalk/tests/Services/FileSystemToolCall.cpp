// Runs one file-system tool call in a process of its own, for the tests that limit the
// size of written files or measure the memory a call takes. Usage:
//   vextalk_filesystem_tool_call [--file-size-limit BYTES] BASE ACTION PATH [DESTINATION]
// Prints "success" or "failure", then "max-rss-kb <n>", then the output or the error.
#include "Services/Tools/FileSystemTool.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--file-size-limit") == 0) {
        // A write past the limit then fails with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[2], nullptr, 10);
        const rlimit bounds{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &bounds) != 0) {
            std::perror("setrlimit");
            return 2;
        }
        first = 3;
    }
    if (argc - first < 3 || argc - first > 4) {
        std::fputs("usage: vextalk_filesystem_tool_call [--file-size-limit BYTES] BASE ACTION PATH [DESTINATION]\n", stderr);
        return 2;
    }
    PlainMap arguments{{QStringLiteral("action"), QString::fromLocal8Bit(argv[first + 1])},
                       {QStringLiteral("path"), QString::fromLocal8Bit(argv[first + 2])}};
    if (argc - first == 4)
        arguments.insert_or_assign(QStringLiteral("destination"), QString::fromLocal8Bit(argv[first + 3]));
    const ToolResult result = FileSystemTool::run(arguments, QString::fromLocal8Bit(argv[first]));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%s\nmax-rss-kb %ld\n", result.success ? "success" : "failure", usage.ru_maxrss);
    const QByteArray text = (result.success ? result.output : result.error.value_or(QString())).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    return 0;
}
