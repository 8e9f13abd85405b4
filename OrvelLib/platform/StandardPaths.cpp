#include "platform/StandardPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace orvel {

QString userApplicationSupportBase()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString userMoviesDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/Videos");
    return dir;
}

} // namespace orvel
