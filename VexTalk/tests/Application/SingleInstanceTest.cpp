/*
 * Checks with several objects in one process that the first start on a socket path becomes the one
 * that listens, and that a later start on the same path hands over to it. Order matters
 * throughout: the first object's handOverToRunningInstance has to return false before another
 * object asks, and the spy is in place before that second call.
 */
#include "Application/SingleInstance.h"

#include "test_support/temp_dir.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // Must stay below dir: members are initialised in the order of declaration, and this one reads
    // dir.
    QString socketPath = QString::fromStdString((dir.path() / "vextalk.socket").string());
};

TEST_F(SingleInstanceTest, SecondStartHandsOverToTheFirst)
{
    SingleInstance first(socketPath);
    ASSERT_FALSE(first.handOverToRunningInstance());
    // The mask keeps the read and write bits of group and others, so an empty result means that
    // only the owner can reach the socket.
    EXPECT_EQ(QFileInfo(socketPath).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup
                                                     | QFile::WriteGroup),
              QFile::Permissions());
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second(socketPath);
    EXPECT_TRUE(second.handOverToRunningInstance());
    ASSERT_TRUE(activations.wait(30000));
    EXPECT_EQ(activations.size(), 1);
}

TEST_F(SingleInstanceTest, StaleSocketOfACrashedProgramIsReplaced)
{
    // A socket file nobody listens on, as a killed program leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    ASSERT_LT(std::size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    // bind creates the socket file. There is no listen, and close does not remove the file, so the
    // path exists but a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath));

    SingleInstance restarted(socketPath);
    EXPECT_FALSE(restarted.handOverToRunningInstance());
    QSignalSpy activations(&restarted, &SingleInstance::activationRequested);
    SingleInstance next(socketPath);
    EXPECT_TRUE(next.handOverToRunningInstance());
    ASSERT_TRUE(activations.wait(30000));
}

} // namespace
