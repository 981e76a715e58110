#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

// Path texts in the analyzer's stored configuration follow Windows rules: "\" and
// "/" both separate, a drive ("C:") or a UNC share ("\\host\share") leads the path,
// a part with a root replaces what it is joined to. These functions apply those
// rules and write their results with the separator of this system ("/" on Linux),
// so the texts can be used as file names here.
namespace Pexandro::misc {

namespace winpath {

inline constexpr char kSeparator = '/'; // the separator results are written with

// The Windows rules, results spelled with "\" as Windows writes them.
[[nodiscard]] std::pair<std::string, std::string> splitDriveWindows(std::string_view path);
[[nodiscard]] std::string normPathWindows(std::string_view path);
[[nodiscard]] std::string joinWindows(std::string_view base, std::string_view element);
[[nodiscard]] std::pair<std::string, std::string> splitWindows(std::string_view path);

// The same rules, results spelled with this system's separator.
// normPath: separators unified, repeated ones collapsed, "." dropped, "dir\.." removed,
// no trailing separator; an empty result is ".".
[[nodiscard]] std::string normPath(std::string_view path);
// join: `element` after `base` with one separator; an `element` with a root or
// another drive replaces `base`. Separators inside the parts are only respelled.
[[nodiscard]] std::string join(std::string_view base, std::string_view element);
// (folder part, last component), split at the last "\" or "/"; a drive prefix
// belongs to the folder part.
[[nodiscard]] std::pair<std::string, std::string> split(std::string_view path);
[[nodiscard]] std::string dirName(std::string_view path);
[[nodiscard]] std::string baseName(std::string_view path);
// Windows' test: a root ("\x", "/x", UNC) or a drive with a root ("C:\x").
[[nodiscard]] bool isAbsolute(std::string_view path);
// Every "\" becomes this system's separator.
[[nodiscard]] std::string toNative(std::string_view path);

} // namespace winpath

// The path `src` joined with `element` (Windows joining rules, see winpath::join).
[[nodiscard]] std::string join_paths(std::string_view src, std::string_view element);

// The normalised folder part of the file path `file` ("." when it has none).
[[nodiscard]] std::string module_path(std::string_view file);
// The folder of the miscellaneous library's own file: where its "bin" folder lies.
[[nodiscard]] std::string module_path();

// The file of the loaded library (or program) that holds `address`: pass the
// address of any object of your own module to find that module's file, as in
//   static const char anchor = 0;
//   const std::string folder = module_path(moduleFile(&anchor));
// Falls back to the running program when the address lies in no loaded file.
[[nodiscard]] std::string moduleFile(const void* address);

// A path text as a file-system path: "\" respelled, and a relative path taken
// relative to the analyzer's folder (module_path()), never the working folder.
[[nodiscard]] std::filesystem::path toFsPath(std::string_view path);

} // namespace Pexandro::misc
