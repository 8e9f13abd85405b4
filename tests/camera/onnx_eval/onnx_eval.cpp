// Runs one .onnx file through the program's own ONNX Runtime loader, for the model converter's
// checks (Debian has no Python binding of the runtime).
//
//   onnx_eval MODEL < tensors
//
// Input, whitespace-separated: any number of "NAME RANK DIM... VALUE..." groups, one per model
// input. Output: one line per model output, "NAME RANK DIM... VALUE...", values with nine
// significant digits. Exit status 1 with a message on stderr when anything fails.
#include "platform/inference/OnnxRuntime.h"

#include <QString>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

int failWith(const std::string& message)
{
    std::cerr << "onnx_eval: " << message << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return failWith("usage: onnx_eval MODEL < tensors");

    struct Tensor {
        std::string name;
        std::vector<int64_t> shape;
        std::vector<float> values;
    };
    std::vector<Tensor> tensors;
    std::string name;
    while (std::cin >> name) {
        Tensor t{name, {}, {}};
        int rank = -1;
        if (!(std::cin >> rank) || rank < 0 || rank > 8)
            return failWith(name + ": bad rank");
        int64_t count = 1;
        for (int i = 0; i < rank; ++i) {
            int64_t d = -1;
            if (!(std::cin >> d) || d < 0 || d > (1 << 24))
                return failWith(name + ": bad dimension");
            t.shape.push_back(d);
            count *= d;
            if (count > (1 << 26))
                return failWith(name + ": too many values");
        }
        t.values.resize(size_t(count));
        for (float& v : t.values)
            if (!(std::cin >> v))
                return failWith(name + ": fewer values than its shape holds");
        tensors.push_back(std::move(t));
    }

    auto runtime = orvel::OnnxRuntime::shared();
    if (!runtime)
        return failWith("ONNX Runtime unavailable: " + orvel::OnnxRuntime::unavailableReason().toStdString());
    QString error;
    auto session = orvel::OnnxSession::open(runtime, QString::fromLocal8Bit(argv[1]), &error);
    if (!session)
        return failWith(error.toStdString());

    std::vector<orvel::OnnxInput> inputs;
    for (const Tensor& t : tensors)
        inputs.push_back({t.name, t.values.data(), t.shape});
    std::vector<std::string> outputNames;
    for (const QString& n : session->outputNames())
        outputNames.push_back(n.toStdString());
    std::vector<orvel::OnnxOutput> outputs;
    if (!session->run(inputs, outputNames, &outputs, &error))
        return failWith(error.toStdString());

    for (size_t o = 0; o < outputs.size(); ++o) {
        std::printf("%s %zu", outputNames[o].c_str(), outputs[o].shape.size());
        for (int64_t d : outputs[o].shape)
            std::printf(" %lld", static_cast<long long>(d));
        for (float v : outputs[o].values)
            std::printf(" %.9g", double(v));
        std::printf("\n");
    }
    return 0;
}
