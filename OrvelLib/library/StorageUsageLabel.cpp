#include "library/StorageUsageLabel.h"

#include "core/SettingsManager.h"
#include "library/RecordingsListStyle.h"
#include "library/StorageManager.h"

#include <cmath>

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
    refresh();
}

namespace {

QString usageLabelGigabytes(double gb)
{
    const bool whole = std::abs(gb - std::round(gb)) < 0.05;
    return QString::asprintf(whole ? "%.0f GB" : "%.1f GB", gb);
}

} // namespace

QString StorageUsageLabel::text(double usageGB, double thresholdGB)
{
    return QString::asprintf("%.1f GB of %.0f GB", usageGB, thresholdGB);
}

void StorageUsageLabel::refresh()
{
    const double threshold = m_settings.storageWarningThresholdGB();
    setText(text(m_storage.currentUsageGB(), threshold));
    setToolTip(QStringLiteral("Tavimo warns before a recording once your recordings use %1. "
                              "Change it in Settings \u203a Storage.")
                   .arg(usageLabelGigabytes(threshold)));
}

} // namespace orvel
