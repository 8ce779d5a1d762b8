#include "DatabaseLocator.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace records {

DatabaseLocator DatabaseLocator::Default() {
  DatabaseLocator where;
  where.path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Quillon/history.sqlite");
  return where;
}

bool DatabaseLocator::isDefault() const {
  // cleanPath on both sides lets '/a//b/./history.sqlite' count as the default when it names the
  // same file; a server locator never does.
  return kind == Kind::kSqlite && QDir::cleanPath(path) == QDir::cleanPath(Default().path);
}

Result<DatabaseLocator> DatabaseLocator::Parse(const QString& typed) {
  const QString text = typed.trimmed();
  if (text.isEmpty()) return {Default(), {}};
  const qsizetype colon = text.indexOf(QLatin1String("://"));
  // colon > 0 needs text before '://': a text without it, or one starting with it, has no scheme
  // and is read as a path.
  const QString scheme = colon > 0 ? text.left(colon).toLower() : QString();

  if (scheme.isEmpty()) {
    DatabaseLocator where;
    where.path = QDir::cleanPath(QDir::current().absoluteFilePath(text));
    return {where, {}};
  }
  if (scheme == QLatin1String("sqlite") || scheme == QLatin1String("file")) {
    const QString rest = text.mid(colon + 3);
    if (rest.isEmpty() || !rest.startsWith(QLatin1Char('/')))
      return {{},
              Status::Fail(QStringLiteral("%1: a database file needs a full path "
                                          "(sqlite:///home/me/history.sqlite)")
                               .arg(text))};
    DatabaseLocator where;
    where.path = QDir::cleanPath(rest);
    return {where, {}};
  }
  if (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))
    return {{},
            Status::Fail(QStringLiteral("%1: not a database address (a file path, "
                                        "sqlite:///PATH or postgresql://USER@HOST:PORT/DB)")
                             .arg(text))};

  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid())
    return {{}, Status::Fail(QStringLiteral("%1: %2").arg(text, url.errorString()))};
  if (!url.password().isEmpty())
    return {{},
            Status::Fail(QStringLiteral(
                "the database address must not carry a password: put it in the password "
                "file (~/.pgpass, or the file PGPASSFILE names) or in PGPASSWORD"))};
  DatabaseLocator where;
  where.kind = Kind::kPostgres;
  where.user = url.userName();
  where.host = url.host();
  where.port = url.port(-1);
  where.database = url.path().mid(1);
  if (where.database.contains(QLatin1Char('/')))
    return {{}, Status::Fail(QStringLiteral("%1: the database name cannot hold '/'").arg(text))};
  const QUrlQuery query(url);
  QStringList options;
  // Query items are applied in order after the address parts and override them, so
  // '?host=/run/postgresql' fills an empty host and 'port=6432' beats ':5432'; other keys are
  // kept, decoded, as options.
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (key == QLatin1String("host")) {
      where.host = value;
    } else if (key == QLatin1String("port")) {
      bool ok = false;
      where.port = value.toInt(&ok);
      if (!ok)
        return {{}, Status::Fail(QStringLiteral("%1: port %2 is not a number").arg(text, value))};
    } else if (key == QLatin1String("password")) {
      return {{},
              Status::Fail(QStringLiteral(
                  "the database address must not carry a password: put it in the password "
                  "file (~/.pgpass, or the file PGPASSFILE names) or in PGPASSWORD"))};
    } else if (key == QLatin1String("user")) {
      where.user = value;
    } else if (key == QLatin1String("dbname")) {
      where.database = value;
    } else {
      options << key + QLatin1Char('=') + value;
    }
  }
  where.options = options.join(QLatin1Char(';'));
  // A server listens on a port from 1 to 65535; 0 or a negative one reaches no server.
  if (where.port != -1 && (where.port < 1 || where.port > 65535))
    return {{}, Status::Fail(QStringLiteral("%1: port %2 is not one of 1 to 65535")
                                 .arg(text, QString::number(where.port)))};
  return {where, {}};
}

QString DatabaseLocator::Text() const {
  if (kind == Kind::kSqlite) return path;
  QUrlQuery query;
  // A socket directory is no host name: it goes into the query, with its port; so does
  // any host but a plain lower-case name or IPv4 address (an IPv6 address, a text with
  // '@' or ':', capitals the URL would lower), which the query gives back as it was.
  bool socket = false;
  // Any character outside a-z, 0-9, '.', '-' and '_' moves the host to the query:
  // '/run/postgresql' and 'DB1' do, 'db1.local' does not; an empty host stays in the address,
  // empty.
  for (const QChar c : host) {
    const char16_t u = c.unicode();
    const bool plain = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_';
    socket = socket || !plain;
  }
  QString text = QStringLiteral("postgresql://");
  // Percent-encoding keeps an '@', '/' or '?' in the name from ending its part of the address
  // early.
  if (!user.isEmpty()) text += QString::fromUtf8(QUrl::toPercentEncoding(user)) + QLatin1Char('@');
  if (socket) {
    query.addQueryItem(QStringLiteral("host"), host);
    if (port >= 0) query.addQueryItem(QStringLiteral("port"), QString::number(port));
  } else {
    text += host;
    if (port >= 0) text += QLatin1Char(':') + QString::number(port);
  }
  text += QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(database));
  // Each option splits at its first '=': 'options=-c a=1' gives key 'options' and value '-c a=1'.
  for (const QString& option : options.split(QLatin1Char(';'), Qt::SkipEmptyParts))
    query.addQueryItem(option.section(QLatin1Char('='), 0, 0), option.section(QLatin1Char('='), 1));
  if (!query.isEmpty()) text += QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
  return text;
}

}  // namespace records
