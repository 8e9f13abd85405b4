#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace orvel {

// Changes the speed of interleaved float audio while keeping its pitch (libavfilter's atempo,
// chained for factors beyond one stage's range). A factor of 1 passes the samples through.
class AudioTempoFilter {
public:
    // None when the filter graph cannot be built (a factor that is not a positive number).
    static std::unique_ptr<AudioTempoFilter> create(double factor, int sampleRate, int channels);
    ~AudioTempoFilter();
    AudioTempoFilter(const AudioTempoFilter&) = delete;
    AudioTempoFilter& operator=(const AudioTempoFilter&) = delete;

    double factor() const { return m_factor; }
    // Feeds frames and returns what the filter gives out so far (interleaved).
    std::vector<float> process(const float* interleaved, int64_t frames);
    // Ends the input and returns the rest.
    std::vector<float> flush();

private:
    AudioTempoFilter() = default;
    std::vector<float> drain();
    struct Graph;
    std::unique_ptr<Graph> m_graph;
    double m_factor = 1;
    int m_rate = 48000;
    int m_channels = 2;
    int64_t m_pts = 0;
};

} // namespace orvel
