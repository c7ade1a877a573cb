#pragma once
// The demo databases of scripts/make-demo-db for tests.
#include <QHash>
#include <QString>

// Runs scripts/make-demo-db <dataDir> <drive>, with the service password left at its default and
// the given variables added to its environment. False with the script's errors on failure.
bool MakeDemoDatabases(const QString &dataDir, const QString &drive, QString *error,
                       const QHash<QString, QString> &extraEnv = {});

// One set made per test process and copied for each test: making them takes a while.
// Returns the folder of the made set, or an empty text with the error.
QString DemoTemplateDir(QString *error);
// Copies common.db and store.db of the made set into toDir.
bool CopyDemoDatabases(const QString &toDir, QString *error);
