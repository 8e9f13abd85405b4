/*
 * Turns render outcomes and errors into the text that log lines carry. An error's description puts
 * its text inside the kind's name for decode, encode and inference failures, uses fixed wording
 * for a model failure or cancellation, and passes a platform error's text through unchanged.
 */
#include "audio/enhance/AudioEnhancementOutcome.h"

namespace orvel {

QString outcomeName(AudioEnhancementOutcome outcome)
{
    return outcome == AudioEnhancementOutcome::rendered ? QStringLiteral("rendered")
                                                        : QStringLiteral("declinedNoSpeech");
}

QString AudioEnhancementError::typeName() const
{
    return kind == Kind::cancelled ? QStringLiteral("CancellationError") : QStringLiteral("AudioEnhancementError");
}

QString AudioEnhancementError::description() const
{
    switch (kind) {
    case Kind::decodeFailed:
        return QStringLiteral("decodeFailed(\"%1\")").arg(text);
    case Kind::encodeFailed:
        return QStringLiteral("encodeFailed(\"%1\")").arg(text);
    case Kind::inferenceFailed:
        return QStringLiteral("inferenceFailed(\"%1\")").arg(text);
    case Kind::modelLoadFailed:
        return QStringLiteral("modelLoadFailed");
    case Kind::cancelled:
        return QStringLiteral("the operation was cancelled");
    case Kind::platform:
        return text;
    }
    // Reached only when kind holds a value outside the enumeration.
    return text;
}

} // namespace orvel
