#include "data/base/Messages.h"

#include "data/base/Log.h"
#include "messages/MessageTable.h"

#include <QHash>
#include <QSet>

#include <mutex>

namespace quorvel {

namespace {

struct Index {
    QHash<QByteArray, QString> texts;
    Index()
    {
        for (const MessageEntry& e : messageTable()) {
            QByteArray key = QByteArray(e.unit.data(), static_cast<qsizetype>(e.unit.size())) + '.'
                + QByteArray(e.id.data(), static_cast<qsizetype>(e.id.size()));
            texts.insert(key, QString::fromUtf8(e.text.data(), static_cast<qsizetype>(e.text.size())));
        }
    }
};

const Index& index()
{
    static const Index idx;
    return idx;
}

QByteArray qualified(std::string_view id)
{
    QByteArray key(id.data(), static_cast<qsizetype>(id.size()));
    if (!key.contains('.'))
        key.prepend("misc.");
    return key;
}

} // namespace

bool HasMsg(std::string_view id)
{
    return index().texts.contains(qualified(id));
}

QString Msg(std::string_view id)
{
    const QByteArray key = qualified(id);
    const auto it = index().texts.constFind(key);
    if (it != index().texts.constEnd())
        return it.value();
    static std::mutex mutex;
    static QSet<QByteArray> reported;
    {
        std::lock_guard lock(mutex);
        if (reported.contains(key))
            return {};
        reported.insert(key);
    }
    Log(0, QStringLiteral("Unknown message identifier: ") + QString::fromLatin1(key));
    return {};
}

} // namespace quorvel
