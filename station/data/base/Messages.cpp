#include "data/base/Messages.h"

#include "data/base/Log.h"
#include "messages/MessageTable.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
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

// The text of `id`, looked up without building its key on the heap (a list asks for a few
// texts in every row).
const QString* find(std::string_view id)
{
    constexpr std::string_view misc = "misc.";
    std::array<char, 96> buffer;
    const bool plain = id.find('.') == std::string_view::npos;
    const std::size_t size = (plain ? misc.size() : 0) + id.size();
    if (size > buffer.size()) {
        const auto it = index().texts.constFind(qualified(id));
        return it == index().texts.constEnd() ? nullptr : &it.value();
    }
    char* out = buffer.data();
    if (plain)
        out = std::copy(misc.begin(), misc.end(), out);
    std::copy(id.begin(), id.end(), out);
    const auto it = index().texts.constFind(QByteArray::fromRawData(buffer.data(), static_cast<qsizetype>(size)));
    return it == index().texts.constEnd() ? nullptr : &it.value();
}

} // namespace

bool HasMsg(std::string_view id)
{
    return find(id) != nullptr;
}

QString Msg(std::string_view id)
{
    if (const QString* text = find(id))
        return *text;
    const QByteArray key = qualified(id);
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
