// Machine configuration file: its folder rules and private-profile reading; connection strings.
#include <gtest/gtest.h>

#include "Exception.h"
#include "IniFile.h"
#include "SysFuncGlobal.h"
#include "TestEnv.h"

namespace {
// Path, below a program-files folder, of the configuration file sfg_ReadSysReg reads.
const char *kCnf = "Common Files/Microsoft Shared/MSHelp16/MSHelp16.cnf";

// Puts the globals the reader may set back to fixed values, so each case starts alike and the
// "absent key" checks compare against known defaults: SQLOLEDB.1 connectors, empty strings and
// session key "Default".
void resetConfigGlobals() {
  gDBConnector = gCmnConnector = gLocConnector = gSLVConnector = "SQLOLEDB.1";
  gCmnHost = gCmnUser = gCmnPswd = gCmnDBName = gCO = gBranch = gSvrCatCode = "";
  gSessionKEY = "Default";
}
} // namespace

TEST(ConfigFile, FolderRules) {
  // One case per folder layout: when "Program Files (x86)" exists only it is searched, so a file
  // under plain Program Files is then not found.
  struct Case {
    const char *name;
    bool pf, pf86;        // which program-files folders exist
    const char *fileUnder; // where the file lies ("" none)
    bool expected;
  } cases[] = {
      {"none", false, false, "", false},
      {"only Program Files with file", true, false, "Program Files", true},
      {"x86 chosen, file only under Program Files", true, true, "Program Files", false},
      {"x86 with file", true, true, "Program Files (x86)", true},
      {"x86 without shared folder", false, true, "", false},
  };
  for (const Case &c : cases) {
    // A fresh scratch drive per case keeps folders from one case out of the next.
    ScratchDrive drive;
    if (c.pf) drive.mkdir("Program Files");
    if (c.pf86) drive.mkdir("Program Files (x86)");
    if (*c.fileUnder)
      drive.write(QString::fromLatin1(c.fileUnder) + "/" + kCnf, "[Common]\nHost=SQL01\n");
    resetConfigGlobals();
    gCmnHost = "untouched";
    EXPECT_EQ(sfg_ReadSysReg(), c.expected) << c.name;
    // On failure nothing is read, so gCmnHost keeps its marker value.
    if (!c.expected) {
      EXPECT_EQ(gCmnHost, "untouched") << c.name;
    }
  }
}

TEST(ConfigFile, MissingFileButFoldersPresentFails) {
  ScratchDrive drive;
  // Only the folders leading to the file exist, so without the file the read fails.
  drive.mkdir("Program Files/Common Files/Microsoft Shared/MSHelp16");
  resetConfigGlobals();
  EXPECT_FALSE(sfg_ReadSysReg());
  // A directory at the file's path is not read as the file, so the result is still false.
  drive.mkdir(QString("Program Files/") + kCnf); // a folder with the file's name
  EXPECT_FALSE(sfg_ReadSysReg());
}

TEST(ConfigFile, KeysDefaultsAndDerivedValues) {
  ScratchDrive drive;
  // Keys before the first section are ignored, section and key names match without regard to case,
  // the first of two equal keys wins, values are trimmed and lose surrounding double quotes, and a
  // semicolon or equals sign inside a value stays.
  drive.write(QString("Program Files/") + kCnf,
              "; machine settings\n"
              "Host=before any section\n"
              "[common]\n"
              "connector=\n"
              "HOST = SQL01 \n"
              "User=\"sa\"\n"
              "Pswd= p;w=d \n"
              "DBName=COMMON\n"
              "Host=second wins not\n"
              "SvrCat= ALL \n"
              "[Local]\n"
              "Connector=MSOLEDBSQL\n"
              "[Till]\n"
              "Company= 01 \n"
              "Branch=HQ\n"
              "[HelpDevice]\n"
              "BDActive=Y\n");
  resetConfigGlobals();
  ASSERT_TRUE(sfg_ReadSysReg());
  EXPECT_EQ(gCmnConnector, "SQLOLEDB.1"); // present but empty: falls back
  EXPECT_EQ(gCmnHost, "SQL01");
  EXPECT_EQ(gCmnUser, "sa");
  EXPECT_EQ(gCmnPswd, "p;w=d");
  EXPECT_EQ(gCmnDBName, "COMMON");
  // SvrCat " ALL " is trimmed to ALL, which is stored as empty.
  EXPECT_EQ(gSvrCatCode, "");
  EXPECT_EQ(gLocConnector, "MSOLEDBSQL");
  EXPECT_EQ(gSLVConnector, "SQLOLEDB.1"); // absent
  EXPECT_EQ(gCO, "01");
  // The session key is Company, a dash, then Branch: "01" and "HQ" give 01-HQ.
  EXPECT_EQ(gSessionKEY, "01-HQ");
  // gRegFmt and gScaleBaudRate have no keys in the file yet come out as A and 9600; gBDActive
  // comes from the HelpDevice section.
  EXPECT_EQ(gRegFmt, "A");
  EXPECT_EQ(gScaleBaudRate, "9600");
  EXPECT_EQ(gBDActive, "Y");
}

