// Extracts one document under an address-space limit and prints the length of its text:
//   vextalk_extract_document <limit in MiB> pdf|docx <path>
// Ends with status 0 when the extraction returned.
#include "AwaitTask.h"

#include "Platform/CancelToken.h"
#include "Services/DocumentExtractorService.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const rlim_t limit = rlim_t(std::strtoull(argv[1], nullptr, 10)) * 1024 * 1024;
    const rlimit addressSpace{limit, limit};
    if (setrlimit(RLIMIT_AS, &addressSpace) != 0)
        return 3;
    QCoreApplication app(argc, argv);
    const QString kind = QString::fromLocal8Bit(argv[2]);
    const QString path = QString::fromLocal8Bit(argv[3]);
    const QString text = kind == u"pdf"_qs ? awaitTask(DocumentExtractorService::extractTextFromPDF(path, CancelToken()))
                                           : DocumentExtractorService::extractTextFromDOCX(path);
    std::printf("%lld\n", static_cast<long long>(text.size()));
    return 0;
}
