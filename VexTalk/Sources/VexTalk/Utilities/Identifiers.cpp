/*
 * Makes each record identifier from Qt's random UUID without braces.
 */
#include "Utilities/Identifiers.h"

#include <QUuid>

QString newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
