/*
 * Expresses a deliberate stop as the transport error of a cancelled network request.
 */
#include "service/TransferCancellation.h"

#include <QNetworkReply>

namespace orvel {

ServiceError TransferCancellation::error()
{
    return ServiceError::transport(int(QNetworkReply::OperationCanceledError), QStringLiteral("Cancelled"));
}

} // namespace orvel
