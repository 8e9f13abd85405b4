/*
 * Reaches ONNX Runtime through its C function table, found with dlopen and dlsym, and wraps it in
 * a runtime object and a session object. OnnxRuntime::load() makes the environment and the CPU
 * memory description; OnnxSession::open() then loads a model and reads its input and output names;
 * run() wraps the caller's floats as tensors, runs the model and copies the results out as floats.
 * Table calls that return a status go through Impl::take(), which turns it into a message, so an
 * empty string means success throughout. Each session shares ownership of its runtime, which
 * therefore outlives it.
 */
#include "platform/inference/OnnxRuntime.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace orvel {

namespace {

// ONNX Runtime's C interface is a table of function pointers whose first version is frozen: the
// slots below keep their positions in every later release, and a newer library hands out the
// version-1 table on request. Only the calls used here are named.
using Status = void*;
// Each value is an index into the function table, so a wrong number calls a different function
// with no error from the compiler.
enum Slot : size_t {
    kGetErrorMessage = 2,
    kCreateEnv = 3,
    kCreateSession = 7,
    kRun = 9,
    kCreateSessionOptions = 10,
    kSetSessionGraphOptimizationLevel = 23,
    kSetIntraOpNumThreads = 24,
    kSessionGetInputCount = 30,
    kSessionGetOutputCount = 31,
    kSessionGetInputName = 36,
    kSessionGetOutputName = 37,
    kCreateTensorWithDataAsOrtValue = 49,
    kIsTensor = 50,
    kGetTensorMutableData = 51,
    kGetTensorElementType = 60,
    kGetDimensionsCount = 61,
    kGetDimensions = 62,
    kGetTensorShapeElementCount = 64,
    kGetTensorTypeAndShape = 65,
    kCreateCpuMemoryInfo = 69,
    kAllocatorFree = 76,
    kGetAllocatorWithDefaultOptions = 78,
    kReleaseEnv = 92,
    kReleaseStatus = 93,
    kReleaseMemoryInfo = 94,
    kReleaseSession = 95,
    kReleaseValue = 96,
    kReleaseTensorTypeAndShapeInfo = 99,
    kReleaseSessionOptions = 100,
};
constexpr uint32_t kApiVersion = 1;
constexpr int kLoggingLevelError = 3;
constexpr int kGraphOptimizeAll = 99;
constexpr int kElementFloat = 1;
constexpr int kElementFloat16 = 10;
constexpr int kElementDouble = 11;

struct ApiBase {
    const void* (*getApi)(uint32_t version);
    const char* (*getVersionString)();
};

// Widens an IEEE half to a float. A normal number gets its hidden bit back (0x400) and is scaled
// by exponent - 25: 0x3c00 has exponent 15 and mantissa 0, so 1024 × 2^-10 = 1. Exponent 0 holds
// zero and the subnormals, in steps of 2^-24; exponent 31 holds infinity, or NaN when the mantissa
// is not zero.
float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const int exponent = (h >> 10) & 0x1f;
    const uint32_t mantissa = h & 0x3ff;
    float magnitude;
    if (exponent == 0)
        magnitude = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        magnitude = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    else
        magnitude = std::ldexp(float(mantissa | 0x400), exponent - 25);
    // Negating keeps the sign of zero, so 0x8000 becomes -0.
    return sign ? -magnitude : magnitude;
}

} // namespace

struct OnnxRuntime::Impl {
    void* handle = nullptr;
    void* const* table = nullptr;
    void* env = nullptr;
    void* cpuMemory = nullptr;

    // Fn must match the C signature of that slot exactly, since the cast hides any mismatch in
    // arguments or return type.
    template <typename Fn>
    Fn fn(Slot slot) const
    {
        return reinterpret_cast<Fn>(table[slot]);
    }

    // The status's message, releasing it; empty for success.
    QString take(Status status) const
    {
        if (!status)
            return {};
        // The text belongs to the status, so it is copied into a QString before the status is
        // released.
        const QString message = QString::fromUtf8(fn<const char* (*)(const void*)>(kGetErrorMessage)(status));
        fn<void (*)(void*)>(kReleaseStatus)(status);
        // An error without text still needs a message, because callers read an empty string as
        // success.
        return message.isEmpty() ? QStringLiteral("ONNX Runtime call failed") : message;
    }
};

