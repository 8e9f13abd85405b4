/*
 * Shows the space recordings take against the warning limit as one line of text, rewritten when
 * the storage manager or the settings signal a change of either figure.
 */
#include "library/StorageUsageLabel.h"

#include "core/SettingsManager.h"
#include "library/RecordingsListStyle.h"
#include "library/StorageManager.h"

namespace orvel {

StorageUsageLabel::StorageUsageLabel(StorageManager& storage, SettingsManager& settings, QWidget* parent)
    : QLabel(parent)
    , m_storage(storage)
    , m_settings(settings)
{
    setTextFormat(Qt::PlainText);
    setFont(RecordingsListStyle::caption());
    setStyleSheet(QStringLiteral("color: %1;").arg(RecordingsListStyle::textSecondary().name()));
    setContentsMargins(0, 0, 12, 0);
    connect(&storage, &StorageManager::currentUsageGBChanged, this, &StorageUsageLabel::refresh);
    connect(&settings, &SettingsManager::storageWarningThresholdGBChanged, this, &StorageUsageLabel::refresh);
    // The signals tell only of later changes, so the first text is set here.
    refresh();
}

QString StorageUsageLabel::text(double usageGB, double thresholdGB)
{
    // 12.34 and 50 give "12.3 GB of 50 GB".
    return QString::asprintf("%.1f GB of %.0f GB", usageGB, thresholdGB);
}

void StorageUsageLabel::refresh()
{
    setText(text(m_storage.currentUsageGB(), m_settings.storageWarningThresholdGB()));
}

} // namespace orvel
