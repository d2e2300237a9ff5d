// Files of the checkout's VexTalk/tests folder: fixtures, stand-in programs, QML and scripts.
#pragma once

#include <QString>
#include <QStringView>

// The folder's path, defined by the build (vexdig_test_paths) of each program that uses it.
extern const char VEXTALK_TEST_DATA[];

// `relative` below the folder.
inline QString testDataPath(QStringView relative)
{
    QString path = QString::fromUtf8(VEXTALK_TEST_DATA);
    path += u'/';
    path += relative;
    return path;
}