TEST(ConfigFile, SvrCatAndSessionKeyEdges) {
  // Only upper-case ALL becomes empty; "all" is kept as written, so that comparison respects case.
  for (const auto &[written, kept] : {std::pair<const char *, const char *>{"ALL", ""}, {"all", "all"}, {"X", "X"}}) {
    ScratchDrive drive;
    drive.write(QString("Program Files/") + kCnf, QByteArray("[Common]\nSvrCat=") + written + "\n");
    resetConfigGlobals();
    ASSERT_TRUE(sfg_ReadSysReg());
    EXPECT_EQ(gSvrCatCode, kept) << written;
    // With no Till section both Company and Branch are empty and the key is just the dash.
    EXPECT_EQ(gSessionKEY, "-");
  }
}

TEST(ConfigFile, OddFileIsReadWithoutCrash) {
  ScratchDrive drive;
  // The bytes hold a byte order mark, an unclosed section header, a key without "=", an empty
  // section name, a NUL and bytes that are not valid UTF-8; the length 30 is given so the NUL does
  // not end the array.
  drive.write(QString("Program Files/") + kCnf, QByteArray("\xEF\xBB\xBF[Common\nHost\n=x\n[]\n\0\xFF\xFE junk", 30));
  resetConfigGlobals();
  // The reader still reports success and takes no Host value from the malformed lines.
  EXPECT_TRUE(sfg_ReadSysReg());
  EXPECT_EQ(gCmnHost, "");
}

TEST(ConnectionString, EveryConnectorColumn) {
  // gEXEName feeds the Application Name that ends every string.
  gEXEName = "slvPay";
  struct Case {
    const char *code, *user, *pswd, *expected;
  } cases[] = {
      {"MSOLEDBSQL", "sa", "pw",
       "Provider=MSOLEDBSQL;User ID=sa;Password=pw;Initial Catalog=STORE;Server=SQL01;Connect Timeout=15;"
       "Encrypt=Optional;MARS Connection=True;OLE DB Services=-1;Application Name=slvPay;"},
      {"sqlodbc", "sa", "pw",
       "Driver={ODBC Driver 18 for SQL Server};Uid=sa;Pwd=pw;Trusted_Connection=No;Initial Catalog=STORE;"
       "Server=SQL01;Connection Timeout=15;Encrypt=Optional;Application Name=slvPay;"},
      {"SQLODBC", "", "",
       "Driver={ODBC Driver 18 for SQL Server};Trusted_Connection=Yes;Initial Catalog=STORE;Server=SQL01;"
       "Connection Timeout=15;Encrypt=Optional;Application Name=slvPay;"},
      {"SQLOLEDB", "", "",
       "Provider=SQLOLEDB;Integrated Security=SSPI;Initial Catalog=STORE;Data Source=SQL01;Connect Timeout=15;"
       "Use Encryption for Data=False;OLE DB Services=-1;Application Name=slvPay;"},
      {"OleDb", "sa", "pw",
       "Provider=SQLOLEDB;User ID=sa;Password=pw;Initial Catalog=STORE;Data Source=SQL01;Connect Timeout=15;"
       "Use Encryption for Data=False;OLE DB Services=-1;Application Name=slvPay;"},
      {"sqlncli", "", "",
       "Provider=SQLNCLI11;Integrated Security=SSPI;Initial Catalog=STORE;Data Source=SQL01;Connect Timeout=15;"
       "Encrypt=Optional;MARS Connection=True;OLE DB Services=-1;Application Name=slvPay;"},
      {"SQLOLEDB.1", "", "",
       "Provider=SQLOLEDB.1;Integrated Security=SSPI;Initial Catalog=STORE;Data Source=SQL01;Connect Timeout=15;"
       "Encrypt=Optional;MARS Connection=True;OLE DB Services=-1;Application Name=slvPay;"},
      {" MSOLEDBSQL", "", "",
       "Provider=MSOLEDBSQL;Integrated Security=SSPI;Initial Catalog=STORE;Data Source=SQL01;Connect Timeout=15;"
       "Encrypt=Optional;MARS Connection=True;OLE DB Services=-1;Application Name=slvPay;"},
      {"SQLNCLI11", " ", "  ",
       "Provider=SQLNCLI11;Integrated Security=SSPI;Initial Catalog=STORE;Data Source=SQL01;Connect Timeout=15;"
       "Encrypt=Optional;MARS Connection=True;OLE DB Services=-1;Application Name=slvPay;"},
      {"SQLITE", "", "",
       "Provider=SQLITE;Integrated Security=SSPI;Initial Catalog=STORE;Data Source=SQL01;Connect Timeout=15;"
       "Encrypt=Optional;MARS Connection=True;OLE DB Services=-1;Application Name=slvPay;"},
  };
  // Each row pins one whole string: host " SQL01 " and database "STORE " come out trimmed, code
  // case is ignored ("sqlodbc" and "SQLODBC" share a layout), and a user and password that are
  // only spaces count as blank, giving a trusted connection.
  for (const Case &c : cases)
    EXPECT_EQ(sfg_BuildConnectionStr(c.code, " SQL01 ", "STORE ", c.user, c.pswd), QString::fromLatin1(c.expected))
        << c.code;
}

