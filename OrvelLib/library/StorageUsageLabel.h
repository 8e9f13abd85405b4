#pragma once

#include <QLabel>

namespace orvel {

class SettingsManager;
class StorageManager;

// "3.3 GB of 20 GB": how much of the storage limit the recordings take; follows both figures.
class StorageUsageLabel : public QLabel {
    Q_OBJECT
public:
    StorageUsageLabel(StorageManager& storage, SettingsManager& settings, QWidget* parent = nullptr);

    static QString text(double usageGB, double limitGB);

private:
    void refresh();

    StorageManager& m_storage;
    SettingsManager& m_settings;
};

} // namespace orvel
