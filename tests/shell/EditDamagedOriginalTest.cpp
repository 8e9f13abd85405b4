// An applied recording whose unedited copy ("<stem>.raw.mp4") was cut inside its header, opened
// from My Recordings' Edit in the tray program as a user does: the editor opens on the recording
// and its banner names the copy and says why the original can't be restored; nothing is changed.

#include "MediaFixtures.h"
#include "MyRecordingsEdit.h"
#include "TestSupport.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace orvel;
using namespace orvel::test::tray;
using namespace std::chrono_literals;
namespace atspi = orvel::test::atspi;

namespace {

// The program with a recordings folder of its own holding one applied recording, its unedited copy
// cut to its first 2000 bytes.
class TrayProgramWithADamagedOriginal : public TrayProgram {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        const QString stem = folder.filePath(QStringLiteral("Tavimo_Recording_2026-12-15_12-00-00_0A1B2C3D"));
        composite = stem + QStringLiteral(".mp4");
        raw = stem + QStringLiteral(".raw.mp4");
        ASSERT_TRUE(test::makeNumberedH264(composite, 640, 360, 30, 3.0, 30, true, true));
        ASSERT_TRUE(test::makeNumberedH264(raw, 640, 360, 30, 4.0, 30, true, true));
        ASSERT_TRUE(QFile::resize(raw, 2000));
        const nlohmann::json log{
            {"version", 3},
            {"recording_duration", 4.0},
            {"edit_intent",
             {{"clips", {{{"id", "6F1D2C3B-4A59-4E8F-9A0B-1C2D3E4F5A6B"}, {"source_start", 0.5}, {"source_end", 3.5}}}},
              {"muted_track", false}}}};
        ASSERT_TRUE(test::writeFile(stem + QStringLiteral(".events.json"), QByteArray::fromStdString(log.dump())));
        recorded = test::readFile(composite);
        damaged = test::readFile(raw);
        UserDefaults(UserDefaults::standard().filePath()).setString("customRecordingsDirectory", folder.path());
        TrayProgram::SetUp();
    }
    void TearDown() override
    {
        TrayProgram::TearDown();
        UserDefaults(UserDefaults::standard().filePath()).remove("customRecordingsDirectory");
    }

    QTemporaryDir folder;
    QString composite, raw;
    QByteArray recorded, damaged;
};

} // namespace

TEST_F(TrayProgramWithADamagedOriginal, EditOpensTheRecordingAndSaysTheOriginalCantBeRestoredAndWhy)
{
    std::optional<atspi::Bus> bus = atspi::Bus::connect();
    ASSERT_TRUE(bus) << "no accessibility bus";
    atspi::Node program;
    ASSERT_NO_FATAL_FAILURE(editTheOnlyRecording(*bus, app.processId(), program));

    // The editor, on the recording, with the banner that names the copy and says why.
    const QString says = QStringLiteral("The original can't be restored: %1 can't be read as a video (").arg(QFileInfo(raw).fileName());
    atspi::Node banner;
    ASSERT_TRUE(test::waitUntil([&] {
        banner = bus->findAll(program, [&](const atspi::Node& n) { return bus->name(n).startsWith(says) && bus->isShowing(n); }).value(0);
        return !banner.isNull();
    }, 60s)) << "no editor, or it does not say the original can't be restored";
    const QString text = bus->name(banner);
    EXPECT_TRUE(text.endsWith(QLatin1Char(')')) && text.size() > says.size() + 1) << "no reason given: " << text.toStdString();
    // The editor shows the recording's own length, not the damaged copy's nor the stored edit's.
    EXPECT_FALSE(bus->findAll(program, [&](const atspi::Node& n) {
                         return bus->name(n).contains(QStringLiteral("0:03.0")) && bus->isShowing(n);
                     }).isEmpty())
        << "the editor does not show the recording's 3 seconds";

    EXPECT_TRUE(test::readFile(composite) == recorded) << "the recording changed";
    EXPECT_TRUE(test::readFile(raw) == damaged) << "the damaged copy changed";
}