// Either pointer may be null when load() gave up halfway, so each is released only if it was made.
// The environment goes last.
OnnxRuntime::~OnnxRuntime()
{
    if (!m_impl)
        return;
    if (m_impl->cpuMemory)
        m_impl->fn<void (*)(void*)>(kReleaseMemoryInfo)(m_impl->cpuMemory);
    if (m_impl->env)
        m_impl->fn<void (*)(void*)>(kReleaseEnv)(m_impl->env);
    // The library stays mapped: its worker threads and static state outlive any one user.
}

QStringList OnnxRuntime::defaultCandidates()
{
    QStringList candidates;
    Dl_info info{};
    // dladdr names the binary that contains this very function, so the folder is that of the
    // library or program the code was linked into, not the working directory.
    if (dladdr(reinterpret_cast<void*>(&OnnxRuntime::defaultCandidates), &info) && info.dli_fname) {
        const QString dir = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
        candidates << dir + QStringLiteral("/onnxruntime/libonnxruntime.so.1");
    }
    candidates << QStringLiteral("libonnxruntime.so.1");
    return candidates;
}

namespace {
// Guards the three variables below, which together remember the outcome of the one load attempt.
std::mutex g_sharedMutex;
bool g_sharedTried = false;
std::shared_ptr<OnnxRuntime> g_shared;
QString g_sharedError;
} // namespace

std::shared_ptr<OnnxRuntime> OnnxRuntime::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_sharedTried) {
        // Set before loading, so a failure is remembered as well: a library installed later is not
        // noticed until the process restarts.
        g_sharedTried = true;
        g_shared = load(defaultCandidates(), &g_sharedError);
    }
    return g_shared;
}

QString OnnxRuntime::unavailableReason()
{
    // Makes sure the attempt has been made. It must come before the lock below, because shared()
    // takes the same mutex and std::mutex cannot be locked twice by one thread.
    shared();
    std::lock_guard lock(g_sharedMutex);
    return g_shared ? QString() : g_sharedError;
}

// Tries the candidates in order and returns the first that yields a table, an environment and a
// memory description. Each candidate that fails adds its reason, and the reasons are joined into
// *error only when none works. Paths that do not exist are passed over without a reason.
std::shared_ptr<OnnxRuntime> OnnxRuntime::load(const QStringList& candidates, QString* error)
{
    QStringList reasons;
    for (const QString& candidate : candidates) {
        // A path names one file; a bare name goes through the library search path.
        if (candidate.contains(QLatin1Char('/')) && !QFileInfo::exists(candidate))
            continue;
        // RTLD_NOW makes unresolved symbols fail here, not in the middle of a later call, and
        // RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded
        // afterwards.
        void* handle = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            reasons << QString::fromLocal8Bit(dlerror());
            continue;
        }
        auto getApiBase = reinterpret_cast<const ApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
        const ApiBase* base = getApiBase ? getApiBase() : nullptr;
        // A library that does not offer the requested version returns a null table, which is
        // handled like a missing entry point.
        const void* table = base ? base->getApi(kApiVersion) : nullptr;
        if (!table) {
            reasons << candidate + QStringLiteral(": not a usable ONNX Runtime");
            // Nothing has been created from the library yet, so it can still be unmapped.
            dlclose(handle);
            continue;
        }
        // The constructor is private, which rules out std::make_shared.
        std::shared_ptr<OnnxRuntime> runtime(new OnnxRuntime);
        runtime->m_impl = std::make_unique<Impl>();
        Impl& impl = *runtime->m_impl;
        impl.handle = handle;
        impl.table = static_cast<void* const*>(table);
        runtime->m_path = candidate;
        runtime->m_version = QString::fromUtf8(base->getVersionString());
        // The environment is written straight into impl, so the destructor releases it if the next
        // step fails.
        QString failure = impl.take(
            impl.fn<Status (*)(int, const char*, void**)>(kCreateEnv)(kLoggingLevelError, "orvel", &impl.env));
        if (failure.isEmpty())
            failure = impl.take(impl.fn<Status (*)(int, int, void**)>(kCreateCpuMemoryInfo)(0, 0, &impl.cpuMemory));
        if (!failure.isEmpty()) {
            reasons << candidate + QStringLiteral(": ") + failure;
            continue;  // the half-made runtime releases what it made; the library stays mapped
        }
        return runtime;
    }
    if (error)
        *error = reasons.isEmpty() ? QStringLiteral("libonnxruntime.so.1 not found") : reasons.join(QStringLiteral("; "));
    return nullptr;
}

struct OnnxSession::State {
    void* session = nullptr;
    QStringList inputs;
    QStringList outputs;
};

// The body runs before the members are destroyed, so m_runtime and its function table are still
// there to release the session.
OnnxSession::~OnnxSession()
{
    if (m_state && m_state->session)
        m_runtime->impl().fn<void (*)(void*)>(kReleaseSession)(m_state->session);
}

