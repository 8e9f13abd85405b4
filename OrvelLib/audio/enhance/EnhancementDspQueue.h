#pragma once

#include "platform/SerialQueue.h"

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvel {

// The one serial queue on which every render decodes and enhances, so two renders in the process
// take turns with the heavy work while their reading and writing may overlap.
SerialQueue& enhancementDspQueue();

// Runs work on the DSP queue and waits for it; its value or its exception comes back to the caller.
template <typename F>
auto runBlocking(F&& work) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
        enhancementDspQueue().sync([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<R> result;
        enhancementDspQueue().sync([&] {
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

} // namespace orvel
