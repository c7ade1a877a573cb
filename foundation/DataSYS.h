#pragma once
// The styles module: the image list and the looks that the windows share. Created by the main
// block after the window and the data modules of the databases.
#include <QObject>
#include <QString>

class TImageList;

// A named look: colours of a status bar or a pager as a style sheet.
struct TStyler {
  QString Name;
  QString StyleSheet;
};

class TsData : public QObject {
  Q_OBJECT
public:
  explicit TsData(QObject *owner = nullptr);
  ~TsData() override;

  // Status icons among them: 28 info, 29 message, 49 neutral, 50 warning, 72 error, 101 alert.
  TImageList *MainImages = nullptr;
  TStyler StatusBarWhite;
  TStyler PageStylerWhite;
};

extern TsData *sData;