std::unique_ptr<OnnxSession> OnnxSession::open(std::shared_ptr<OnnxRuntime> runtime, const QString& modelPath,
                                               QString* error)
{
    auto fail = [&](const QString& message) -> std::unique_ptr<OnnxSession> {
        if (error)
            *error = message;
        return nullptr;
    };
    if (!runtime)
        return fail(QStringLiteral("ONNX Runtime is not available"));
    // Checked up front to give a plain message, which names the file without its folder.
    if (!QFileInfo(modelPath).isFile())
        return fail(QStringLiteral("no model at ") + QFileInfo(modelPath).fileName());
    const OnnxRuntime::Impl& api = runtime->impl();
    void* options = nullptr;
    QString failure = api.take(api.fn<Status (*)(void**)>(kCreateSessionOptions)(&options));
    if (!failure.isEmpty())
        return fail(failure);
    // A failure here is held, not returned, so that the options are released below on every path.
    failure = api.take(api.fn<Status (*)(void*, int)>(kSetSessionGraphOptimizationLevel)(options, kGraphOptimizeAll));
    std::unique_ptr<OnnxSession> session(new OnnxSession);
    session->m_runtime = runtime;
    session->m_state = std::make_unique<State>();
    if (failure.isEmpty())
        failure = api.take(api.fn<Status (*)(const void*, const char*, const void*, void**)>(kCreateSession)(
            api.env, QFile::encodeName(modelPath).constData(), options, &session->m_state->session));
    // The session does not need the options once it has been created, so they go whether or not
    // that succeeded.
    api.fn<void (*)(void*)>(kReleaseSessionOptions)(options);
    // From here on an early return destroys the unique_ptr, which releases the native session if
    // there is one.
    if (!failure.isEmpty())
        return fail(failure);

    void* allocator = nullptr;
    failure = api.take(api.fn<Status (*)(void**)>(kGetAllocatorWithDefaultOptions)(&allocator));
    // Inputs first, then outputs, through the same calls. After a failure count stays 0 and the
    // remaining steps are skipped, leaving the first message in place.
    for (const bool inputs : {true, false}) {
        size_t count = 0;
        if (failure.isEmpty())
            failure = api.take(api.fn<Status (*)(const void*, size_t*)>(inputs ? kSessionGetInputCount
                                                                             : kSessionGetOutputCount)(
                session->m_state->session, &count));
        for (size_t i = 0; i < count && failure.isEmpty(); ++i) {
            char* name = nullptr;
            failure = api.take(api.fn<Status (*)(const void*, size_t, void*, char**)>(
                inputs ? kSessionGetInputName : kSessionGetOutputName)(session->m_state->session, i, allocator, &name));
            if (name) {
                (inputs ? session->m_state->inputs : session->m_state->outputs) << QString::fromUtf8(name);
                // The runtime allocated the name, so its allocator must free it. take() is called
                // to release a possible status; its message is dropped, as a failed free does not
                // spoil the session.
                api.take(api.fn<Status (*)(void*, void*)>(kAllocatorFree)(allocator, name));
            }
        }
    }
    if (!failure.isEmpty())
        return fail(failure);
    return session;
}

QStringList OnnxSession::inputNames() const
{
    return m_state->inputs;
}

QStringList OnnxSession::outputNames() const
{
    return m_state->outputs;
}

