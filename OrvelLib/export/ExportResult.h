#pragma once

#include "export/RecordingExportError.h"

#include <utility>
#include <variant>

namespace orvel {

// The value of an export operation, or the reason there is none; export operations return these
// instead of throwing.
template <typename T>
class ExportResult {
public:
    // Empty results (for waiting helpers) read as a failure until assigned.
    ExportResult() : m_v(std::in_place_index<1>) {}
    ExportResult(T value) : m_v(std::in_place_index<0>, std::move(value)) {}                        // NOLINT
    ExportResult(RecordingExportError error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    const T* operator->() const { return &std::get<0>(m_v); }
    const RecordingExportError& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, RecordingExportError> m_v;
};

} // namespace orvel
