#pragma once

#include "net/ServiceSettings.h"

#include <QProcessEnvironment>
#include <QString>

// Where the settings file lives: $XDG_CONFIG_HOME/ravelin/ravelin.conf, with
// ~/.config in place of an unset or empty XDG_CONFIG_HOME. Empty when neither
// XDG_CONFIG_HOME nor HOME is set.
QString SettingsFilePath(const QProcessEnvironment &environment);

// The service settings for this run. Each one comes from the first of these that has it:
// the environment (RAVELIN_SERVICE_URL, RAVELIN_STATICMAP_KEY, RAVELIN_GEOCODER_KEY,
// RAVELIN_LEGACY_CODEPAGE; an empty variable counts as unset), the [service] section of
// the INI file at settingsFile (url, staticMapKey, geocoderKey, legacyCodepage), the
// defaults of TServiceSettings. A missing or unreadable file is no error. Values are
// taken verbatim apart from blanks at both ends; trailing "/" of the address are dropped.
TServiceSettings ReadSettings(const QProcessEnvironment &environment, const QString &settingsFile);

// Whether the environment or the settings file names the service address, by the same
// rules as ReadSettings.
bool ServiceUrlConfigured(const QProcessEnvironment &environment, const QString &settingsFile);

// Reads the settings from this process's environment and the settings file, and makes
// them the ones every request uses.
void UseSettingsOfThisRun();
