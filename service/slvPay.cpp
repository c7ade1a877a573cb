// The program: the service window first (so it is the main window), then the data modules in
// their fixed order, then the message loop until the window's close ends it.
#include <QApplication>
#include <QTimer>

#include "DataCFG.h"
#include "DataCMN.h"
#include "DataMST.h"
#include "DataSLV.h"
#include "DataSYS.h"
#include "DataTIL.h"
#include "MAIN000.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  // The window's close ends the loop itself, from the outermost level only.
  QApplication::setQuitOnLastWindowClosed(false);

  auto *window = new TfrmMAIN000;
  auto *common = new TcData(&app);
  auto *store = new TgData(&app);
  auto *master = new TmData(&app);
  auto *styles = new TsData(&app);
  auto *till = new TtData(&app);
  auto *config = new TcfgData(&app);

  window->show();
  // The start-up runs from the loop, so a close it asks for reaches a running loop.
  QTimer::singleShot(0, window, [window] { window->FormShow(window); });
  const int rc = app.exec();

  delete window;
  delete config;
  delete till;
  delete styles;
  delete master;
  delete store;
  delete common;
  sfslv_FreeWorkTables();
  sfg_FreeGlobalObjects();
  return rc;
}
