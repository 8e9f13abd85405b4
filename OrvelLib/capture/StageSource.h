#pragma once

#include "platform/media/PixelBuffer.h"

namespace orvel {

// The stage background of one composite tick, drawn only when the writer finds that some of it
// shows.
class StageSource {
public:
    virtual PixelBufferRef renderStage() const = 0;

protected:
    ~StageSource() = default;
};

}  // namespace orvel
