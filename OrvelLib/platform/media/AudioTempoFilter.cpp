/*
 * Builds a libavfilter graph that changes the speed of float audio, then pushes blocks in at one
 * end and pulls finished samples out at the other. create() lays out source, tempo stages and
 * format converter, process() feeds a block and collects what is ready, and flush() ends the input
 * and collects the tail. The filter holds samples back, so a block may return fewer or more frames
 * than its share. Call flush() once, after the last process(). Without a graph, samples are copied
 * through unchanged.
 */
#include "platform/media/AudioTempoFilter.h"

#include "platform/media/FilterGraphLibrary.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <string>

namespace orvel {

// Owns the graph; source and sink are borrowed from it and die with it. The API table is held by
// reference and must outlive this object.
struct AudioTempoFilter::Graph {
    const FilterGraphApi& api;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    explicit Graph(const FilterGraphApi& api) : api(api) {}
    ~Graph() { api.avfilter_graph_free(&graph); }
};

std::unique_ptr<AudioTempoFilter> AudioTempoFilter::create(double factor, int sampleRate, int channels)
{
    // NaN would slip past the factor <= 0 test, hence isfinite.
    if (!std::isfinite(factor) || factor <= 0 || sampleRate <= 0 || channels <= 0 || channels > 8)
        return nullptr;
    std::unique_ptr<AudioTempoFilter> f(new AudioTempoFilter());
    f->m_factor = factor;
    f->m_rate = sampleRate;
    f->m_channels = channels;
    // A missing m_graph is the pass-through mark that process() and flush() test.
    if (std::abs(factor - 1) < 1e-6)
        return f;
    const FilterGraphApi* graphs = filterGraphApi();
    if (!graphs)
        return nullptr;
    const FilterGraphApi& api = *graphs;
    auto g = std::make_unique<Graph>(api);
    g->graph = api.avfilter_graph_alloc();
    if (!g->graph)
        return nullptr;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    char layoutName[64] = {};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    av_channel_layout_uninit(&layout);
    // The time base is one sample, so timestamps are plain frame counts, as process() sets them.
    const std::string srcArgs = "time_base=1/" + std::to_string(sampleRate) + ":sample_rate=" + std::to_string(sampleRate) +
                                ":sample_fmt=flt:channel_layout=" + layoutName;
    if (api.avfilter_graph_create_filter(&g->source, api.avfilter_get_by_name("abuffer"), "in", srcArgs.c_str(), nullptr,
                                         g->graph)
        < 0)
        return nullptr;
    if (api.avfilter_graph_create_filter(&g->sink, api.avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, g->graph)
        < 0)
        return nullptr;
    // One atempo stage takes 0.5 to 100; slower rates chain stages of 0.5.
    std::string chain;
    double rest = factor;
    // Each 0.5 stage doubles what is left: 0.2 becomes 0.4, then 0.8, giving 0.5 * 0.5 * 0.8 =
    // 0.2.
    while (rest < 0.5) {
        chain += "atempo=0.5,";
        rest /= 0.5;
    }
    char stage[64];
    std::snprintf(stage, sizeof stage, "atempo=%.6f", rest);
    chain += stage;
    // Pins the output to packed floats at the input's rate and layout, which drain() relies on
    // when it reads a single plane.
    chain += ",aformat=sample_fmts=flt:sample_rates=" + std::to_string(sampleRate) + ":channel_layouts=" + layoutName;
    // The names are seen from the chain: its open input connects to the source's output pad, and
    // its open output to the sink's input pad.
    AVFilterInOut* outputs = api.avfilter_inout_alloc();
    AVFilterInOut* inputs = api.avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = g->source;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = g->sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    // Parsing may consume or replace both lists, so they are passed by address and whatever
    // remains is freed on success and failure alike.
    const int parsed = api.avfilter_graph_parse_ptr(g->graph, chain.c_str(), &inputs, &outputs, nullptr);
    api.avfilter_inout_free(&inputs);
    api.avfilter_inout_free(&outputs);
    if (parsed < 0 || api.avfilter_graph_config(g->graph, nullptr) < 0)
        return nullptr;
    f->m_graph = std::move(g);
    return f;
}

AudioTempoFilter::~AudioTempoFilter() = default;

// Needs a graph; both callers check first. A negative result ends the loop, whether the sink wants
// more input or has reached the end.
std::vector<float> AudioTempoFilter::drain()
{
    std::vector<float> out;
    AVFrame* frame = av_frame_alloc();
    while (frame && m_graph->api.av_buffersink_get_frame(m_graph->sink, frame) >= 0) {
        const auto* data = reinterpret_cast<const float*>(frame->data[0]);
        out.insert(out.end(), data, data + size_t(frame->nb_samples) * m_channels);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    return out;
}

std::vector<float> AudioTempoFilter::process(const float* interleaved, int64_t frames)
{
    if (!m_graph)
        return std::vector<float>(interleaved, interleaved + frames * m_channels);
    if (frames <= 0)
        return {};
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return {};
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = m_rate;
    av_channel_layout_default(&frame->ch_layout, m_channels);
    frame->nb_samples = int(frames);
    // Counts input frames, not output frames, so successive blocks join without a gap.
    frame->pts = m_pts;
    m_pts += frames;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return {};
    }
    std::memcpy(frame->data[0], interleaved, size_t(frames) * m_channels * sizeof(float));
    // With KEEP_REF the source takes its own reference and ours is still to be freed, whether or
    // not the call succeeds.
    const int added = m_graph->api.av_buffersrc_add_frame_flags(m_graph->source, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    av_frame_free(&frame);
    if (added < 0)
        return {};
    return drain();
}

std::vector<float> AudioTempoFilter::flush()
{
    if (!m_graph)
        return {};
    // End of stream; a graph that refuses it has nothing more to give.
    if (m_graph->api.av_buffersrc_add_frame_flags(m_graph->source, nullptr, 0) < 0)
        return {};
    return drain();
}

} // namespace orvel
