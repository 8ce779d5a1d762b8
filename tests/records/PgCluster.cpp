#include "PgCluster.h"

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace recordstest {

namespace {

QString FindBinDir() {
  // Debian keeps the server programs per major version, off the PATH.
  QDir lib(QStringLiteral("/usr/lib/postgresql"));
  QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  std::sort(versions.begin(), versions.end(),
            [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
  for (const QString& v : versions) {
    const QString bin = lib.filePath(v + QStringLiteral("/bin"));
    if (QFileInfo(bin + QStringLiteral("/pg_ctl")).isExecutable()) return bin;
  }
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
  return onPath.isEmpty() ? QString() : QFileInfo(onPath).absolutePath();
}

bool GiveToNobody(const QString& path) {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody &&
         ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

}  // namespace

PgCluster& Server() {
  static PgCluster server;
  return server;
}

bool PgCluster::Run(const QStringList& command, QString& error, int timeoutMs) {
  QStringList args = command;
  QString program = args.takeFirst();
  if (asNobody_) {
    args =
        QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program} +
        args;
    program = QStringLiteral("runuser");
  }
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setWorkingDirectory(base_);
  p.start(program, args);
  if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit ||
      p.exitCode() != 0) {
    error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
            QString::fromLocal8Bit(p.readAll()) + p.errorString();
    return false;
  }
  return true;
}

bool PgCluster::Start(QString& error) {
  binDir_ = FindBinDir();
  if (binDir_.isEmpty()) {
    error = QStringLiteral("PostgreSQL is not installed (tools/install-deps.sh installs it)");
    return false;
  }
  asNobody_ = ::geteuid() == 0;
  base_ = QStringLiteral(QUILLON_RECORDS_PG_BASE "/pg-%1").arg(QCoreApplication::applicationPid());
  QDir(base_).removeRecursively();
  if (!QDir().mkpath(base_)) {
    error = QStringLiteral("cannot make ") + base_;
    return false;
  }
  // The socket's path must stay short (about 100 bytes): under the build folder when
  // it fits, else a folder in /tmp.
  socketDir_ = base_;
  if (socketDir_.size() > 80) {
    socketDir_ = QStringLiteral("/tmp/quillon-pg-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(socketDir_);
  }
  if (asNobody_ && (!GiveToNobody(base_) || !GiveToNobody(socketDir_))) {
    error = QStringLiteral("cannot hand %1 to the user nobody").arg(base_);
    return false;
  }
  // A build folder under a home that only root may enter (/root/...): the server
  // then lives in /tmp.
  QString ignored;
  if (asNobody_ && !Run({QStringLiteral("test"), QStringLiteral("-w"), base_}, ignored)) {
    QDir(base_).removeRecursively();
    base_ = socketDir_ = QStringLiteral("/tmp/quillon-pg-%1").arg(QCoreApplication::applicationPid());
    QDir(base_).removeRecursively();
    if (!QDir().mkpath(base_) || !GiveToNobody(base_)) {
      error = QStringLiteral("cannot make %1 for the user nobody").arg(base_);
      return false;
    }
  }
  const QString data = base_ + QStringLiteral("/data");
  if (!Run({binDir_ + QStringLiteral("/initdb"), QStringLiteral("-D"), data, QStringLiteral("-U"),
            QString::fromLatin1(kUser), QStringLiteral("--auth=trust"), QStringLiteral("-E"),
            QStringLiteral("UTF8"), QStringLiteral("--no-sync"), QStringLiteral("--locale=C")},
           error))
    return false;
  if (!Run({binDir_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-l"),
            base_ + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"),
            QStringLiteral("60"), QStringLiteral("-o"),
            QStringLiteral("-k %1 -c listen_addresses= -p %2").arg(socketDir_).arg(port_),
            QStringLiteral("start")},
           error))
    return false;
  running_ = true;
  return true;
}

void PgCluster::Stop() {
  if (!running_) return;
  QString ignored;
  Run({binDir_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), base_ + QStringLiteral("/data"),
       QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")},
      ignored);
  running_ = false;
  QDir(base_).removeRecursively();
  if (socketDir_ != base_) QDir(socketDir_).removeRecursively();
}

bool PgCluster::Exec(const QString& db, const QString& sql, QString& error) {
  const QString name = QStringLiteral("pgcluster-admin");
  bool ok = false;
  {
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    admin.setHostName(socketDir_);
    admin.setPort(port_);
    admin.setUserName(QString::fromLatin1(kUser));
    admin.setDatabaseName(db);
    if (!admin.open()) {
      error = admin.lastError().text();
    } else {
      QSqlQuery q(admin);
      ok = q.exec(sql);
      if (!ok) error = q.lastError().text();
      admin.close();
    }
  }
  QSqlDatabase::removeDatabase(name);
  return ok;
}

records::DatabaseLocator PgCluster::NewDatabase(const QString& name, QString& error) {
  Exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + name, error);
  records::DatabaseLocator where;
  where.kind = records::DatabaseLocator::Kind::kPostgres;
  where.host = socketDir_;
  where.port = port_;
  where.user = QString::fromLatin1(kUser);
  where.database = name;
  return where;
}

}  // namespace recordstest
