#pragma once

#include "service/APIError.h"
#include "service/TusUploadError.h"

#include <QString>

#include <any>
#include <optional>
#include <utility>
#include <variant>

namespace orvel {

// Why a hosting-service operation failed. One of: an APIError; the transport's own failure,
// passed on unwrapped (no reply at all); a reply body that did not decode; a failure of the
// access-token source (its own error value rides along in `detail`); a local file that could not
// be read; a tus protocol failure (set by the tus client); or a local step's own failure (a remux,
// an edit bake) that callers hand on beside the service's errors.
struct ServiceError {
    enum class Source { api, transport, decoding, tokenSource, file, tus, local };

    Source source = Source::api;
    APIError api;
    int networkError = 0;      // QNetworkReply::NetworkError of a transport failure
    TusUploadError tus;        // a tus failure
    QString text;              // description of a non-API failure
    std::any detail;           // the token source's own error value

    ServiceError() = default;
    ServiceError(APIError e) : source(Source::api), api(std::move(e)) {}  // NOLINT: a value conversion
    ServiceError(TusUploadError e) : source(Source::tus), tus(std::move(e)) {}  // NOLINT

    static ServiceError transport(int networkError, QString text)
    {
        ServiceError e;
        e.source = Source::transport;
        e.networkError = networkError;
        e.text = std::move(text);
        return e;
    }
    static ServiceError decoding(QString text)
    {
        ServiceError e;
        e.source = Source::decoding;
        e.text = std::move(text);
        return e;
    }
    static ServiceError tokenSource(QString text, std::any detail = {})
    {
        ServiceError e;
        e.source = Source::tokenSource;
        e.text = std::move(text);
        e.detail = std::move(detail);
        return e;
    }
    static ServiceError file(QString text)
    {
        ServiceError e;
        e.source = Source::file;
        e.text = std::move(text);
        return e;
    }

    static ServiceError local(QString text)
    {
        ServiceError e;
        e.source = Source::local;
        e.text = std::move(text);
        return e;
    }

    bool is(APIError::Kind kind) const { return source == Source::api && api.kind == kind; }
    bool is(TusUploadError::Kind kind) const { return source == Source::tus && tus.kind == kind; }
    QString description() const
    {
        return source == Source::api ? api.errorDescription() : source == Source::tus ? tus.errorDescription() : text;
    }
};

// A value or the reason there is none; operations of the client return these instead of throwing.
template <typename T>
class ServiceResult {
public:
    // Empty results (for waiting helpers) read as a failure until assigned.
    ServiceResult() : m_v(std::in_place_index<1>) {}
    ServiceResult(T value) : m_v(std::in_place_index<0>, std::move(value)) {}           // NOLINT
    ServiceResult(ServiceError error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT
    ServiceResult(APIError error) : m_v(std::in_place_index<1>, ServiceError(std::move(error))) {}  // NOLINT
    ServiceResult(TusUploadError error) : m_v(std::in_place_index<1>, ServiceError(std::move(error))) {}  // NOLINT

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(m_v); }
    T& value() & { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    const T* operator->() const { return &std::get<0>(m_v); }
    const ServiceError& error() const { return std::get<1>(m_v); }
    bool failedWith(APIError::Kind kind) const { return !ok() && error().is(kind); }
    bool failedWith(TusUploadError::Kind kind) const { return !ok() && error().is(kind); }

private:
    std::variant<T, ServiceError> m_v;
};

template <>
class ServiceResult<void> {
public:
    ServiceResult() = default;
    ServiceResult(ServiceError error) : m_error(std::move(error)) {}  // NOLINT
    ServiceResult(APIError error) : m_error(ServiceError(std::move(error))) {}  // NOLINT
    ServiceResult(TusUploadError error) : m_error(ServiceError(std::move(error))) {}  // NOLINT

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const ServiceError& error() const { return *m_error; }
    bool failedWith(APIError::Kind kind) const { return !ok() && error().is(kind); }
    bool failedWith(TusUploadError::Kind kind) const { return !ok() && error().is(kind); }

private:
    std::optional<ServiceError> m_error;
};

} // namespace orvel
