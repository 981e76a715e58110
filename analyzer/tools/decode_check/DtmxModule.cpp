/*
 * Loads a shared library, calls its entry once and keeps the reader pointer it returns until the
 * destructor unloads the library.
 */
#include "tools/decode_check/DtmxModule.h"

#include <dlfcn.h>

namespace Pexandro::tools::dtmx {

Module::Module(const std::filesystem::path& file)
{
    dlerror();
    m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = dlerror();
        throw ModuleError("the reader module " + file.string() + " cannot be loaded: " + (why ? why : "unknown error"));
    }
    void* entry = dlsym(m_handle, kEntryName);
    GetDtmxEntry getEntry = nullptr;
    static_assert(sizeof(entry) == sizeof(getEntry));
    if (entry != nullptr)
        getEntry = reinterpret_cast<GetDtmxEntry>(entry);
    m_get_dtmx = getEntry != nullptr ? getEntry() : nullptr;
    if (m_get_dtmx == nullptr) {
        // The destructor does not run when a constructor throws, so the handle is closed here. An
        // entry that returns null counts as missing.
        dlclose(m_handle);
        throw ModuleError("the reader module " + file.string() + " has no " + kEntryName);
    }
}

Module::~Module()
{
    dlclose(m_handle);
}

} // namespace Pexandro::tools::dtmx
