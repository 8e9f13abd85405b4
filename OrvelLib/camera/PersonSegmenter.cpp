/*
 * Checks, loads and runs two ONNX person segmentation models and turns their output into a
 * grayscale mask. On first use shared() calls load(), which goes through open() and openChecked();
 * a failure at any stage leaves no segmenter and a reason text kept beside it. After that,
 * segment() picks a model by the frame's shape and run() does the scaling, inference and
 * conversion. Both models fill the same input buffer, so calls to segment() on one instance must
 * not overlap.
 */
#include "camera/PersonSegmenter.h"

#include "core/BundleInfo.h"
#include "platform/inference/OnnxRuntime.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <mutex>

namespace orvel {

namespace {

// The digests of the converted models this build was made with: a model file that differs is
// refused rather than run (tools/tflite_to_onnx/README.md says how they were made).
constexpr const char* kSquareSha256 = "e4ffb1e5191408a2a88c96744ed5aece27808c37fce3e0bdedc34cb43de31d6e";
constexpr const char* kLandscapeSha256 = "28e7f8b498d4ce3b67345173bdf7e9e6463778ad4adb7b659b589f2384d543c6";

// Told to the user: what is missing, and what brings it back (the model ships with the program).
const QString kNotInstalled = QStringLiteral(
    "Background effects need the person segmentation model, which is missing from this installation of Tavimo. "
    "Reinstall Tavimo to get them back.");

// The digest is compared before the session is opened, so a file that differs never reaches ONNX
// Runtime. `error` is written without a null check: callers must pass a real string, as open()
// does with its local one.
std::unique_ptr<OnnxSession> openChecked(const std::shared_ptr<OnnxRuntime>& runtime,
                                         const OnnxPersonSegmenter::ModelFile& file, QString* error)
{
    const QByteArray digest = OnnxPersonSegmenter::fileSha256(file.path);
    if (digest.isEmpty()) {
        *error = QStringLiteral("cannot read %1").arg(file.path);
        return nullptr;
    }
    // A ModelFile with no digest is refused too. Only the expected side is lowered, since
    // fileSha256() already gives lower-case hex.
    if (file.sha256Hex.isEmpty() || digest != file.sha256Hex.toLower()) {
        *error = QStringLiteral("%1 has SHA-256 %2, expected %3")
                     .arg(file.path, QString::fromLatin1(digest),
                          file.sha256Hex.isEmpty() ? QStringLiteral("none known") : QString::fromLatin1(file.sha256Hex));
        return nullptr;
    }
    return OnnxSession::open(runtime, file.path, error);
}

struct SharedState {
    std::once_flag once;
    std::shared_ptr<OnnxPersonSegmenter> segmenter;
    QString reason;
};

SharedState& sharedState()
{
    static SharedState state;
    return state;
}

} // namespace

QByteArray OnnxPersonSegmenter::fileSha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read that fails part way gives the empty result, not the digest of the part that was read.
    if (!hash.addData(&f))
        return {};
    return hash.result().toHex();
}

// All or nothing: if either model fails, the half-filled segmenter is destroyed and nullptr
// returned. Here `error` may be null.
std::unique_ptr<OnnxPersonSegmenter> OnnxPersonSegmenter::open(std::shared_ptr<OnnxRuntime> runtime,
                                                               const ModelFile& square, const ModelFile& landscape,
                                                               QString* error)
{
    QString why;
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<OnnxPersonSegmenter> s(new OnnxPersonSegmenter);
    for (auto [file, model] : {std::pair {&square, &s->m_square}, std::pair {&landscape, &s->m_landscape}}) {
        model->session = openChecked(runtime, *file, &why);
        if (!model->session) {
            if (error)
                *error = why;
            return nullptr;
        }
        const QStringList in = model->session->inputNames(), out = model->session->outputNames();
        if (in.isEmpty() || out.isEmpty()) {
            if (error)
                *error = QStringLiteral("%1 has no input or output").arg(file->path);
            return nullptr;
        }
        // Only the first input and first output are used; run() passes these names with each
        // inference.
        model->input = in.first().toStdString();
        model->output = out.first().toStdString();
        model->width = file->width;
        model->height = file->height;
    }
    return s;
}

