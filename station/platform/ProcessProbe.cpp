/*
 * Lists program names by walking the numbered folders of the proc root, and hands out the probe in
 * use. Each process can give two names, from its exe link and from its command line, since these
 * differ for scripts and launchers.
 */
#include "platform/ProcessProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorvel::platform {

ProcProcessProbe::ProcProcessProbe(QString procRoot)
    : m_procRoot(std::move(procRoot))
{
}

QStringList ProcProcessProbe::executableNames() const
{
    QStringList names;
    const QDir proc(m_procRoot);
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString base = proc.filePath(entry);
        // The link reads as empty where the process may not be inspected; the command line may
        // still give a name.
        const QString exe = QFileInfo(base + QStringLiteral("/exe")).symLinkTarget();
        if (!exe.isEmpty())
            names << QFileInfo(exe).fileName();
        QFile cmdline(base + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            const QByteArray args = cmdline.readAll();
            // Zero bytes separate the words of cmdline; a kernel thread has none and adds no name
            // here.
            const QByteArray first = args.left(args.indexOf('\0') < 0 ? args.size() : args.indexOf('\0'));
            if (!first.isEmpty()) {
                // Wine and similar launchers keep Windows paths: cut at either separator.
                QString program = QString::fromLocal8Bit(first);
                // With neither separator both searches give -1 and the whole word stays;
                // "C:\a\b.exe" is cut at 4, leaving "b.exe".
                const qsizetype cut
                    = std::max(program.lastIndexOf(QLatin1Char('/')), program.lastIndexOf(QLatin1Char('\\')));
                program = program.mid(cut + 1);
                // Compares with the last name listed, whichever process gave it, so other repeats
                // can remain. On an empty list value(-1) gives an empty string.
                if (!program.isEmpty() && program != names.value(names.size() - 1))
                    names << program;
            }
        }
    }
    return names;
}

namespace {
ProcessProbe* g_probe = nullptr;
} // namespace

ProcessProbe& processProbe()
{
    static ProcProcessProbe procProbe;
    return g_probe ? *g_probe : procProbe;
}

// The pointer is not owned: the probe must outlive its use here, until another or nullptr is set.
void setProcessProbe(ProcessProbe* probe)
{
    g_probe = probe;
}

} // namespace quorvel::platform
