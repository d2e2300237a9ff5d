// The chat window itself (offscreen): its size limits.
#include "Application/AppDelegate.h"

#include "ViewModels/ViewModelFixture.h"

#include <QQuickWidget>
#include <QTest>

namespace {

class ChatWindowTest : public ViewModelFixture {};

TEST_F(ChatWindowTest, TheWindowStaysAtLeast1000By600)
{
    availability = true;
    const auto model = makeViewModel();
    ChatWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_GE(window.minimumWidth(), 1000);
    EXPECT_GE(window.minimumHeight(), 600);
    for (const QSize asked : {QSize(500, 300), QSize(999, 599), QSize(1400, 450)}) {
        SCOPED_TRACE(asked.width());
        window.resize(asked);
        QCoreApplication::processEvents();
        EXPECT_GE(window.view()->width(), 1000);
        EXPECT_GE(window.view()->height(), 600);
    }
    window.resize(1300, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(1300, 800));
}

} // namespace
