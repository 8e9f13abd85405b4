/*
 * A one-way flag, set before its signal so that slots read it as true.
 */
#include "upload/UploadCancellation.h"

namespace orvel {

void UploadCancellation::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}

} // namespace orvel
