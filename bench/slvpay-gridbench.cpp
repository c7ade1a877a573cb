// The day grid at scale: a full rebuild of the service window's grid from a store holding many
// of today's rows, timed from its start until its rows are shown and sized, with the process's
// peak resident memory. bench/run drives it.
//
//   slvpay-gridbench --db <folder with common.db and store.db> [--repeat N]
//
// Prints "rows=<n> rebuild_ms=<median> first_ms=<first> peak_rss_mb=<VmHWM>".
#include "DataCMN.h"
#include "DataSLV.h"
#include "DataSYS.h"
#include "MAIN000.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"
#include "SysLogIn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
long peakRssMb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
  return -1;
}
} // namespace

int main(int argc, char *argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QString db;
  int repeat = 5;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--db")) db = QFileInfo(args[i + 1]).absoluteFilePath(); // not the program's folder
    else if (args[i] == QLatin1String("--repeat")) repeat = qMax(1, args[i + 1].toInt());
  }
  if (db.isEmpty()) {
    std::fprintf(stderr, "usage: slvpay-gridbench --db <folder> [--repeat N]\n");
    return 2;
  }

  // As the program creates them: the window first, then the modules.
  auto *window = new TfrmMAIN000;
  auto *common = new TcData(&app);
  auto *store = new TgData(&app);
  auto *styles = new TsData(&app);
  Q_UNUSED(styles);
  sfg_InitGlobalVars();
  sfslv_InitSystem();
  gSuite = QStringLiteral("SOLVANE");
  gCmnConnector = QStringLiteral("SQLITE");
  gCmnHost = db;
  gCmnDBName = QStringLiteral("common.db");
  if (!common->ConnectDB_Common() ||
      !store->ConnectDB_SLV(QStringLiteral("SQLITE"), db, QStringLiteral("store.db"), QString(), QString())) {
    std::fprintf(stderr, "gridbench: cannot connect the databases in %s\n", qPrintable(db));
    return 1;
  }
  window->sSvrCO = gCO = QStringLiteral("DEMO");
  gDebBranch = QStringLiteral("001");
  window->show();

  // A rebuild reads its parts as events of their own and shows the rows once all are read, in one
  // change of the grid; the column widths follow in the same event.
  bool shown = false;
  QObject::connect(window->grdLines->model(), &QAbstractItemModel::dataChanged, window, [&] {
    QMetaObject::invokeMethod(
        window, [&] { shown = true; }, Qt::QueuedConnection);
  });
  std::vector<qint64> ms;
  for (int i = 0; i < repeat; ++i) {
    QElapsedTimer t;
    t.start();
    shown = false;
    window->BuildGrid();
    while (!shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ms.push_back(t.elapsed());
  }
  const qint64 first = ms.front();
  std::sort(ms.begin(), ms.end());
  std::printf("rows=%d rebuild_ms=%lld first_ms=%lld peak_rss_mb=%ld\n", window->grdLines->RowCount() - 1,
              static_cast<long long>(ms[ms.size() / 2]), static_cast<long long>(first), peakRssMb());
  delete window;
  return 0;
}
