#pragma once

#include "Pexandro/exceptions/exceptions.h"

#include <functional>

namespace misctest {

// The event code a call raised, or 0 when it returned.
inline int eventOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Pexandro::TException& e) {
        return e.code();
    }
    return 0;
}

} // namespace misctest
