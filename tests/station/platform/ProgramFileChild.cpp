// Run by ProgramFileTest from a copy of itself: renames a new file over its own program
// file, as an upgrade does, and prints what the running program sees.
#include "platform/ProgramFile.h"

#include <QFile>

#include <cstdio>
#include <filesystem>

int main()
{
    using quorvel::platform::ProgramFile;
    const ProgramFile running;
    const bool before = running.replaced();
    const std::filesystem::path self = running.path().toStdString();
    std::filesystem::copy_file(self, self.string() + ".dpkg-new");
    std::filesystem::rename(self.string() + ".dpkg-new", self);
    // A look taken only now still knows the file it runs (its link says "(deleted)").
    const ProgramFile late;
    std::printf("path %s\nreplaced before %d, after %d, seen after %d, same path %d\n",
        QFile::encodeName(running.path()).constData(), before, running.replaced(), late.replaced(),
        late.path() == running.path());
    return 0;
}
