#pragma once

// Included only by the files built with the recogniser's headers (see OrvelLib/CMakeLists.txt).
#include "platform/LazyLibrary.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

namespace orvel {

// The recogniser's entry points, from its library loaded on first use (it and the numeric
// libraries it brings are mapped only once speech is recognised). Called as `api.ps_init(...)`.
struct PocketsphinxApi {
    decltype(&::cmd_ln_init) cmd_ln_init = nullptr;
    decltype(&::cmd_ln_free_r) cmd_ln_free_r = nullptr;
    decltype(&::err_set_logfp) err_set_logfp = nullptr;
    decltype(&::logmath_exp) logmath_exp = nullptr;
    decltype(&::ps_args) ps_args = nullptr;
    decltype(&::ps_init) ps_init = nullptr;
    decltype(&::ps_free) ps_free = nullptr;
    decltype(&::ps_start_utt) ps_start_utt = nullptr;
    decltype(&::ps_process_raw) ps_process_raw = nullptr;
    decltype(&::ps_end_utt) ps_end_utt = nullptr;
    decltype(&::ps_get_in_speech) ps_get_in_speech = nullptr;
    decltype(&::ps_get_hyp) ps_get_hyp = nullptr;
    decltype(&::ps_get_logmath) ps_get_logmath = nullptr;
    decltype(&::ps_seg_iter) ps_seg_iter = nullptr;
    decltype(&::ps_seg_next) ps_seg_next = nullptr;
    decltype(&::ps_seg_frames) ps_seg_frames = nullptr;
    decltype(&::ps_seg_prob) ps_seg_prob = nullptr;
    decltype(&::ps_seg_word) ps_seg_word = nullptr;
};

// The table, loaded once; nullptr when the library cannot be loaded (*error then says why). The
// library's one process-wide log file is switched off at the load: decoders made with "-logfn"
// would each reopen it, closing it under decoders on other threads, and this program keeps its
// own log.
inline const PocketsphinxApi* pocketsphinxApi(QString* error = nullptr)
{
    struct Loaded {
        LazyLibrary library{ORVEL_POCKETSPHINX_SONAME};
        PocketsphinxApi api;
        bool complete = false;
        Loaded()
        {
            PocketsphinxApi& a = api;
            LazyLibrary& l = library;
            complete = l.resolve(a.cmd_ln_init, "cmd_ln_init") && l.resolve(a.cmd_ln_free_r, "cmd_ln_free_r")
                && l.resolve(a.err_set_logfp, "err_set_logfp") && l.resolve(a.logmath_exp, "logmath_exp")
                && l.resolve(a.ps_args, "ps_args") && l.resolve(a.ps_init, "ps_init") && l.resolve(a.ps_free, "ps_free")
                && l.resolve(a.ps_start_utt, "ps_start_utt") && l.resolve(a.ps_process_raw, "ps_process_raw")
                && l.resolve(a.ps_end_utt, "ps_end_utt") && l.resolve(a.ps_get_in_speech, "ps_get_in_speech")
                && l.resolve(a.ps_get_hyp, "ps_get_hyp") && l.resolve(a.ps_get_logmath, "ps_get_logmath")
                && l.resolve(a.ps_seg_iter, "ps_seg_iter") && l.resolve(a.ps_seg_next, "ps_seg_next")
                && l.resolve(a.ps_seg_frames, "ps_seg_frames") && l.resolve(a.ps_seg_prob, "ps_seg_prob")
                && l.resolve(a.ps_seg_word, "ps_seg_word");
            if (complete)
                a.err_set_logfp(nullptr);
        }
    };
    static const Loaded loaded;
    if (!loaded.complete) {
        if (error)
            *error = loaded.library.error();
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace orvel
