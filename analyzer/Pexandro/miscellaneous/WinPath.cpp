/*
 * Handles paths by Windows rules on a system with its own separator, and finds the folder of the
 * running module. The Windows functions split off the drive or share first and work on the rest;
 * the short wrappers call them and then convert the backslashes to the native separator. Relative
 * paths given to the file system are resolved against the module's folder, which is looked up once
 * and kept, and not against the working directory.
 */
#include "Pexandro/miscellaneous/WinPath.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

namespace Pexandro::misc {

namespace winpath {

namespace {

bool isSep(char c)
{
    return c == '\\' || c == '/';
}

std::string withBackslashes(std::string_view path)
{
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

bool startsWithUncPrefix(std::string_view normalised)
{
    // "\\?\UNC\", compared without regard to case
    return normalised.size() >= 8 && asciiLower(normalised.substr(0, 8)) == "\\\\?\\unc\\";
}

} // namespace

// The two parts joined together always give the input back, with its own slashes. The search runs
// on a copy with backslashes of equal length, so its positions hold for the original:
// "//host/share/a" has its separators at 6 and 12 and splits into "//host/share" and "/a".
std::pair<std::string, std::string> splitDriveWindows(std::string_view path)
{
    if (path.size() >= 2) {
        const std::string normalised = withBackslashes(path);
        if (normalised[0] == '\\' && normalised[1] == '\\') {
            // UNC share "\\host\share" or device "\\.\device", "\\?\UNC\host\share"
            const std::size_t start = startsWithUncPrefix(normalised) ? 8 : 2;
            const std::size_t index = normalised.find('\\', start);
            // A share without a further separator is all drive, with an empty rest.
            if (index == std::string::npos)
                return { std::string(path), {} };
            const std::size_t index2 = normalised.find('\\', index + 1);
            if (index2 == std::string::npos)
                return { std::string(path), {} };
            return { std::string(path.substr(0, index2)), std::string(path.substr(index2)) };
        }
        if (normalised[1] == ':')
            return { std::string(path.substr(0, 2)), std::string(path.substr(2)) };
    }
    return { {}, std::string(path) };
}

std::string normPathWindows(std::string_view input)
{
    auto [prefix, path] = splitDriveWindows(withBackslashes(input));
    if (!path.empty() && path[0] == '\\') {
        // The root becomes part of the prefix as one backslash, however many the path had. The
        // ".." handling below reads it there to tell a rooted path from a relative one.
        prefix += '\\';
        const std::size_t first = path.find_first_not_of('\\');
        path.erase(0, first == std::string::npos ? path.size() : first);
    }
    std::vector<std::string> comps;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        comps.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::size_t i = 0;
    while (i < comps.size()) {
        // Empty parts come from doubled or trailing separators. The index stays put after an
        // erase, because the next part has moved into this place.
        if (comps[i].empty() || comps[i] == ".") {
            comps.erase(comps.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (comps[i] == "..") {
            // Removes the ".." together with the part before it: in "C:\a\..\b" both "a" and ".."
            // go, which leaves "C:\b".
            if (i > 0 && comps[i - 1] != "..") {
                comps.erase(comps.begin() + static_cast<std::ptrdiff_t>(i - 1),
                    comps.begin() + static_cast<std::ptrdiff_t>(i + 1));
                --i;
            } else if (i == 0 && !prefix.empty() && prefix.back() == '\\') {
                comps.erase(comps.begin());
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    // A path that cancels out, such as "a\..", or an empty one becomes "." and not an empty text.
    if (prefix.empty() && comps.empty())
        comps.emplace_back(".");
    std::string out = prefix;
    for (std::size_t k = 0; k < comps.size(); ++k) {
        if (k)
            out += '\\';
        out += comps[k];
    }
    return out;
}

// With the base "C:\a", the element "b" gives "C:\a\b", "\b" gives "C:\b", "D:b" gives "D:b" and
// "c:b" gives "c:\a\b". An empty element leaves a trailing separator: "C:\a\".
std::string joinWindows(std::string_view base, std::string_view element)
{
    auto [resultDrive, resultPath] = splitDriveWindows(base);
    const auto [drive, rest] = splitDriveWindows(element);
    if (!rest.empty() && isSep(rest[0])) {
        // The element has a root: it replaces the base, keeping the base's drive
        // when it names none of its own.
        if (!drive.empty() || resultDrive.empty())
            resultDrive = drive;
        resultPath = rest;
    } else if (!drive.empty() && drive != resultDrive && asciiLower(drive) != asciiLower(resultDrive)) {
        // Another drive: the base is dropped.
        resultDrive = drive;
        resultPath = rest;
    } else {
        if (!drive.empty())
            resultDrive = drive; // the same drive, spelled in another case
        if (!resultPath.empty() && !isSep(resultPath.back()))
            resultPath += '\\';
        resultPath += rest;
    }
    // A UNC share followed by a relative path needs a separator between them.
    if (!resultPath.empty() && !isSep(resultPath[0]) && !resultDrive.empty() && resultDrive.back() != ':')
        return resultDrive + '\\' + resultPath;
    return resultDrive + resultPath;
}

std::pair<std::string, std::string> splitWindows(std::string_view input)
{
    const auto [drive, path] = splitDriveWindows(input);
    std::size_t i = path.size();
    while (i && !isSep(path[i - 1]))
        --i;
    std::string head = path.substr(0, i);
    const std::string tail = path.substr(i);
    std::size_t headEnd = head.size();
    while (headEnd && isSep(head[headEnd - 1]))
        --headEnd;
    // "C:\a\b" gives the head "C:\a", while "C:\b" keeps its separator and gives "C:\", because
    // "C:" alone would not mean the root.
    if (headEnd) // all separators: keep them, it is the root
        head.resize(headEnd);
    return { drive + head, tail };
}

bool isAbsolute(std::string_view path)
{
    // Three characters are enough to decide: a leading separator or a form like "C:\" is absolute,
    // while "C:a" is not.
    const std::string start = withBackslashes(path.substr(0, 3));
    return (!start.empty() && start[0] == '\\') || (start.size() >= 3 && start.substr(1, 2) == ":\\");
}

std::string toNative(std::string_view path)
{
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', kSeparator);
    return out;
}

std::string normPath(std::string_view path)
{
    return toNative(normPathWindows(path));
}

std::string join(std::string_view base, std::string_view element)
{
    return toNative(joinWindows(base, element));
}

std::pair<std::string, std::string> split(std::string_view path)
{
    auto [head, tail] = splitWindows(path);
    // The tail starts after the last separator, so it has none to convert.
    return { toNative(head), tail };
}

std::string dirName(std::string_view path)
{
    return split(path).first;
}

std::string baseName(std::string_view path)
{
    return split(path).second;
}

} // namespace winpath

std::string join_paths(std::string_view src, std::string_view element)
{
    return winpath::join(src, element);
}

std::string module_path(std::string_view file)
{
    return winpath::normPath(winpath::dirName(file));
}

namespace {

// Only its address matters: it lies inside the module that this code is linked into, which lets
// dladdr name that module's file.
const char kAnchor = 0;

// Gives an empty text when the link cannot be read; module_path then normalises that to ".", the
// working directory.
std::string runningProgram()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.string();
}

} // namespace

std::string moduleFile(const void* address)
{
    Dl_info info {};
    if (dladdr(address, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/')
        return info.dli_fname;
    // The main program's own symbols may be reported without a full path.
    return runningProgram();
}

std::string module_path()
{
    // Taken once: the library does not move while it is loaded.
    static const std::string folder = module_path(moduleFile(&kAnchor));
    return folder;
}

std::filesystem::path toFsPath(std::string_view path)
{
    const std::filesystem::path native = winpath::toNative(path);
    return native.is_absolute() ? native : std::filesystem::path(module_path()) / native;
}

} // namespace Pexandro::misc
