/*
 * Hands out one process-wide set of session calls, empty until the session fills it.
 */
#include "library/RecordingsSessionServices.h"

namespace orvel {

RecordingsSessionServices& RecordingsSessionServices::shared()
{
    static RecordingsSessionServices services;
    return services;
}

} // namespace orvel
