#pragma once
// Lookups in the store database that the service window uses.
#include <QString>

// Number of the login company's accounting period that contains xDate ("yyyy/mm/dd"),
// 0 when none. Clears every scratch slot first; on a find leaves FromDate, ToDate, APActive
// and APOpen in gSParam1 to gSParam4.
int sld_GetPeriod(const QString &xDate);
