#pragma once
// Lookups in the common database.
#include <QString>

// Display name of a program in qcMainMenu, keyed by the part of xEXEName before its first
// "."; empty when there is none or the read failed (after its dialog).
QString slc_GetEXETitle(const QString &xEXEName);
