#pragma once
// The regional settings of the machine's default locale, as Windows keeps them per locale.
// Here they live in a settings file of their own (one section per locale, one key per value),
// which stands for the locale database. Other sections and keys of the file are kept.
#include <QString>

namespace RegionalSettings {

enum class LocaleItem {
  SDate,       // date separator
  SShortDate,  // short date format
  STimeFormat, // time format
};

// The machine's default locale, e.g. "en_US"; "C" when none is set.
QString SystemDefaultLocale();

// The file: SLVPAY_REGIONAL_SETTINGS when set, else "International.ini" in the slvPay folder of
// the user's configuration directory.
QString SettingsFile();

// Writes one value of a locale; false when the file cannot be written or is a symbolic link.
bool SetLocaleInfo(const QString &locale, LocaleItem item, const QString &value);
// Reads one value of a locale; empty when it was never written.
QString GetLocaleInfo(const QString &locale, LocaleItem item);

} // namespace RegionalSettings
