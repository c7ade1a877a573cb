#include <QApplication>

#include "SysFuncGlobal.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  sfg_InitGlobalVars();
  const int rc = 0;
  sfg_FreeGlobalObjects();
  return rc;
}
