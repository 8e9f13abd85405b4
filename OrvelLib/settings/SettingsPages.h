#pragma once

#include "settings/SettingsEnvironment.h"

#include <QWidget>

class QVBoxLayout;

namespace orvel {

class OrvelSection;
class OrvelSectionRow;

// The content of each settings page. Each reads and writes the settings store and follows its
// changes while it lives.
QWidget* makeGeneralPage(const SettingsEnvironment& env);
QWidget* makePreferencesPage(const SettingsEnvironment& env);
QWidget* makeCameraPage(const SettingsEnvironment& env);
QWidget* makeEffectsPage(const SettingsEnvironment& env);
QWidget* makeSharingPage(const SettingsEnvironment& env);
QWidget* makeStoragePage(const SettingsEnvironment& env);
QWidget* makeTavimoPage(const SettingsEnvironment& env);

// The upload rows of the Preferences page's "After recording" section: the automatic-upload
// switch with its folder warning, and the folder and delete rows under it.
QWidget* makeAutoUploadRow(const SettingsEnvironment& env, QWidget* parent);
QWidget* makeUploadDestinationRows(const SettingsEnvironment& env, QWidget* parent);

// Page building blocks: a header over a section, and a row of a section.
QWidget* sectionGroup(const QString& header, OrvelSection* section);
OrvelSectionRow* sectionRow(OrvelSection* section, bool showDivider, QWidget* content);
// A page's column: its groups 16 apart.
QVBoxLayout* pageLayout(QWidget* page);

} // namespace orvel
