#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvel {

// ONNX Runtime's shared library, loaded with dlopen when present: the program builds and runs
// without it, and the models that need it report themselves unavailable. Nothing is ever
// downloaded; the library comes from the program's own folder or the system's library path.
class OnnxRuntime {
public:
    struct Impl;

    // The runtime of the process: loaded once from the default places, or nullptr when no usable
    // library is there (unavailableReason() tells why).
    static std::shared_ptr<OnnxRuntime> shared();
    static QString unavailableReason();
    // Loads from the first candidate path that opens; a bare file name uses the library search path.
    static std::shared_ptr<OnnxRuntime> load(const QStringList& candidates, QString* error = nullptr);
    // Where shared() looks: beside the program's library, then the system's search path.
    static QStringList defaultCandidates();

    ~OnnxRuntime();
    OnnxRuntime(const OnnxRuntime&) = delete;
    OnnxRuntime& operator=(const OnnxRuntime&) = delete;

    const QString& libraryPath() const { return m_path; }
    const QString& version() const { return m_version; }
    Impl& impl() const { return *m_impl; }

private:
    OnnxRuntime() = default;
    QString m_path;
    QString m_version;
    std::unique_ptr<Impl> m_impl;
};

// One float tensor handed to a model: the caller owns the values for the duration of run().
struct OnnxInput {
    std::string name;
    const float* values = nullptr;
    std::vector<int64_t> shape;
};

// One model output, converted to 32-bit floats in row-major order whatever the model's element
// type (float, half or double).
struct OnnxOutput {
    std::vector<int64_t> shape;
    std::vector<float> values;
};

// A loaded model on the CPU. One caller at a time.
class OnnxSession {
public:
    ~OnnxSession();
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;

    // nullptr with *error set when the file is not a model the runtime can load.
    static std::unique_ptr<OnnxSession> open(std::shared_ptr<OnnxRuntime> runtime, const QString& modelPath,
                                             QString* error = nullptr);

    QStringList inputNames() const;
    QStringList outputNames() const;

    // Runs the model; outputs come in the order of outputNames. False with *error on failure
    // (a missing output or one that is not a numeric tensor included).
    bool run(const std::vector<OnnxInput>& inputs, const std::vector<std::string>& outputNames,
             std::vector<OnnxOutput>* outputs, QString* error);

private:
    struct State;
    OnnxSession() = default;
    std::shared_ptr<OnnxRuntime> m_runtime;
    std::unique_ptr<State> m_state;
};

} // namespace orvel
