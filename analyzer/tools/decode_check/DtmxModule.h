#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The Data Matrix reader that the decode check runs: an outside module "dtmx" with
// the operation get_dtmx, loaded as a shared library. The library exports
//
//   extern "C" Pexandro::tools::dtmx::GetDtmx pexandro_dtmx_get_dtmx();
//
// which gives its get_dtmx. Build it against this header and the analyzer's
// exceptions module; its expected failures are TException.
namespace Pexandro::tools::dtmx {

// The settings section "Dtmx": its keys and values (DEFAULT's keys included, "%"
// references resolved), in the order the section lists them.
using Section = std::vector<std::pair<std::string, std::string>>;

// The reader: `scan` is the test scan (rows x columns x 3, 8-bit B, G, R), null when
// the file gave no image; the value it returns is only logged.
using GetDtmx = pyjson::Json (*)(const cv::Mat* scan, const Section& section);
using GetDtmxEntry = GetDtmx (*)();
inline constexpr const char* kEntryName = "pexandro_dtmx_get_dtmx";

// The module cannot be loaded, or does not export the entry.
class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One loaded reader module; it stays loaded while the object lives.
class Module {
public:
    // Loads the shared library `file`. Throws ModuleError.
    explicit Module(const std::filesystem::path& file);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    [[nodiscard]] GetDtmx get_dtmx() const { return m_get_dtmx; }

private:
    void* m_handle = nullptr;
    GetDtmx m_get_dtmx = nullptr;
};

} // namespace Pexandro::tools::dtmx
