#pragma once

#include "data/base/GuiPost.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace exchangetest {

// Keeps what the data layer hands to the GUI thread until the test runs it.
class RecordingPoster : public quorvel::GuiPoster {
public:
    RecordingPoster() { quorvel::setGuiPoster(this); }
    ~RecordingPoster() override { quorvel::setGuiPoster(nullptr); }
    RecordingPoster(const RecordingPoster&) = delete;
    RecordingPoster& operator=(const RecordingPoster&) = delete;

    void post(quorvel::GuiTask task) override
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_threads.push_back(std::this_thread::get_id());
    }
    std::size_t pending() const
    {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }
    std::vector<std::thread::id> postingThreads() const
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }
    // Runs the queued tasks here, as the GUI thread's event loop would.
    void runAll()
    {
        std::vector<quorvel::GuiTask> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<quorvel::GuiTask> m_tasks;
    std::vector<std::thread::id> m_threads;
};

// An export record as Python's ElementTree reads it.
struct XmlRecord {
    bool parsed = false;
    std::string error;
    bool declaration = false; // starts with "<?xml" and names UTF-8
    std::string root;
    int attributes = 0; // on the root and its children
    std::vector<std::pair<std::string, std::string>> children; // tag, text ("" when none)
    int grandchildren = 0;

    [[nodiscard]] std::vector<std::string> tags() const
    {
        std::vector<std::string> out;
        for (const auto& c : children)
            out.push_back(c.first);
        return out;
    }
    [[nodiscard]] std::string text(const std::string& tag) const
    {
        for (const auto& c : children)
            if (c.first == tag)
                return c.second;
        ADD_FAILURE() << "no element " << tag;
        return {};
    }
};

inline XmlRecord readXmlRecord(const std::filesystem::path& file)
{
    static const char* script = R"(
import json, sys, xml.etree.ElementTree as ET
raw = open(sys.argv[1], 'rb').read()
root = ET.fromstring(raw)
head = raw.split(b'?>', 1)[0].lower()
print(json.dumps({
    'declaration': raw.startswith(b'<?xml') and b'utf-8' in head,
    'root': root.tag,
    'attributes': len(root.attrib) + sum(len(c.attrib) for c in root),
    'children': [[c.tag, c.text or ''] for c in root],
    'grandchildren': sum(len(list(c)) for c in root),
}))
)";
    XmlRecord record;
    const auto r = testsupport::runPython(script, { file.string() });
    if (r.exitCode != 0) {
        record.error = r.err;
        return record;
    }
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    record.parsed = true;
    record.declaration = o.value(QStringLiteral("declaration")).toBool();
    record.root = o.value(QStringLiteral("root")).toString().toStdString();
    record.attributes = o.value(QStringLiteral("attributes")).toInt();
    record.grandchildren = o.value(QStringLiteral("grandchildren")).toInt();
    for (const auto& child : o.value(QStringLiteral("children")).toArray()) {
        const QJsonArray pair = child.toArray();
        record.children.emplace_back(pair.at(0).toString().toStdString(), pair.at(1).toString().toStdString());
    }
    return record;
}

// xmllint's verdict on well-formedness (empty when the file is well-formed).
inline std::string xmllintErrors(const std::filesystem::path& file)
{
    const auto r = testsupport::run({ "xmllint", "--noout", file.string() });
    return r.exitCode == 0 ? std::string() : (r.err.empty() ? std::string("xmllint failed") : r.err);
}

} // namespace exchangetest