TEST(ConnectionString, ApplicationName) {
  // The application name is the trimmed executable name up to its first dot, so " my.app.bin"
  // gives "my"; an empty name gives "Solvane".
  for (const auto &[exe, app] : {std::pair<const char *, const char *>{"slvPay.exe", "slvPay"},
                                 {"", "Solvane"},
                                 {"plain", "plain"},
                                 {" my.app.bin", "my"}}) {
    gEXEName = exe;
    const QString s = sfg_BuildConnectionStr("SQLNCLI", "h", "d", "", "");
    EXPECT_TRUE(s.endsWith(QString("Application Name=%1;").arg(app))) << exe << " -> " << s.toStdString();
  }
  // Restores the name the other tests expect.
  gEXEName = "slvPay";
}

TEST(ConnectionString, RefusalsInOrder) {
  // Checks run in order (connector, host, database, then credentials), and each row fills in the
  // fields before the one it blanks, so its message is the first that applies; a password of
  // spaces next to a user counts as missing.
  struct Case {
    const char *code, *host, *db, *user, *pswd, *message;
  } cases[] = {
      {" ", "", "", "u", "", "Database connector cannot be empty."},
      {"SQLNCLI", "", "", "", "", "Database host cannot be empty."},
      {"SQLNCLI", "h", " ", "", "", "Database name cannot be empty."},
      {"SQLNCLI", "h", "d", "u", " ", "Both username and password must be provided or both empty for trusted connection."},
      {"SQLNCLI", "h", "d", "", "p", "Both username and password must be provided or both empty for trusted connection."},
  };
  for (const Case &c : cases) {
    try {
      sfg_BuildConnectionStr(c.code, c.host, c.db, c.user, c.pswd);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const Exception &e) {
      EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
    }
  }
}

TEST(ConnectionString, ValuesThatWouldBreakTheListAreQuoted) {
  gEXEName = "slvPay";
  // A value holding ; or " is wrapped in double quotes with inner quotes doubled: p;w"d becomes
  // "p;w""d".
  const QString s = sfg_BuildConnectionStr("SQLNCLI", "h", "d", "sa", "p;w\"d");
  EXPECT_TRUE(s.contains("Password=\"p;w\"\"d\";")) << s.toStdString();
  // Equals signs and braces alone do not cause quoting.
  const QString plain = sfg_BuildConnectionStr("SQLNCLI", "h", "d", "sa", "p=w{d}");
  EXPECT_TRUE(plain.contains("Password=p=w{d};")) << plain.toStdString();
}
