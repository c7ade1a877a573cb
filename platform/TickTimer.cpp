#include "TickTimer.h"

TTickTimer::TTickTimer(QObject *parent) : QTimer(parent) {
  // Connected first, so it runs before every slot connected later. QTimer stops a single-shot
  // timer before its signal; a repeating one is active here and starts again under a new id.
  connect(this, &QTimer::timeout, this, [this] {
    if (!isSingleShot() && isActive()) start();
  });
}
