#pragma once


#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvel {

// Asked at fixed points of a long offline computation; true stops it. Safe from any thread.
using CancelTest = std::function<bool()>;

// Thrown when a CancelTest answered true; the work in hand is abandoned without a result.
struct EnhancementCancelled : std::runtime_error {
    EnhancementCancelled() : std::runtime_error("cancelled") {}
};

// A failure of a noise suppressor other than cancellation. typeName names the failing component's
// error ("DeepFilterNetEngineError"), what() its textual form.
struct DenoiserError : std::runtime_error {
    DenoiserError(std::string type, const std::string& text) : std::runtime_error(text), typeName(std::move(type)) {}
    std::string typeName;
};

inline void throwIfCancelled(const CancelTest& isCancelled)
{
    if (isCancelled && isCancelled())
        throw EnhancementCancelled();
}

// A noise suppressor run over a whole signal after the recording (mono, 48 kHz). The enhancer
// calls resetState, primeNormalizers and denoise once each, in that order, on one thread.
class OfflineDenoiser {
public:
    virtual ~OfflineDenoiser() = default;

    // Forgets everything learnt from an earlier signal.
    virtual void resetState() = 0;
    // A first pass over the signal that settles the suppressor's estimates; keeps no output.
    virtual void primeNormalizers(std::span<const float> samples, const CancelTest& isCancelled) = 0;
    // Exactly one finite output sample for each input sample, aligned with it.
    virtual std::vector<float> denoise(std::span<const float> samples, const CancelTest& isCancelled) = 0;
};

} // namespace orvel