OnnxPersonSegmenter::Loaded OnnxPersonSegmenter::load(const std::optional<QString>& square,
                                                      const std::optional<QString>& landscape,
                                                      const std::function<std::shared_ptr<OnnxRuntime>()>& runtimeLoader)
{
    // Loaded by the effects processor on the first frame that needs it, and that processor writes
    // nothing to any log: the reason is all that is kept, and the camera page shows it.
    Loaded result;
    // Checked before runtimeLoader is called, so when both the models and the runtime are missing,
    // the models are what gets reported.
    if (!square || !landscape) {
        result.reason = kNotInstalled;
        return result;
    }
    std::shared_ptr<OnnxRuntime> runtime = runtimeLoader();
    if (!runtime) {
        result.reason = QStringLiteral("Background effects need ONNX Runtime, which isn't installed. Install the "
                                       "onnxruntime package from your system's software, or reinstall Tavimo, then "
                                       "open Tavimo again.");
        return result;
    }
    QString error;
    result.segmenter = open(runtime, {*square, kSquareSha256, 256, 256}, {*landscape, kLandscapeSha256, 256, 144}, &error);
    if (!result.segmenter) {
        result.reason = QStringLiteral("Background effects are off: the person segmentation model couldn't be loaded. "
                                       "Reinstall Tavimo to get them back.");
        return result;
    }
    return result;
}

std::shared_ptr<OnnxPersonSegmenter> OnnxPersonSegmenter::shared()
{
    SharedState& state = sharedState();
    // Concurrent first callers wait here until the load is done. A load that returns without a
    // segmenter counts as done as well, so it is not tried again while the program runs.
    std::call_once(state.once, [&state] {
        Loaded loaded = load(BundleInfo::resourceURL(QStringLiteral("selfie_segmentation"), QStringLiteral("onnx")),
                             BundleInfo::resourceURL(QStringLiteral("selfie_segmentation_landscape"), QStringLiteral("onnx")),
                             [] { return OnnxRuntime::shared(); });
        state.segmenter = std::move(loaded.segmenter);
        state.reason = loaded.reason;
    });
    return state.segmenter;
}

namespace {
std::optional<bool>& availabilityOverride()
{
    static std::optional<bool> value;
    return value;
}
} // namespace

// Without an override, the first call does the whole load on the calling thread, hashing both
// files included.
bool OnnxPersonSegmenter::isAvailable()
{
    if (availabilityOverride())
        return *availabilityOverride();
    return shared() != nullptr;
}

void OnnxPersonSegmenter::overrideAvailabilityForTesting(std::optional<bool> available)
{
    availabilityOverride() = available;
}

QString OnnxPersonSegmenter::unavailableReason()
{
    if (availabilityOverride())
        return *availabilityOverride() ? QString() : kNotInstalled;
    // Called for its effect: the reason is filled in by the load, so it must be read afterwards.
    // It stays empty when the load succeeded.
    shared();
    return sharedState().reason;
}

// Defined here because the header only forward-declares OnnxSession, and destroying the unique_ptr
// members needs the complete type.
OnnxPersonSegmenter::~OnnxPersonSegmenter() = default;

std::optional<QImage> OnnxPersonSegmenter::segment(const QImage& frame)
{
    if (frame.isNull())
        return std::nullopt;
    // The 1.5:1 test in whole numbers: 1280x720 gives 2560 >= 2160 and takes the landscape model,
    // 640x480 gives 1280 < 1440 and takes the square one.
    const bool wide = frame.width() * 2 >= frame.height() * 3;
    return run(wide ? m_landscape : m_square, frame);
}

std::optional<QImage> OnnxPersonSegmenter::run(Model& model, const QImage& frame)
{
    // The whole frame is stretched to the model's size without cropping, so the mask covers the
    // whole frame, in the model's proportions. Format_RGB32 guarantees the 32-bit pixels that the
    // QRgb cast below relies on.
    const QImage small = frame.scaled(model.width, model.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    const size_t n = size_t(model.width) * size_t(model.height);
    m_input.resize(n * 3);
    float* dst = m_input.data();
    for (int y = 0; y < model.height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(small.constScanLine(y));
        for (int x = 0; x < model.width; ++x) {
            *dst++ = qRed(row[x]) / 255.0f;
            *dst++ = qGreen(row[x]) / 255.0f;
            *dst++ = qBlue(row[x]) / 255.0f;
        }
    }
    std::vector<OnnxOutput> outputs;
    QString error;
    // The shape is batch, height, width, channels, matching the row-by-row fill above. The size
    // test protects the loop below, which reads n floats.
    if (!model.session->run({{model.input, m_input.data(), {1, model.height, model.width, 3}}}, {model.output},
                            &outputs, &error)
        || outputs.empty() || outputs[0].values.size() < n)
        return std::nullopt;
    QImage mask(model.width, model.height, QImage::Format_Grayscale8);
    const float* p = outputs[0].values.data();
    for (int y = 0; y < model.height; ++y) {
        uchar* row = mask.scanLine(y);
        // Clamping comes first so the result fits a byte; adding 0.5 rounds: 0.5 becomes 128, and
        // 1.0 becomes 255.5, cut to 255. Rows go through scanLine() because QImage may pad them,
        // while the floats run on without gaps.
        for (int x = 0; x < model.width; ++x)
            row[x] = uchar(std::clamp(*p++, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
    return mask;
}

} // namespace orvel