// Each input is wrapped as a tensor, the model runs, and each output is checked, converted and
// stored. The native values are held in two vectors that start out null, so release() can run at
// any stage and frees just what exists. On failure *outputs may already hold some results and
// should not be used.
bool OnnxSession::run(const std::vector<OnnxInput>& inputs, const std::vector<std::string>& outputNames,
                      std::vector<OnnxOutput>* outputs, QString* error)
{
    const OnnxRuntime::Impl& api = m_runtime->impl();
    std::vector<void*> inputValues(inputs.size(), nullptr);
    std::vector<void*> outputValues(outputNames.size(), nullptr);
    auto release = [&] {
        for (void* v : inputValues)
            if (v)
                api.fn<void (*)(void*)>(kReleaseValue)(v);
        for (void* v : outputValues)
            if (v)
                api.fn<void (*)(void*)>(kReleaseValue)(v);
    };
    auto fail = [&](const QString& message) {
        release();
        if (error)
            *error = message;
        return false;
    };

    std::vector<const char*> inNames;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const OnnxInput& in = inputs[i];
        // The product of the dimensions: shape {1, 3, 4} gives 12 values, and an empty shape, a
        // scalar, gives 1. The caller's array must hold at least that many, as no length is passed
        // along to check.
        int64_t count = 1;
        for (int64_t d : in.shape)
            count *= d;
        // The tensor refers to the caller's memory without copying it, which is why the values
        // must stay alive until run() returns. The const_cast is there because the C call takes a
        // mutable pointer.
        const QString failure = api.take(
            api.fn<Status (*)(const void*, void*, size_t, const int64_t*, size_t, int, void**)>(
                kCreateTensorWithDataAsOrtValue)(api.cpuMemory, const_cast<float*>(in.values),
                                                 size_t(count) * sizeof(float), in.shape.data(), in.shape.size(),
                                                 kElementFloat, &inputValues[i]));
        if (!failure.isEmpty())
            return fail(QString::fromStdString(in.name) + QStringLiteral(": ") + failure);
        // These pointers refer to the strings inside inputs and outputNames, which must not change
        // before the model has run.
        inNames.push_back(in.name.c_str());
    }
    std::vector<const char*> outNames;
    for (const std::string& name : outputNames)
        outNames.push_back(name.c_str());

    // The output slots are null, which asks the runtime to allocate the results itself; release()
    // frees them later. The null second argument means default run options.
    QString failure = api.take(api.fn<Status (*)(void*, const void*, const char* const*, const void* const*, size_t,
                                                 const char* const*, size_t, void**)>(kRun)(
        m_state->session, nullptr, inNames.data(), inputValues.data(), inputValues.size(), outNames.data(),
        outNames.size(), outputValues.data()));
    if (!failure.isEmpty())
        return fail(failure);

    outputs->assign(outputNames.size(), {});
    for (size_t o = 0; o < outputValues.size(); ++o) {
        const QString name = QString::fromStdString(outputNames[o]);
        int isTensor = 0;
        failure = api.take(api.fn<Status (*)(const void*, int*)>(kIsTensor)(outputValues[o], &isTensor));
        if (!failure.isEmpty() || !isTensor)
            return fail(name + QStringLiteral(" is not a tensor"));
        void* info = nullptr;
        failure = api.take(api.fn<Status (*)(const void*, void**)>(kGetTensorTypeAndShape)(outputValues[o], &info));
        int type = 0;
        size_t dims = 0;
        size_t count = 0;
        OnnxOutput& out = (*outputs)[o];
        if (failure.isEmpty())
            failure = api.take(api.fn<Status (*)(const void*, int*)>(kGetTensorElementType)(info, &type));
        if (failure.isEmpty())
            failure = api.take(api.fn<Status (*)(const void*, size_t*)>(kGetDimensionsCount)(info, &dims));
        if (failure.isEmpty()) {
            out.shape.assign(dims, 0);
            failure = api.take(api.fn<Status (*)(const void*, int64_t*, size_t)>(kGetDimensions)(info, out.shape.data(), dims));
        }
        if (failure.isEmpty())
            failure = api.take(api.fn<Status (*)(const void*, size_t*)>(kGetTensorShapeElementCount)(info, &count));
        // Released before any failure is reported, since release() knows only about the tensors.
        if (info)
            api.fn<void (*)(void*)>(kReleaseTensorTypeAndShapeInfo)(info);
        void* data = nullptr;
        // An empty tensor has no data to ask for; it keeps its shape, gets no values and skips the
        // type check below.
        if (failure.isEmpty() && count > 0)
            failure = api.take(api.fn<Status (*)(void*, void**)>(kGetTensorMutableData)(outputValues[o], &data));
        if (!failure.isEmpty())
            return fail(name + QStringLiteral(": ") + failure);
        out.values.resize(count);
        if (count == 0)
            continue;
        switch (type) {
        case kElementFloat:
            // The data belongs to the output tensor, so it is copied before release() frees it.
            std::memcpy(out.values.data(), data, count * sizeof(float));
            break;
        case kElementFloat16: {
            const auto* halves = static_cast<const uint16_t*>(data);
            for (size_t i = 0; i < count; ++i)
                out.values[i] = halfToFloat(halves[i]);
            break;
        }
        case kElementDouble: {
            const auto* doubles = static_cast<const double*>(data);
            for (size_t i = 0; i < count; ++i)
                out.values[i] = float(doubles[i]);
            break;
        }
        default:
            // Other element types, integers included, are refused with their type number in the
            // message.
            return fail(name + QStringLiteral(" has element type ") + QString::number(type));
        }
    }
    release();
    return true;
}

} // namespace orvel
