#pragma once

#include <QString>

#include <cstdint>  // before FFmpeg's headers, which want the C99 constant macros in C++

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace orvel {

// libavfilter's entry points that the program uses, from the library loaded on first use (it
// brings some sixty libraries a recording never needs). Called as `api->avfilter_link(...)`.
struct FilterGraphApi {
    decltype(&::avfilter_get_by_name) avfilter_get_by_name = nullptr;
    decltype(&::avfilter_graph_alloc) avfilter_graph_alloc = nullptr;
    decltype(&::avfilter_graph_free) avfilter_graph_free = nullptr;
    decltype(&::avfilter_graph_create_filter) avfilter_graph_create_filter = nullptr;
    decltype(&::avfilter_graph_parse_ptr) avfilter_graph_parse_ptr = nullptr;
    decltype(&::avfilter_graph_config) avfilter_graph_config = nullptr;
    decltype(&::avfilter_link) avfilter_link = nullptr;
    decltype(&::avfilter_inout_alloc) avfilter_inout_alloc = nullptr;
    decltype(&::avfilter_inout_free) avfilter_inout_free = nullptr;
    decltype(&::av_buffersrc_add_frame) av_buffersrc_add_frame = nullptr;
    decltype(&::av_buffersrc_add_frame_flags) av_buffersrc_add_frame_flags = nullptr;
    decltype(&::av_buffersink_get_frame) av_buffersink_get_frame = nullptr;
};

// The table, loaded once; nullptr when libavfilter cannot be loaded (*error then says why).
const FilterGraphApi* filterGraphApi(QString* error = nullptr);

}  // namespace orvel
