#pragma once
// A hidden memo used as an ordered list of text lines (the pending SQL batches and the like).
#include <QStringList>

class TMemo {
public:
  QStringList Lines;
  bool Visible = true;
};
