#include "RowFixtures.h"

#include "data/store/Schema.h"

#include <QStringList>

#include <stdexcept>

namespace uitest {

using namespace quorvel;

void insertRow(quorvel::db::Connection& db, const char* table, const QList<std::pair<QString, QVariant>>& values)
{
    const schema::TableDef* def = schema::FindTable(QString::fromLatin1(table));
    if (!def)
        throw std::invalid_argument(table);
    QStringList names;
    QVariantList params;
    for (const schema::ColumnDef& c : def->columns) {
        const QString type = QString::fromLatin1(c.type);
        if (!type.contains(QLatin1String("NOT NULL")) || type.contains(QLatin1String("DEFAULT")))
            continue;
        names << QString::fromLatin1(c.name);
        params << (type.startsWith(QLatin1String("CHAR")) ? QVariant(QString()) : QVariant(0));
    }
    for (const auto& [name, value] : values) {
        const qsizetype at = names.indexOf(name);
        if (at >= 0) {
            params[at] = value;
        } else {
            names << name;
            params << value;
        }
    }
    QStringList marks;
    for (qsizetype i = 1; i <= names.size(); ++i)
        marks << QStringLiteral("?%1").arg(i);
    quorvel::db::Statement st
        = db.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(QString::fromLatin1(table), names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    for (qsizetype i = 0; i < params.size(); ++i)
        st.bind(static_cast<int>(i + 1), params[i]);
    st.execute();
}

} // namespace uitest
