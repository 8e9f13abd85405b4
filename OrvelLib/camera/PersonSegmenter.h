#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class OnnxRuntime;
class OnnxSession;

// Finds the person in a camera frame: a one-channel mask (white is person) of any size, or
// nothing when it cannot. One caller at a time.
class PersonSegmenter {
public:
    virtual ~PersonSegmenter() = default;
    virtual std::optional<QImage> segment(const QImage& frame) = 0;
};

// The on-device segmentation models run by ONNX Runtime: a square one (256 × 256) and a landscape
// one (256 × 144) for frames of 1.5:1 and wider. Inputs are RGB in 0...1, NHWC; the output is the
// person probability per pixel.
class OnnxPersonSegmenter final : public PersonSegmenter {
public:
    struct ModelFile {
        QString path;
        QByteArray sha256Hex; // what the file must hash to; a mismatch refuses the model
        int width = 0;
        int height = 0;
    };

    // The program's segmenter, loaded once from its resources: nullptr when the runtime or the
    // models are missing or do not check out (unavailableReason() then says why, in words a
    // user can read; the cause is logged once).
    static std::shared_ptr<OnnxPersonSegmenter> shared();
    static QString unavailableReason();
    // Whether background effects can run: the shared segmenter loaded (or a test said so).
    static bool isAvailable();
    // For tests of the controls: pretend segmentation is available (true) or not (false), or
    // go back to the real answer (none).
    static void overrideAvailabilityForTesting(std::optional<bool> available);

    // Loads the two models from where the resources are, checking them against the digests this
    // build knows; a missing part gives the reason a user reads, and one log line.
    struct Loaded {
        std::shared_ptr<OnnxPersonSegmenter> segmenter;
        QString reason;
    };
    static Loaded load(const std::optional<QString>& square, const std::optional<QString>& landscape,
                       const std::function<std::shared_ptr<OnnxRuntime>()>& runtimeLoader);

    static std::unique_ptr<OnnxPersonSegmenter> open(std::shared_ptr<OnnxRuntime> runtime, const ModelFile& square,
                                                     const ModelFile& landscape, QString* error);
    // The lower-case hex SHA-256 of a file, or empty when it cannot be read.
    static QByteArray fileSha256(const QString& path);

    ~OnnxPersonSegmenter() override;
    std::optional<QImage> segment(const QImage& frame) override;

private:
    struct Model {
        std::unique_ptr<OnnxSession> session;
        std::string input;
        std::string output;
        int width = 0;
        int height = 0;
    };
    OnnxPersonSegmenter() = default;
    std::optional<QImage> run(Model& model, const QImage& frame);
    Model m_square;
    Model m_landscape;
    std::vector<float> m_input;
};

} // namespace orvel
