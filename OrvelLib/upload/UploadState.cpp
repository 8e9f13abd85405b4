/*
 * Turns an upload state into its log label: a fixed word for each kind, with a failure adding its
 * message, so "timeout" gives "failed(timeout)".
 */
#include "upload/UploadState.h"

namespace orvel {

QString UploadState::logLabel() const
{
    switch (kind) {
    case Kind::pending: return QStringLiteral("pending");
    case Kind::preparing: return QStringLiteral("preparing");
    case Kind::uploading: return QStringLiteral("uploading");
    case Kind::readyToShare: return QStringLiteral("ready_to_share");
    case Kind::completed: return QStringLiteral("completed");
    case Kind::failed: return QStringLiteral("failed(") + message + QLatin1Char(')');
    }
    return {};
}

} // namespace orvel
