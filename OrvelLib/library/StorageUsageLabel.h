#pragma once

#include <QLabel>

namespace orvel {

class SettingsManager;
class StorageManager;

// "3.3 GB of 20 GB": what the recordings take, and the usage at which Settings' threshold warns;
// follows both figures.
class StorageUsageLabel : public QLabel {
    Q_OBJECT
public:
    StorageUsageLabel(StorageManager& storage, SettingsManager& settings, QWidget* parent = nullptr);

    static QString text(double usageGB, double thresholdGB);

private:
    void refresh();

    StorageManager& m_storage;
    SettingsManager& m_settings;
};

} // namespace orvel
