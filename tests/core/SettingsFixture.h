/*
 * Lets the settings tests run a real SettingsManager over a defaults file of their own.
 * writeDefaults puts raw JSON on disk, open builds a store from it, and stored reads the file
 * back, so a test can compare memory with what was saved. The store reaches the fake login item,
 * camera, screen height and locale through SettingsServices, and a test can change the first three
 * while the store is open.
 */
#pragma once

#include "core/SettingsManager.h"

#include "TestSupport.h"

#include <QDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace orvel::test {

// Counts the calls and moves its status on success alone; a preset error is returned again until
// the test replaces or clears it.
class FakeLoginItem : public LoginItemService {
public:
    LoginItemStatus currentStatus = LoginItemStatus::notRegistered;
    std::optional<LoginItemError> registerError;
    std::optional<LoginItemError> unregisterError;
    int registers = 0;
    int unregisters = 0;

    LoginItemStatus status() const override { return currentStatus; }
    std::optional<LoginItemError> registerItem() override
    {
        ++registers;
        if (!registerError)
            currentStatus = LoginItemStatus::enabled;
        return registerError;
    }
    std::optional<LoginItemError> unregisterItem() override
    {
        ++unregisters;
        if (!unregisterError)
            currentStatus = LoginItemStatus::notRegistered;
        return unregisterError;
    }
};

class FakeCamera : public CameraEffectSettingsTarget {
public:
    std::mutex lock;
    bool blurEnabled = false;
    double blurSigma = 0;
    CameraBackgroundSelection background;
    std::optional<uint32_t> brandColor;
    int pushes = 0;

    std::mutex& blurStateLock() override { return lock; }
    void setBackgroundBlurEnabled(bool v) override { blurEnabled = v, ++pushes; }
    void setBackgroundBlurSigma(double v) override { blurSigma = v, ++pushes; }
    void setVirtualBackground(const CameraBackgroundSelection& v) override { background = v, ++pushes; }
    void setBrandColorHex(std::optional<uint32_t> v) override { brandColor = v, ++pushes; }
};

// A settings store on a private defaults file, with fake login item, camera, screen and locale.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = scratchDir() + "/settings-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(m_dir);
    }

    QString path() const { return m_dir + "/defaults.json"; }
    // ASSERT_TRUE ends this helper only, so after a failed write the calling test still goes on.
    void writeDefaults(const QByteArray& text) { ASSERT_TRUE(writeFile(path(), text)); }

    SettingsServices services()
    {
        SettingsServices s;
        s.loginItem = &login;
        s.camera = [this] { return &camera; };
        s.mainScreenHeight = [this] { return screenHeight; };
        s.currentLocaleIdentifier = [] { return QStringLiteral("de_CH"); };
        return s;
    }

    // Can be called repeatedly to act as a relaunch. The old store goes first, because it works on
    // the defaults object that the next line replaces; references to the old store are invalid
    // afterwards.
    SettingsManager& open(const QStringList& arguments = {}, const QProcessEnvironment& env = {})
    {
        store.reset();
        defaults = std::make_unique<UserDefaults>(path());
        store = SettingsManager::create(*defaults, arguments, env, services());
        return *store;
    }

    // The defaults file as written.
    nlohmann::json stored() const
    {
        const QByteArray bytes = readFile(path());
        return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
    }

    FakeLoginItem login;
    FakeCamera camera;
    std::optional<double> screenHeight = 1080;
    std::unique_ptr<UserDefaults> defaults;
    // Declared after the defaults and the fakes, so it is destroyed before them.
    std::unique_ptr<SettingsManager> store;

private:
    QString m_dir;
};

} // namespace orvel::test
