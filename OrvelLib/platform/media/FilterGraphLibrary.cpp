/*
 * Fills one process-wide table of libavfilter functions by name at run time, and hands out its
 * address only if every name was found.
 */
#include "platform/media/FilterGraphLibrary.h"

#include "platform/LazyLibrary.h"

#include <libavutil/macros.h>

namespace orvel {

namespace {

struct LoadedFilterGraph {
    // The major version comes from the headers compiled against, so the signatures fit the
    // library: a major of 9 asks for libavfilter.so.9.
    LazyLibrary library{"libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR)};
    FilterGraphApi api;
    bool complete = false;

    LoadedFilterGraph()
    {
        FilterGraphApi& a = api;
        LazyLibrary& l = library;
        // The chain stops at the first name that fails, leaving the later pointers null.
        complete = l.resolve(a.avfilter_get_by_name, "avfilter_get_by_name")
            && l.resolve(a.avfilter_graph_alloc, "avfilter_graph_alloc")
            && l.resolve(a.avfilter_graph_free, "avfilter_graph_free")
            && l.resolve(a.avfilter_graph_create_filter, "avfilter_graph_create_filter")
            && l.resolve(a.avfilter_graph_parse_ptr, "avfilter_graph_parse_ptr")
            && l.resolve(a.avfilter_graph_config, "avfilter_graph_config")
            && l.resolve(a.avfilter_link, "avfilter_link")
            && l.resolve(a.avfilter_inout_alloc, "avfilter_inout_alloc")
            && l.resolve(a.avfilter_inout_free, "avfilter_inout_free")
            && l.resolve(a.av_buffersrc_add_frame, "av_buffersrc_add_frame")
            && l.resolve(a.av_buffersrc_add_frame_flags, "av_buffersrc_add_frame_flags")
            && l.resolve(a.av_buffersink_get_frame, "av_buffersink_get_frame");
    }
};

}  // namespace

const FilterGraphApi* filterGraphApi(QString* error)
{
    // Initialised once even when threads race here; a failure is kept too, so later calls don't
    // try again.
    static const LoadedFilterGraph loaded;
    if (!loaded.complete) {
        if (error)
            *error = loaded.library.error();
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace orvel
