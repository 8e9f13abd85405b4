#include "audio/enhance/EnhancementDspQueue.h"

namespace orvel {

SerialQueue& enhancementDspQueue()
{
    // Lives for the process; made on first use.
    static SerialQueue* queue = new SerialQueue("com.tavimo.orvel.audio-enhancement-dsp");
    return *queue;
}

} // namespace orvel
